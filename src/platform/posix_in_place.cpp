// SPDX-License-Identifier: MIT
// Converting a file where it stands on POSIX systems: the replacement written
// beside it under a temporary name, flushed, given the file's permissions,
// owner and extended attributes, then swapped with it (or renamed over it);
// a signal that ends the program removes the replacement. On Linux a read
// lease on the file tells of a program that opens it for writing meanwhile.
#include "platform/platform.h"
#include "platform/posix_shared.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <utility>

namespace cp949::platform {

using posix::closed_at_start;
using posix::same_store;
using posix::stderr_fd;
using posix::stdout_fd;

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

// The signals whose handler removes the temporary, to hold back while what
// stands under its name is not the replacement.
sigset_t watched_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals)
        sigaddset(&set, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

#ifdef __linux__
// Takes a read lease on `fd`, open for reading only: 0, or the errno value
// of the failure (EAGAIN: the file is open for writing now; EACCES: neither
// its owner nor CAP_LEASE; EINVAL: no leases on this file system). Its break
// is told by SIGIO unless another signal is named, and SIGIO ends this
// program: SIGURG is named, which is ignored unless handled (this program
// does not), and the lease is asked after instead (lease_broken).
int take_lease(int fd)
{
    if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno;
    return 0;
}

// Whether a program opened the leased file for writing, or truncated it,
// since the lease was taken: the lease is then being broken (F_UNLCK), or
// gone, if the program waited out the system's lease-break-time.
bool lease_broken(int fd)
{
    return fcntl(fd, F_GETLEASE) != F_RDLCK;
}
#else
bool lease_broken(int)
{
    return false;
}
#endif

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
    // Each line written to standard error would go into the file; standard
    // output open on it (`>> file`) holds it open for writing, as another
    // program would.
    for (const auto& [stream, refusal] : {std::pair{stderr_fd, in_place_refusal::same_as_stderr},
                                          std::pair{stdout_fd, in_place_refusal::same_as_stdout}}) {
        struct stat stream_st;
        if (!closed_at_start[stream] && fstat(stream, &stream_st) == 0 && same_store(fd, st, stream, stream_st)) {
            ::close(fd);
            ::close(dir);
            refused = refusal;
            return 0;
        }
    }
#ifdef __linux__
    // Leased from before the first read to the end. A program that has it
    // open for writing now could write to it after the rename, to a file no
    // longer named: refused. Where no lease can be had, the file is only
    // checked (finish_in_place).
    if (const int error = take_lease(fd); error == 0) {
        f.leased = true;
    } else if (error == EAGAIN) {
        ::close(fd);
        ::close(dir);
        refused = in_place_refusal::open_for_writing;
        return 0;
    }
#endif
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

namespace {

// Whether two states of a file differ in what a write changes: its size and
// modification time (a rename changes its ctime).
bool written_between(const struct stat& before, const struct stat& after)
{
    return before.st_size != after.st_size || before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
        before.st_mtim.tv_nsec != after.st_mtim.tv_nsec;
}

// Whether the file is as it was opened: 0, file_changed (written to, its
// times changed, no longer the file under its name, or, leased, opened for
// writing since), or the errno value of a failure.
int check_unchanged(const in_place_file& f)
{
    struct stat now, named;
    if (fstat(descriptor(f.in.handle), &now) != 0)
        return errno;
    if ((f.leased && lease_broken(descriptor(f.in.handle))) || static_cast<std::uint64_t>(now.st_size) != f.size ||
        now.st_mtim.tv_sec != f.mtime_sec || now.st_mtim.tv_nsec != f.mtime_nsec || now.st_ctim.tv_sec != f.ctime_sec ||
        now.st_ctim.tv_nsec != f.ctime_nsec ||
        fstatat(descriptor(f.folder), f.base, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != f.device ||
        named.st_ino != f.inode)
        return file_changed;
    return 0;
}

// The replacement, written and closed, opened again for reading to see
// whether a program writes to it while it stands under the name for a
// moment (where it may have to leave it again): its state when written, and,
// where the file is leased, a lease on it too.
struct replacement_watch {
    int fd = -1;
    bool leased = false;
    struct stat written {};
};

void watch_replacement(const in_place_file& f, replacement_watch& w)
{
    w.fd = openat(descriptor(f.folder), f.temp_name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (w.fd < 0)
        return;
    if (fstat(w.fd, &w.written) != 0 || static_cast<std::uint64_t>(w.written.st_ino) != f.new_inode) {
        ::close(w.fd);
        w.fd = -1;
        return;
    }
#ifdef __linux__
    w.leased = f.leased && take_lease(w.fd) == 0;
#endif
}

// Whether the replacement was written to, or opened for writing, since it
// was watched; also when it cannot be told. Used where two names can be
// swapped.
[[maybe_unused]] bool replacement_written(const in_place_file& f, const replacement_watch& w)
{
    struct stat now;
    if (w.fd < 0 || fstat(w.fd, &now) != 0)
        return true;
    if ((w.leased && lease_broken(w.fd)) || written_between(w.written, now))
        return true;
    // Still the file under the temporary name.
    struct stat named;
    return fstatat(descriptor(f.folder), f.temp_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != now.st_dev ||
        named.st_ino != now.st_ino;
}

// Whether the old file, no longer under the name, was written to since it
// was checked (`checked`), or, leased, opened for writing: what it is given
// by an open made before, or through a name it still has (another hard
// link), waits for the lease to be let go.
bool old_file_written(const in_place_file& f, const struct stat& checked)
{
    struct stat now;
    return fstat(descriptor(f.in.handle), &now) != 0 || (f.leased && lease_broken(descriptor(f.in.handle))) ||
        written_between(checked, now);
}

// The replacement under the file's name, the file checked unchanged just
// before: 0, or what finish_in_place returns but for the folder's flush.
// Nothing is left under the temporary name but a file kept (`kept`).
int put_in_place(in_place_file& f, [[maybe_unused]] const replacement_watch& w)
{
    const int dir = descriptor(f.folder);
    struct stat checked;
    if (fstat(descriptor(f.in.handle), &checked) != 0) {
        const int error = errno;
        unlinkat(dir, f.temp_name, 0);
        return error;
    }
    // An old file opened for writing as it was replaced, which no other
    // name keeps (a hard link, with --force), takes what is written to it
    // along.
    auto lost_unless_named = [&] {
        struct stat now;
        return fstat(descriptor(f.in.handle), &now) == 0 && now.st_nlink > 0 ? 0 : old_file_opened;
    };
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    // Swapped: the old file stays reachable under the temporary name until
    // it is known that no program opened it for writing in between (one
    // whose open found it under the name before the swap waits on the lease),
    // and is swapped back if one did.
    if (renameat2(dir, f.temp_name, dir, f.base, RENAME_EXCHANGE) == 0) {
        struct stat swapped;
        const bool old_under_temp = fstatat(dir, f.temp_name, &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
            swapped.st_dev == checked.st_dev && swapped.st_ino == checked.st_ino;
        if (old_under_temp && !old_file_written(f, checked)) {
            unlinkat(dir, f.temp_name, 0);
            f.renamed = true;
            // An open that found the old file just before the swap and
            // reached it only now: it waits on the lease, then writes to a
            // file no longer named.
            return old_file_written(f, checked) ? lost_unless_named() : 0;
        }
        // Swapped back: the old file, with its change, under its name.
        if (renameat2(dir, f.base, dir, f.temp_name, RENAME_EXCHANGE) != 0) {
            // The replacement stays under the name; the old file is kept.
            f.renamed = true;
            f.kept = true;
            return old_file_opened;
        }
        // The replacement, if a program opened it for writing while it
        // stood under the name, is kept with what it writes.
        if (replacement_written(f, w)) {
            f.kept = true;
            return file_changed_new_kept;
        }
        unlinkat(dir, f.temp_name, 0);
        return file_changed;
    }
    // A file system that cannot swap: renamed over.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        const int error = errno;
        unlinkat(dir, f.temp_name, 0);
        return error;
    }
#endif
    if (renameat(dir, f.temp_name, dir, f.base) != 0) {
        const int error = errno;
        unlinkat(dir, f.temp_name, 0);
        return error;
    }
    f.renamed = true;
    return old_file_written(f, checked) ? lost_unless_named() : 0;
}

}  // namespace

int finish_in_place(in_place_file& f)
{
    const int dir = descriptor(f.folder);
    const int tmp = descriptor(f.temp.handle);
    int result = 0;
    struct stat now;
    // A write takes from a file its set-user-ID and set-group-ID bits (but
    // for root) and its capabilities: they are given again once it is written.
    if (fstat(descriptor(f.in.handle), &now) != 0 || fchmod(tmp, now.st_mode & 07777) != 0) {
        result = errno;
    } else if (const int error = copy_xattrs(descriptor(f.in.handle), tmp); error != 0) {
        result = error;
    } else if (fsync(tmp) != 0) {
        result = errno;
    } else {
        // Written to, or replaced under its name, while it was read.
        result = check_unchanged(f);
    }
    if (const int error = close(f.temp); result == 0)
        result = error;
    replacement_watch w;
    if (result == 0) {
        watch_replacement(f, w);
        // Again, closed, at the last moment before the rename.
        result = check_unchanged(f);
    }
    if (result != 0) {
        unlinkat(dir, f.temp_name, 0);
        unwatch_temp();
    } else {
        // From the swap until the temporary name holds nothing to remove,
        // the signals that end the program wait: their handler would remove
        // what the name holds, for a moment the old file (needed if it was
        // opened for writing as it was swapped), or the replacement swapped
        // back (perhaps written to). They are handled after, the file old
        // or new.
        const sigset_t watched = watched_signals();
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &watched, &before);
        result = put_in_place(f, w);
        unwatch_temp();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // The leases let go: a program waiting to write goes on, to the file
    // under the name.
    if (w.fd >= 0)
        ::close(w.fd);
    close(f.in);
    if (f.renamed && fsync(dir) != 0 && errno != EINVAL && result == 0)
        result = errno;  // renamed, but perhaps not yet on disk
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
