// SPDX-License-Identifier: MIT
// The platform layer on POSIX systems (Linux first).
#include "platform/platform.h"
#include "platform/posix_shared.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/loop.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

namespace cp949::platform {

using posix::closed_at_start;
using posix::same_store;
using posix::stderr_fd;
using posix::stdout_fd;

bool posix::closed_at_start[3];

namespace {

int fd_of(const file& f)
{
    return static_cast<int>(f.handle);
}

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
    long long fd = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9' || fd > INT_MAX)
            return -1;  // no descriptor number: an ordinary path
        fd = fd * 10 + (*d - '0');
    }
    return fd > INT_MAX ? -1 : static_cast<int>(fd);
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

// The file that the block device open as `fd` reads and writes, if it is a
// loop device: its device and inode numbers.
bool loop_backing(int fd, dev_t& dev, ino_t& ino)
{
#ifdef LOOP_GET_STATUS64
    struct loop_info64 info {};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
        return false;
    dev = static_cast<dev_t>(info.lo_device);
    ino = static_cast<ino_t>(info.lo_inode);
    return true;
#else
    (void)fd;
    (void)dev;
    (void)ino;
    return false;
#endif
}

// Whether the block device open as `fd` is a loop device over the file `st`.
bool loop_device_over(int fd, const struct stat& st)
{
    dev_t dev;
    ino_t ino;
    return loop_backing(fd, dev, ino) && dev == st.st_dev && ino == st.st_ino;
}

// Whether two block devices are loop devices over one file.
bool loops_over_one_file(int a, int b)
{
    dev_t dev_a, dev_b;
    ino_t ino_a, ino_b;
    return loop_backing(a, dev_a, ino_a) && loop_backing(b, dev_b, ino_b) && dev_a == dev_b && ino_a == ino_b;
}

#ifdef __linux__
// Undoes the octal escapes (\040 for a blank) of a field of mountinfo, in place.
void unescape(char* s)
{
    char* to = s;
    for (const char* from = s; *from != '\0'; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' && from[3] >= '0' &&
            from[3] <= '7') {
            *to = static_cast<char>((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

// The file of a layer under the overlay file open as `fd`, at its path in
// the overlay `layer` (a layer folder, from the mount's options): its stat.
bool layer_file(const char* layer, std::size_t layer_len, const char* path, struct stat& st)
{
    char full[PATH_MAX];
    if (layer_len == 0 || layer_len + std::strlen(path) + 1 >= sizeof full)
        return false;
    std::memcpy(full, layer, layer_len);
    std::strcpy(full + layer_len, path);
    return stat(full, &st) == 0;
}

// The real file under a file of an overlay mount: the file of the topmost
// layer (upper, then each lower) that has its path. An overlay reports its
// own device number beside the layer file's inode, so the file and the layer
// file it reads and writes look like two files. Found from the mount's
// options in /proc/self/mountinfo; false where the file is on no overlay, or
// its layers cannot be told (a layer given by descriptor, a path past
// PATH_MAX).
bool overlay_real_file(int fd, const struct stat& st, struct stat& real)
{
    constexpr long overlayfs_magic = 0x794c7630;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0 || fs.f_type != overlayfs_magic)
        return false;
    char link[32], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, path, sizeof path - 1);
    if (len <= 0 || path[0] != '/')
        return false;
    path[len] = '\0';
    std::FILE* info = std::fopen("/proc/self/mountinfo", "re");
    if (info == nullptr)
        return false;
    bool found = false;
    char* line = nullptr;
    std::size_t room = 0;
    while (!found && getline(&line, &room, info) > 0) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        unsigned major_no, minor_no;
        int root_at = 0;
        if (std::sscanf(line, "%*d %*d %u:%u %n", &major_no, &minor_no, &root_at) != 2 ||
            makedev(major_no, minor_no) != st.st_dev)
            continue;
        char* const root = line + root_at;
        char* const mount_point = std::strchr(root, ' ');
        char* const dash = std::strstr(line, " - overlay ");
        if (mount_point == nullptr || dash == nullptr)
            continue;
        *mount_point = '\0';
        char* const options_at = std::strchr(mount_point + 1, ' ');
        if (options_at == nullptr)
            continue;
        *options_at = '\0';
        unescape(root);
        unescape(mount_point + 1);
        // The path within the overlay: after the mount point, below the root.
        const std::size_t mount_len = std::strlen(mount_point + 1);
        const char* inside = path + (std::strcmp(mount_point + 1, "/") == 0 ? 0 : mount_len);
        if (std::strncmp(path, mount_point + 1, mount_len) != 0 || (*inside != '/' && *inside != '\0'))
            continue;
        char within[PATH_MAX];
        if (std::snprintf(within, sizeof within, "%s%s", std::strcmp(root, "/") == 0 ? "" : root, inside) >=
            static_cast<int>(sizeof within))
            break;
        // The super options: upperdir=U and lowerdir=L1:L2:..., the topmost
        // first, each a folder.
        char* options = std::strchr(dash + 11, ' ');  // after the source
        if (options == nullptr)
            break;
        options[std::strcspn(options, "\n")] = '\0';
        char* upper = nullptr;
        char* lower = nullptr;
        for (char* o = std::strtok(options + 1, ","); o != nullptr; o = std::strtok(nullptr, ",")) {
            if (std::strncmp(o, "upperdir=", 9) == 0)
                unescape(upper = o + 9);
            else if (std::strncmp(o, "lowerdir=", 9) == 0)
                unescape(lower = o + 9);
        }
        if (upper != nullptr && layer_file(upper, std::strlen(upper), within, real))
            found = true;
        for (const char* l = lower; !found && l != nullptr && *l != '\0';) {
            const std::size_t n = std::strcspn(l, ":");
            found = layer_file(l, n, within, real);
            l = l[n] == ':' ? l + n + 1 : nullptr;
        }
        break;
    }
    std::free(line);
    std::fclose(info);
    return found;
}
#endif

// Whether regular files a and b are one file: by their numbers, or, on an
// overlay mount, by the layer file that one of them is over.
bool same_regular_file(int a, const struct stat& a_st, int b, const struct stat& b_st)
{
    if (a_st.st_dev == b_st.st_dev && a_st.st_ino == b_st.st_ino)
        return true;
#ifdef __linux__
    struct stat a_real = a_st, b_real = b_st;
    const bool a_over = overlay_real_file(a, a_st, a_real), b_over = overlay_real_file(b, b_st, b_real);
    return (a_over || b_over) && a_real.st_dev == b_real.st_dev && a_real.st_ino == b_real.st_ino;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

}  // namespace

// Whether writing to `out` would overwrite what is read from `in`: one
// regular file (by any name or link, or through an overlay mount), one block
// device (by any node), a file and a loop device over it, or two loop devices
// over one file. Character devices, FIFOs and sockets are streams, not
// stores: /dev/null to /dev/null is fine.
bool posix::same_store(int in, const struct stat& in_st, int out, const struct stat& out_st)
{
    if (S_ISREG(in_st.st_mode) && S_ISREG(out_st.st_mode))
        return same_regular_file(in, in_st, out, out_st);
    if (S_ISBLK(in_st.st_mode) && S_ISBLK(out_st.st_mode))
        return in_st.st_rdev == out_st.st_rdev || loops_over_one_file(in, out);
    if (S_ISREG(in_st.st_mode) && S_ISBLK(out_st.st_mode))
        return loop_device_over(out, in_st);
    if (S_ISBLK(in_st.st_mode) && S_ISREG(out_st.st_mode))
        return loop_device_over(in, out_st);
    return false;
}

namespace {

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

int open_input(const char* name, file& in, refusal& refused)
{
    refused = refusal::none;
    if (const int error = take_or_open(name, 0, false, O_RDONLY, in))
        return error;
    struct stat st, err_st;
    if (fstat(fd_of(in), &st) != 0)
        return 0;  // the read will tell
    if (S_ISDIR(st.st_mode)) {
        close(in);
        return EISDIR;
    }
    // Each line written to the input would be read again, and tell of its
    // own bytes: the input would grow without end.
    if (!closed_at_start[stderr_fd] && fstat(stderr_fd, &err_st) == 0 && same_store(fd_of(in), st, stderr_fd, err_st)) {
        refused = refusal::same_as_stderr;
        close(in);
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

int position(const file& f, std::uint64_t& at)
{
    struct stat st;
    if (fstat(fd_of(f), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return ESPIPE;
    const off_t here = lseek(fd_of(f), 0, SEEK_CUR);
    if (here < 0)
        return errno;
    at = static_cast<std::uint64_t>(here);
    return 0;
}

int seek(const file& f, std::uint64_t at)
{
    return lseek(fd_of(f), static_cast<off_t>(at), SEEK_SET) < 0 ? errno : 0;
}

bool stderr_is_terminal()
{
    return isatty(stderr_fd) == 1;
}

bool stderr_shares(const file& out)
{
    struct stat out_st, err_st;
    if (closed_at_start[stderr_fd] || fstat(fd_of(out), &out_st) != 0 || fstat(stderr_fd, &err_st) != 0)
        return false;
    return out_st.st_dev == err_st.st_dev && out_st.st_ino == err_st.st_ino;
}

namespace {

// The one writer thread of the program: a POSIX thread of the default size.
struct posix_thread {
    pthread_t id;
    void (*work)(void*);
    void* arg;
};

void* run_work(void* self)
{
    auto& t = *static_cast<posix_thread*>(self);
    t.work(t.arg);
    return nullptr;
}

bool start_thread(void* self, void (*work)(void*), void* arg) noexcept
{
    auto& t = *static_cast<posix_thread*>(self);
    t.work = work;
    t.arg = arg;
    return pthread_create(&t.id, nullptr, run_work, &t) == 0;
}

void join_thread(void* self) noexcept
{
    pthread_join(static_cast<posix_thread*>(self)->id, nullptr);
}

}  // namespace

thread_maker threads()
{
    static posix_thread writer;
    return {start_thread, join_thread, &writer};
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
