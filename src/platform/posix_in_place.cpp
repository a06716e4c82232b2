// SPDX-License-Identifier: MIT
// Converting a file where it stands on POSIX systems: the replacement written
// beside it under a temporary name, flushed, given the file's permissions,
// owner and extended attributes, then renamed over it; a signal that ends
// the program removes the replacement.
#include "platform/platform.h"
#include "platform/posix_shared.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

namespace cp949::platform {

using posix::closed_at_start;
using posix::same_store;
using posix::stderr_fd;

bool in_place_supported()
{
    return true;
}

namespace {

// The replacement being written, removed by a signal that ends the program,
// so that an interrupted run leaves no file of its own behind.
volatile sig_atomic_t live_folder = -1;
const char* volatile live_temp = nullptr;

extern "C" void remove_live_temp(int sig)
{
    if (live_temp != nullptr && live_folder >= 0)
        unlinkat(live_folder, live_temp, 0);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

// The signals whose default action ends the program and that another
// process, a timer or a limit sends (a watchdog's SIGABRT, ulimit -t's
// SIGXCPU); the faults of the program itself (SIGSEGV and the like) are left
// to their default, or to a sanitizer's handler. The real-time signals end
// it too.
constexpr int ending_signals[] = {
    SIGINT, SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT,
#ifdef __linux__  // where these end the program too (elsewhere SIGIO is ignored)
    SIGIO,  SIGPWR,  SIGSTKFLT,
#endif
};

void watch_signal(int sig, const struct sigaction& sa)
{
    struct sigaction old {};
    // A signal the caller ignores stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaction(sig, &sa, nullptr);
}

void watch_temp(const in_place_file& f)
{
    live_folder = static_cast<int>(f.folder);
    live_temp = f.temp_name;
    // The handlers, once set, serve every file of the run: each removes
    // what live_temp names at the time.
    static bool handlers_set = false;
    if (handlers_set)
        return;
    handlers_set = true;
    struct sigaction sa {};
    sa.sa_handler = remove_live_temp;
    sigemptyset(&sa.sa_mask);
    for (const int sig : ending_signals)
        watch_signal(sig, sa);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        watch_signal(sig, sa);
#endif
}

void unwatch_temp()
{
    live_temp = nullptr;
    live_folder = -1;
}

int descriptor(std::intptr_t h)
{
    return static_cast<int>(h);
}

}  // namespace

int open_in_place(const char* name, bool follow, in_place_file& f, in_place_refusal& refused)
{
    refused = in_place_refusal::none;
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno;
    char resolved[PATH_MAX];
    const char* path = name;
    if (S_ISLNK(st.st_mode)) {
        f.symlink = true;
        if (!follow) {
            refused = in_place_refusal::symlink;
            return 0;
        }
        // The link stays; the file it leads to is replaced, beside itself.
        if (realpath(name, resolved) == nullptr || stat(resolved, &st) != 0)
            return errno;
        path = resolved;
    }
    // A device, FIFO or socket is refused unopened: opening one can block,
    // or fail (a socket).
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        refused = in_place_refusal::not_regular;
        return 0;
    }
    // The folder, and the name in it.
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    if (*base == '\0' || std::strlen(base) >= sizeof f.base)
        return EISDIR;
    char folder[PATH_MAX];
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else if (slash == path) {
        std::strcpy(folder, "/");
    } else {
        const auto len = static_cast<std::size_t>(slash - path);
        if (len >= sizeof folder)
            return ENAMETOOLONG;
        std::memcpy(folder, path, len);
        folder[len] = '\0';
    }
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    const int fd = openat(dir, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno == ELOOP ? EISDIR : errno;  // became a link since: not what was asked
        ::close(dir);
        return error;
    }
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        ::close(dir);
        if (error == 0)
            refused = in_place_refusal::not_regular;
        return error;
    }
    // Each line written to standard error would go into the file.
    struct stat err_st;
    if (!closed_at_start[stderr_fd] && fstat(stderr_fd, &err_st) == 0 && same_store(fd, st, stderr_fd, err_st)) {
        ::close(fd);
        ::close(dir);
        refused = in_place_refusal::same_as_stderr;
        return 0;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f.in = {fd, true};
    f.folder = dir;
    std::strcpy(f.base, base);
    f.links = st.st_nlink;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    f.ctime_sec = st.st_ctim.tv_sec;
    f.ctime_nsec = st.st_ctim.tv_nsec;
    f.atime_sec = st.st_atim.tv_sec;
    f.atime_nsec = st.st_atim.tv_nsec;
    return 0;
}

int rewind(in_place_file& f)
{
    return lseek(descriptor(f.in.handle), 0, SEEK_SET) == 0 ? 0 : errno;
}

namespace {

// Gives the replacement the extended attributes of the file (ACLs among
// them): 0, or the errno value of the first that could not be given. The
// buffers are static, out of the stack, which may be small (ulimit -s).
int copy_xattrs(int from, int to)
{
    static char names[65536];
    const ssize_t len = flistxattr(from, names, sizeof names);
    if (len < 0)
        return errno == ENOTSUP ? 0 : errno;
    static char value[65536];
    static char present[65536];
    for (ssize_t i = 0; i < len; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        const char* name = names + i;
        const ssize_t n = fgetxattr(from, name, value, sizeof value);
        if (n < 0)
            return errno;
        if (fsetxattr(to, name, value, static_cast<std::size_t>(n), 0) == 0)
            continue;
        const int error = errno;
        // One the system gave the new file already, as it is (a security
        // label), needs no copy.
        const ssize_t m = fgetxattr(to, name, present, sizeof present);
        if (m != n || std::memcmp(value, present, static_cast<std::size_t>(n)) != 0)
            return error;
    }
    return 0;
}

// Takes from the replacement the access ACL that a default ACL of the
// folder gave it where the file has none, so that no one may read it who
// could not read the file: 0, or the errno value of the failure.
int drop_inherited_acl(int from, int to)
{
    constexpr const char* acl = "system.posix_acl_access";
    if (fgetxattr(from, acl, nullptr, 0) >= 0 || errno != ENODATA)
        return 0;
    return fremovexattr(to, acl) == 0 || errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

}  // namespace

int create_replacement(in_place_file& f)
{
    const int dir = descriptor(f.folder);
    int fd = -1;
    // A name of its own, beside the file: hidden, and made new (O_EXCL).
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // At most 200 bytes of the file's name, so that a long one still
        // leaves room for the rest under the system's limit of 255.
        std::snprintf(f.temp_name, sizeof f.temp_name, ".%.200s.%ld%06lx.cp949", f.base, static_cast<long>(getpid()),
                      static_cast<unsigned long>((now.tv_nsec ^ (attempt * 7919u)) & 0xFFFFFF));
        watch_temp(f);
        fd = openat(dir, f.temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            unwatch_temp();
            if (error != EEXIST)
                return error;
        }
    }
    if (fd < 0)
        return EEXIST;
    f.temp = {fd, true};
    struct stat st, mine;
    int error = 0;
    if (fstat(descriptor(f.in.handle), &st) != 0 || fstat(fd, &mine) != 0)
        error = errno;
    // The owner and group first (a change of owner clears the set-user-ID
    // bit), an ACL the folder gave that the file has not taken away, then
    // the permissions, then the rest.
    else if ((st.st_uid != mine.st_uid || st.st_gid != mine.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)
        error = errno;
    else
        error = drop_inherited_acl(descriptor(f.in.handle), fd);
    if (error == 0 && fchmod(fd, st.st_mode & 07777) != 0)
        error = errno;
    if (error == 0)
        error = copy_xattrs(descriptor(f.in.handle), fd);
    if (error != 0)
        abandon_in_place(f);
    else
        f.new_inode = static_cast<std::uint64_t>(mine.st_ino);
    return error;
}

int keep_times(in_place_file& f)
{
    // The times as they were when the file was opened: its reads since
    // (judging, counting, converting) may have moved its access time.
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(f.atime_sec);
    times[0].tv_nsec = static_cast<long>(f.atime_nsec);
    times[1].tv_sec = static_cast<time_t>(f.mtime_sec);
    times[1].tv_nsec = static_cast<long>(f.mtime_nsec);
    return futimens(descriptor(f.temp.handle), times) == 0 ? 0 : errno;
}

int finish_in_place(in_place_file& f)
{
    const int dir = descriptor(f.folder);
    const int tmp = descriptor(f.temp.handle);
    int result = 0;
    struct stat now, named;
    // A write takes from a file its set-user-ID and set-group-ID bits (but
    // for root) and its capabilities: they are given again once it is written.
    if (fstat(descriptor(f.in.handle), &now) != 0 || fchmod(tmp, now.st_mode & 07777) != 0) {
        result = errno;
    } else if (const int error = copy_xattrs(descriptor(f.in.handle), tmp); error != 0) {
        result = error;
    } else if (fsync(tmp) != 0) {
        result = errno;
    } else if (fstat(descriptor(f.in.handle), &now) != 0) {
        result = errno;
    } else if (static_cast<std::uint64_t>(now.st_size) != f.size || now.st_mtim.tv_sec != f.mtime_sec ||
               now.st_mtim.tv_nsec != f.mtime_nsec || now.st_ctim.tv_sec != f.ctime_sec ||
               now.st_ctim.tv_nsec != f.ctime_nsec || fstatat(dir, f.base, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               named.st_dev != f.device || named.st_ino != f.inode) {
        // Written to, or replaced under its name, while it was read.
        result = file_changed;
    }
    if (const int error = close(f.temp); result == 0)
        result = error;
    if (result == 0 && renameat(dir, f.temp_name, dir, f.base) != 0)
        result = errno;
    if (result != 0) {
        unlinkat(dir, f.temp_name, 0);
    } else {
        f.renamed = true;
        if (fsync(dir) != 0 && errno != EINVAL)
            result = errno;  // renamed, but perhaps not yet on disk
    }
    unwatch_temp();
    close(f.in);
    ::close(dir);
    f.folder = -1;
    return result;
}

void abandon_in_place(in_place_file& f)
{
    if (f.temp.handle >= 0) {
        close(f.temp);
        unlinkat(descriptor(f.folder), f.temp_name, 0);
    }
    unwatch_temp();
    close(f.in);
    if (f.folder >= 0)
        ::close(descriptor(f.folder));
    f.folder = -1;
}

}  // namespace cp949::platform
