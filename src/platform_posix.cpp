// SPDX-License-Identifier: MIT
// The platform layer on POSIX systems (Linux first).
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/loop.h>
#endif

namespace cp949::platform {

namespace {

constexpr int stdout_fd = 1;
constexpr int stderr_fd = 2;

int fd_of(const file& f)
{
    return static_cast<int>(f.handle);
}

// Which of the descriptors 0-2 were closed when the program started, and now
// hold a placeholder.
bool closed_at_start[3];

bool starts_with(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The descriptor that `name` stands for, or -1 if it names a file. `dash` is
// the descriptor "-" stands for.
int descriptor_named(const char* name, int dash)
{
    if (std::strcmp(name, "-") == 0)
        return dash;
    if (std::strcmp(name, "/dev/stdin") == 0)
        return 0;
    if (std::strcmp(name, "/dev/stdout") == 0)
        return 1;
    if (std::strcmp(name, "/dev/stderr") == 0)
        return 2;
    const char* digits = nullptr;
    if (starts_with(name, "/dev/fd/"))
        digits = name + 8;
    else if (starts_with(name, "/proc/self/fd/"))
        digits = name + 14;
    if (digits == nullptr || *digits == '\0')
        return -1;
    long fd = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9' || fd > 1000000000)
            return -1;  // not a number: an ordinary path
        fd = fd * 10 + (*d - '0');
    }
    return static_cast<int>(fd);
}

// Takes descriptor `fd` as the input (or, with `writing`, the output):
// 0, or EBADF when it is not open that way.
int take_descriptor(int fd, bool writing, file& f)
{
    if (fd <= 2 && closed_at_start[fd])
        return EBADF;
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1)
        return errno;
    const int mode = flags & O_ACCMODE;
    const bool usable = mode == O_RDWR || mode == (writing ? O_WRONLY : O_RDONLY);
#ifdef O_PATH
    if ((flags & O_PATH) != 0)
        return EBADF;
#endif
    if (!usable)
        return EBADF;
    f = {fd, false};
    return 0;
}

// Whether the block device open as `fd` is a loop device over the file `st`.
bool loop_device_over(int fd, const struct stat& st)
{
#ifdef LOOP_GET_STATUS64
    struct loop_info64 info {};
    return ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == st.st_dev && info.lo_inode == st.st_ino;
#else
    (void)fd;
    (void)st;
    return false;
#endif
}

// Whether writing to `out` would overwrite what is read from `in`: one
// regular file (by any name or link), one block device (by any node), or a
// file and a loop device over it. Character devices, FIFOs and sockets are
// streams, not stores: /dev/null to /dev/null is fine.
bool same_store(int in, const struct stat& in_st, int out, const struct stat& out_st)
{
    if (S_ISREG(in_st.st_mode) && S_ISREG(out_st.st_mode))
        return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
    if (S_ISBLK(in_st.st_mode) && S_ISBLK(out_st.st_mode))
        return in_st.st_rdev == out_st.st_rdev;
    if (S_ISREG(in_st.st_mode) && S_ISBLK(out_st.st_mode))
        return loop_device_over(out, in_st);
    if (S_ISBLK(in_st.st_mode) && S_ISREG(out_st.st_mode))
        return loop_device_over(in, out_st);
    return false;
}

// Whether descriptors a and b share one open file description (one offset,
// as after 2>&1), told by flipping O_NONBLOCK on one and looking at the
// other. Only asked of regular files, where that flag changes nothing.
bool share_description(int a, int b)
{
    if (a == b)
        return true;
    const int flags_a = fcntl(a, F_GETFL), flags_b = fcntl(b, F_GETFL);
    if (flags_a == -1 || flags_b == -1 || fcntl(a, F_SETFL, flags_a ^ O_NONBLOCK) == -1)
        return false;
    const int flipped_b = fcntl(b, F_GETFL);
    fcntl(a, F_SETFL, flags_a);
    return flipped_b != flags_b;
}

// Whether standard error writes to the regular file `out` through an open of
// its own, so that the lines and the output would write over each other.
bool stderr_writes_to(int out, const struct stat& out_st)
{
    struct stat err_st;
    if (closed_at_start[stderr_fd] || !S_ISREG(out_st.st_mode) || fstat(stderr_fd, &err_st) != 0)
        return false;
    return S_ISREG(err_st.st_mode) && err_st.st_dev == out_st.st_dev && err_st.st_ino == out_st.st_ino &&
        !share_description(out, stderr_fd);
}

// Waits until `fd` is ready for `events`; false if poll itself fails.
bool wait_for(int fd, short events) noexcept
{
    struct pollfd p {
        fd, events, 0
    };
    while (poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

}  // namespace

bool prepare()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free number, and the lower ones are open.
        const int placeholder = open("/", O_RDONLY | O_DIRECTORY);
        if (placeholder != fd) {
            if (placeholder >= 0)
                ::close(placeholder);
            return false;
        }
        closed_at_start[fd] = true;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

void utf8_arguments(int&, char**&) {}

namespace {

// The descriptor `name` stands for ("-" for `dash`), or the file it names
// opened with `flags`: 0, or the errno value of the failure.
int take_or_open(const char* name, int dash, bool writing, int flags, file& f)
{
    if (const int fd = descriptor_named(name, dash); fd >= 0)
        return take_descriptor(fd, writing, f);
    const int opened = open(name, flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (opened < 0)
        return errno;
    f = {opened, true};
    return 0;
}

}  // namespace

int open_input(const char* name, file& in)
{
    if (const int error = take_or_open(name, 0, false, O_RDONLY, in))
        return error;
    struct stat st;
    if (fstat(fd_of(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        close(in);
        return EISDIR;
    }
    return 0;
}

int open_output(const char* name, const file& in, file& out, refusal& refused)
{
    refused = refusal::none;
    // Not emptied yet: it may turn out to be the input.
    if (const int error = take_or_open(name, stdout_fd, true, O_WRONLY | O_CREAT, out))
        return error;
    // Refused or failed after the open, the output is closed again.
    const auto closing = [&out](int result) {
        close(out);
        return result;
    };
    struct stat in_st, out_st;
    if (fstat(fd_of(out), &out_st) != 0)
        return closing(errno);
    if (fstat(fd_of(in), &in_st) == 0 && same_store(fd_of(in), in_st, fd_of(out), out_st))
        refused = refusal::same_as_input;
    else if (stderr_writes_to(fd_of(out), out_st))
        refused = refusal::same_as_stderr;
    if (refused != refusal::none)
        return closing(0);
    if (out.owned && S_ISREG(out_st.st_mode) && ftruncate(fd_of(out), 0) != 0)
        return closing(errno);
    return 0;
}

int close(file& f)
{
    int error = 0;
    // After EINTR the descriptor is closed all the same on Linux.
    if (f.owned && ::close(fd_of(f)) != 0 && errno != EINTR)
        error = errno;
    f = {};
    return error;
}

std::uint64_t regular_file_size(const file& f)
{
    struct stat st;
    return fstat(fd_of(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool stderr_is_terminal()
{
    return isatty(stderr_fd) == 1;
}

const char* describe(int error) noexcept
{
    return std::strerror(error);
}

namespace {

std::ptrdiff_t read_fd(void* self, unsigned char* buf, std::size_t n) noexcept
{
    const int fd = fd_of(*static_cast<file*>(self));
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN))
            continue;
        return -1;
    }
}

bool write_fd(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    const int fd = fd_of(*static_cast<file*>(self));
    while (n > 0) {
        const ssize_t put = ::write(fd, buf, n);
        if (put > 0) {
            buf += put;
            n -= static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT))
            continue;
        if (put == 0)
            errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

input_stream reading(file& f)
{
    return {read_fd, &f};
}

output_stream writing(file& f)
{
    return {write_fd, &f};
}

file& standard_output()
{
    static file f{stdout_fd, false};
    return f;
}

file& standard_error()
{
    static file f{stderr_fd, false};
    return f;
}

}  // namespace cp949::platform
