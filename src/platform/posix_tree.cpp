// SPDX-License-Identifier: MIT
// The tree migrator's folders, entries and metadata on POSIX (Linux): the
// trees are walked with descriptors (openat, fstatat, mkdirat), so that no
// path length or odd name matters.
#include "platform/tree_platform.h"

#include "platform/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace cp949::platform::fs {

namespace {

// O_NOFOLLOW and O_DIRECTORY make openat fail on a link or a non-folder, so no walk leaves the
// tree through a link.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void status_from(const struct stat& s, entry_status& st)
{
    // Sockets, devices and FIFOs all count as other.
    st.kind = S_ISDIR(s.st_mode) ? entry_kind::folder
        : S_ISREG(s.st_mode)     ? entry_kind::file
        : S_ISLNK(s.st_mode)     ? entry_kind::link
                                 : entry_kind::other;
    // Device and inode number together tell one file apart from every other, including one that is
    // reached by two hard links.
    st.id = {static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
    st.size = static_cast<std::uint64_t>(s.st_size);
    st.links = static_cast<std::uint64_t>(s.st_nlink);
    // st_blocks counts 512-byte units. For example, a 1048576-byte file with 8 blocks has 4096
    // bytes allocated and counts as sparse.
    st.sparse = s.st_blocks * 512 < s.st_size;
    // Only the permission, setuid, setgid and sticky bits are kept. The file-type bits are
    // dropped.
    st.mode = static_cast<std::uint32_t>(s.st_mode & 07777);
    st.uid = s.st_uid;
    st.gid = s.st_gid;
    st.atime = s.st_atim;
    st.mtime = s.st_mtim;
}

// The access time to set: `atime`, or left as it is.
struct timespec access_time(const struct timespec* atime)
{
    // UTIME_OMIT in the access slot makes futimens or utimensat leave the access time as it is.
    return atime != nullptr ? *atime : timespec{0, UTIME_OMIT};
}

}  // namespace

handle_owner::~handle_owner()
{
    if (h >= 0)
        ::close(h);
}

handle open_folder(const std::string& path)
{
    // Unlike folder_flags, this follows a link at `path`.
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

handle open_folder_at(handle dir, const std::string& name)
{
    return openat(dir, name.c_str(), folder_flags);
}

handle open_folder_beneath(handle root, const std::string& rel)
{
    // An empty relative path gives a new descriptor to `root` itself.
    if (rel.empty())
        return fcntl(root, F_DUPFD_CLOEXEC, 0);
#ifdef SYS_openat2
    open_how how{};
    how.flags = folder_flags;
    // The kernel then refuses any step through a link or out of `root`, including "..".
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    // Only ENOSYS (no openat2 call) or E2BIG (an open_how size the kernel rejects) falls through
    // to the walk. Any other success or failure is returned as it is.
    if (fd >= 0 || (errno != ENOSYS && errno != E2BIG))
        return static_cast<int>(fd);
#endif
    // The walk opens one part at a time from the last folder and closes that folder each step. For
    // example, "a/b" opens "a" under a copy of root, closes the copy, then opens "b" under "a".
    int at = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (std::size_t from = 0; at >= 0 && from < rel.size();) {
        const std::size_t slash = std::min(rel.find('/', from), rel.size());
        const std::string part = rel.substr(from, slash - from);
        from = slash + 1;
        int below = -1;
        // A leading slash or "a//b" gives an empty part. A trailing slash ends the walk without
        // one.
        if (part.empty() || part == "." || part == "..")
            errno = EXDEV;  // no path of the walk's own has these
        else
            below = openat(at, part.c_str(), folder_flags);
        // errno is kept across close, so a failed step returns -1 with the openat error, or EXDEV
        // for the parts refused above.
        const int error = errno;
        ::close(at);
        at = below;
        errno = error;
    }
    return at;
}

handle duplicate(handle h)
{
    return fcntl(h, F_DUPFD_CLOEXEC, 0);
}

int close_handle(handle h)
{
    return ::close(h) == 0 ? 0 : errno;
}

int list_folder(handle dir, const std::function<bool(std::string_view)>& each, bool& read_some)
{
    read_some = false;
    // The copy is needed because closedir closes the descriptor fdopendir takes, and the caller's
    // `dir` must stay open.
    const int own = dup(dir);
    DIR* d = own >= 0 ? fdopendir(own) : nullptr;
    if (d == nullptr) {
        const int error = errno;
        if (own >= 0)
            ::close(own);
        return error;
    }
    // Set once the folder is open, so a caller can tell a folder that could not be opened from one
    // whose listing failed partway.
    read_some = true;
    rewinddir(d);  // a duplicate shares the offset of the descriptor
    int error = 0;
    for (;;) {
        // errno is cleared before each read, so a null from readdir with errno still 0 means the
        // list ended rather than failed.
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = e->d_name;
        // A callback that returns false ends the listing early, with 0 returned.
        if (name != "." && name != ".." && !each(name))
            break;
    }
    closedir(d);
    return error;
}

int status_of(handle h, entry_status& st)
{
    struct stat s;
    if (fstat(h, &s) != 0)
        return errno;
    status_from(s, st);
    return 0;
}

int status_at(handle dir, const std::string& name, entry_status& st)
{
    struct stat s;
    if (fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    status_from(s, st);
    return 0;
}

int status_of_path(const std::string& path, entry_status& st, bool follow)
{
    struct stat s;
    // `follow` picks stat, which reports what a link points to, or lstat, which reports the link
    // itself.
    if ((follow ? ::stat(path.c_str(), &s) : lstat(path.c_str(), &s)) != 0)
        return errno;
    status_from(s, st);
    return 0;
}

bool count_files(handle root, std::uint64_t& files, std::uint64_t& bytes,
                 const std::function<bool(const file_id&)>& refused, const std::atomic<bool>& stopping)
{
    // The open folders down to the one being read, each with its entries.
    struct open_folder {
        DIR* d;
        int fd;
    };
    std::vector<open_folder> path;
    // enter owns `fd`. A folder that cannot be opened as a stream is closed and skipped without a
    // word.
    auto enter = [&](int fd) {
        DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (d == nullptr) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        rewinddir(d);  // a duplicate shares the offset of the descriptor
        path.push_back({d, dirfd(d)});
    };
    // Closes every open level and reports a refusal.
    auto give_up = [&] {
        for (const open_folder& f : path)
            closedir(f.d);
        return true;
    };
    // The copy of `root` is what closedir closes when the walk unwinds, so the caller's handle
    // stays open.
    enter(dup(root));
    while (!path.empty()) {
        // Once `stopping` is set, every open level reads as ended and is closed in turn. The count
        // then returns false, just as it does after a full walk.
        const dirent* e = stopping.load(std::memory_order_relaxed) ? nullptr : readdir(path.back().d);
        if (e == nullptr) {
            closedir(path.back().d);
            path.pop_back();
            continue;
        }
        const std::string_view name = e->d_name;
        const int dir_fd = path.back().fd;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // Links, devices and the like are skipped without a stat call. DT_UNKNOWN, from file
        // systems that leave d_type empty, needs fstatat to tell.
        const bool known_folder = e->d_type == DT_DIR;
        if (!known_folder && e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        // An entry that vanished or cannot be stat'ed is skipped.
        if (!known_folder && fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!known_folder && S_ISREG(st.st_mode)) {
            ++files;
            bytes += static_cast<std::uint64_t>(st.st_size);
        } else if ((known_folder || S_ISDIR(st.st_mode)) && path.size() <= 4096) {
            const int fd = openat(dir_fd, e->d_name, folder_flags);
            // Each folder is stat'ed through its own descriptor and shown to `refused`. A true
            // answer ends the whole count with true.
            if (fd >= 0 && fstat(fd, &st) == 0 &&
                refused({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})) {
                ::close(fd);
                return give_up();
            }
            enter(fd);
        }
    }
    return false;
}

int make_folder_at(handle dir, const std::string& name)
{
    // New folders are made owner-only (0700).
    return mkdirat(dir, name.c_str(), 0700) == 0 ? 0 : errno;
}

int make_folders(const std::string& path)
{
    // Each prefix that ends before a slash is made, then the whole path. For example, "/a/b" makes
    // "/a" and then "/a/b". EEXIST is accepted at each step, and the final stat checks that `path`
    // is a folder and not a file.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool folder_is_empty(const std::string& path)
{
    // A folder that cannot be opened counts as not empty.
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return false;
    bool empty = true;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

std::vector<file_id> folders_up_from(std::string path)
{
    std::vector<file_id> up;
    int fd = -1;
    // Climbs to the nearest folder that opens. For example, when only "/x" exists, "/x/y/z" tries
    // "/x/y/z", then "/x/y", then "/x". A path without a slash falls to "/".
    while ((fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && path != "/") {
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    // Follows ".." upward and records each folder's id, nearest first. The walk stops when ".."
    // gives back the same id, or when a step fails to open.
    for (struct stat st; fd >= 0 && fstat(fd, &st) == 0;) {
        const file_id id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        if (!up.empty() && up.back() == id)
            break;  // "/": its ".." is itself
        up.push_back(id);
        const int above = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = above;
    }
    if (fd >= 0)
        ::close(fd);
    return up;
}

int real_path(const std::string& path, std::string& resolved)
{
    // With a null buffer, realpath allocates the result with malloc, so it is freed here once
    // copied.
    char* r = realpath(path.c_str(), nullptr);
    if (r == nullptr)
        return errno;
    resolved = r;
    std::free(r);
    return 0;
}

int remove_file_at(handle dir, const std::string& name)
{
    return unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

int remove_folder_at(handle dir, const std::string& name)
{
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int remove_tree_at(handle dir, const std::string& name,
                   const std::function<void(handle, const std::string&)>& before_file)
{
    // A folder: emptied from the bottom up, each level open.
    struct level {
        DIR* d;
        std::string name;  // in the folder above
    };
    // The folders from the one named `name` down to the one being read. Each level is read until
    // it is empty, then removed from the level above.
    std::vector<level> path;
    int error = 0;
    const auto enter = [&](int parent, const std::string& n) {
        const int fd = openat(parent, n.c_str(), folder_flags);
        if (fd < 0)
            return errno;
        fchmod(fd, 0700);  // ours: its entries can then be removed
        DIR* d = fdopendir(fd);
        if (d == nullptr) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        path.push_back({d, n});
        return 0;
    };
    error = enter(dir, name);
    while (error == 0 && !path.empty()) {
        level& l = path.back();
        errno = 0;
        const dirent* e = readdir(l.d);
        if (e == nullptr) {
            if (errno != 0) {
                error = errno;
                break;
            }
            // The name is taken out before pop_back, because `l` refers into `path`.
            const std::string n = std::move(l.name);
            closedir(l.d);
            path.pop_back();
            // The top level is removed from `dir`, and every lower level from the folder above it,
            // which is still open.
            const int parent = path.empty() ? dir : dirfd(path.back().d);
            if (unlinkat(parent, n.c_str(), AT_REMOVEDIR) != 0)
                error = errno;
            continue;
        }
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        const int fd = dirfd(l.d);
        // Anything not reported as a folder, DT_UNKNOWN included, gets `before_file` and is
        // unlinked first. Only EISDIR or EPERM then makes it a folder to enter.
        if (e->d_type != DT_DIR) {
            before_file(fd, n);
            if (unlinkat(fd, n.c_str(), 0) == 0)
                continue;
            if (errno != EISDIR && errno != EPERM) {
                error = errno;
                break;
            }
        }
        error = enter(fd, n);
    }
    // On an error, the levels still open are closed, and what was not yet removed stays in place.
    for (const level& l : path)
        closedir(l.d);
    return error;
}

int set_owner(handle h, const entry_status& st)
{
    return fchown(h, st.uid, st.gid) == 0 ? 0 : errno;
}

int set_mode(handle h, std::uint32_t mode)
{
    // Any file-type bits in `mode` are masked off.
    return fchmod(h, mode & 07777) == 0 ? 0 : errno;
}

int set_times(handle h, const struct timespec* atime, const struct timespec& mtime)
{
    // The first slot is the access time, the second the modification time.
    const struct timespec times[2] = {access_time(atime), mtime};
    return futimens(h, times) == 0 ? 0 : errno;
}

int set_owner_at(handle dir, const std::string& name, const entry_status& st)
{
    // AT_SYMLINK_NOFOLLOW changes the owner of a link itself, not of what it points to.
    return fchownat(dir, name.c_str(), st.uid, st.gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int set_times_at(handle dir, const std::string& name, const struct timespec* atime, const struct timespec& mtime)
{
    const struct timespec times[2] = {access_time(atime), mtime};
    return utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void copy_extended_attributes(handle in, handle out,
                              const std::function<void(const std::string& name, int error)>& failed)
{
    // The buffer starts at 256 bytes and grows fourfold after each ERANGE: 256, then 1024, then
    // 4096.
    std::string names(256, '\0');
    ssize_t n;
    while ((n = flistxattr(in, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (n < 0) {
        // A file system without extended attributes is skipped silently. Any other listing failure
        // is reported with an empty name.
        if (errno != ENOTSUP)
            failed({}, errno);
        return;
    }
    std::string value;
    // The names are NUL-separated, and each step moves past the next NUL. For example,
    // "user.a\0user.b\0" with n = 14 reads at 0 and 7, then stops at 14.
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        // A first call with a null buffer asks for the value's size, and a second call reads the
        // value into a buffer of that size.
        ssize_t size = fgetxattr(in, name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = fgetxattr(in, name, value.data(), value.size());
        }
        // A failure is reported with the attribute's name, and the rest are still copied.
        if (size < 0 || fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            failed(name, errno);
    }
}

bool symbolic_links_made()
{
    return true;
}

int read_link_at(handle dir, const std::string& name, std::uint64_t size, std::string& target)
{
    // readlinkat neither adds a NUL nor reports truncation. So a buffer one byte longer than
    // `size` is filled completely only when the link's target is longer than `size`. For example,
    // with size 10 the buffer is 11 bytes: a result of 10 fits, while 11 doubles the buffer to 22
    // and reads again.
    target.assign(static_cast<std::size_t>(size) + 1, '\0');
    for (;;) {
        const ssize_t k = readlinkat(dir, name.c_str(), target.data(), target.size());
        if (k < 0)
            return errno;
        if (static_cast<std::size_t>(k) < target.size()) {
            target.resize(static_cast<std::size_t>(k));
            return 0;
        }
        target.resize(target.size() * 2);
    }
}

int make_link_at(const std::string& target, handle dir, const std::string& name)
{
    return symlinkat(target.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
}

int hard_link_at(handle from_dir, const std::string& from, handle to_dir, const std::string& to)
{
    return linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0 ? 0 : errno;
}

int open_file_at(handle dir, const std::string& name, handle& h)
{
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer. read_blocking clears it again for
    // reading.
    h = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return h >= 0 ? 0 : errno;
}

void read_blocking(handle h)
{
    fcntl(h, F_SETFL, fcntl(h, F_GETFL) & ~O_NONBLOCK);
}

std::ptrdiff_t read_some(handle h, void* buf, std::size_t n)
{
    ssize_t k;
    // Read again when a signal interrupts it. The result is the byte count, 0 at end of file, or
    // -1.
    do
        k = ::read(h, buf, n);
    while (k < 0 && errno == EINTR);
    return k;
}

std::ptrdiff_t read_at(handle h, void* buf, std::size_t n, std::uint64_t at)
{
    ssize_t k;
    do
        k = pread(h, buf, n, static_cast<off_t>(at));
    while (k < 0 && errno == EINTR);
    return k;
}

int seek_to(handle h, std::uint64_t at)
{
    return lseek(h, static_cast<off_t>(at), SEEK_SET) >= 0 ? 0 : errno;
}

bool write_whole(handle h, const void* buf, std::size_t n) noexcept
{
    return write_all(h, buf, n);
}

int empty_file(handle h)
{
    // The && order means errno comes from whichever call failed.
    return ftruncate(h, 0) == 0 && lseek(h, 0, SEEK_SET) == 0 ? 0 : errno;
}

namespace {

// Copies the bytes of `in` from `from` to `to` (the end of the file where
// `to` is -1) to the same place of `out`: copy_file_range (a reflink where
// the file system has them), else read and write. 0, or the errno value.
int copy_range(int in, int out, loff_t from, loff_t to, unsigned char* buf, std::size_t size,
               const std::atomic<bool>& stopping)
{
    // Stays true until copy_file_range reports it cannot copy these files. After that, the rest of
    // this range uses pread and pwrite.
    bool ranges = true;
    const auto left = [&](std::size_t most) {
        // The bytes left in the range, capped at `most`. For example, from 0 to 5000 with a
        // 4096-byte buffer gives 4096, then 904.
        return to < 0 ? most : std::min<std::size_t>(most, static_cast<std::size_t>(to - from));
    };
    while (to < 0 || from < to) {
        if (stopping.load(std::memory_order_relaxed))
            return EINTR;
        if (ranges) {
            loff_t at = from;
            // copy_file_range moves `from` forward. `at` starts equal to it, so each byte lands at
            // the same offset in `out`. Each call is capped at 1 GiB.
            const ssize_t k = copy_file_range(in, &from, out, &at, left(1 << 30), 0);
            if (k > 0)
                continue;
            // 0 means the input has ended.
            if (k == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // These errors mean the call cannot serve these two files, so the copy falls back to
            // reads and writes. Any other error is returned.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return errno;
            ranges = false;
        }
        // pread and pwrite take explicit offsets, so neither file's position is used or moved.
        const ssize_t k = pread(in, buf, left(size), from);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return k < 0 ? errno : 0;
        // A short write is followed by one that fails and says why.
        for (ssize_t put = 0; put < k;) {
            const ssize_t p = pwrite(out, buf + put, static_cast<std::size_t>(k - put), from + put);
            if (p < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes is reported as EIO.
            if (p <= 0)
                return p < 0 ? errno : EIO;
            put += p;
        }
        from += k;
    }
    return 0;
}

}  // namespace

int copy_contents(handle in, handle out, const entry_status& st, unsigned char* buf, std::size_t size,
                  const std::atomic<bool>& stopping)
{
    // A file with holes is copied a stretch of data at a time (SEEK_DATA,
    // SEEK_HOLE), its holes left holes, and given its size at the end.
    if (!st.sparse)
        return copy_range(in, out, 0, -1, buf, size, stopping);
    off_t at = 0;
    for (;;) {
        // ENXIO means no data is left at or after `at`.
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // no data after `at`
        // A file system without SEEK_DATA fails on the very first probe, and then the file is
        // copied whole.
        if (data < 0 && at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
            return copy_range(in, out, 0, -1, buf, size, stopping);  // a file system that cannot tell
        if (data < 0)
            return errno;
        // A file ends in an implicit hole, so SEEK_HOLE finds the end of this data stretch even
        // when that is the end of the file.
        const off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        if (const int error = copy_range(in, out, data, hole, buf, size, stopping); error != 0)
            return error;
        at = hole;
    }
    // ftruncate gives `out` the input's full size, so a trailing hole stays a hole. For example, a
    // 1048576-byte file with data only in its first 4096 bytes has 4096 bytes copied and is then
    // truncated up to 1048576.
    const off_t end = lseek(in, 0, SEEK_END);
    if (end < 0 || ftruncate(out, end) != 0)
        return errno;
    return 0;
}

bool unnamed_files_linkable()
{
    // The conditions name_unnamed relies on: linkat with AT_EMPTY_PATH, or a searchable
    // /proc/self/fd for its fallback.
    return geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
}

int open_unnamed(handle dir, handle& h)
{
    // O_TMPFILE makes a file with no name inside `dir`. name_unnamed gives it a name.
    h = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    return h >= 0 ? 0 : errno;
}

int create_new_at(handle dir, const std::string& name, handle& h)
{
    // O_EXCL makes the call fail with EEXIST when `name` already exists.
    h = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return h >= 0 ? 0 : errno;
}

int name_unnamed(handle h, handle dir, const std::string& name)
{
    // linkat with AT_EMPTY_PATH gives the open file itself a name. When that is refused with
    // ENOENT or EPERM, the descriptor's /proc/self/fd path is linked, following that link.
    if (linkat(h, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    const std::string self = "/proc/self/fd/" + std::to_string(h);
    return linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int rename_new_at(handle from_dir, const std::string& from, handle to_dir, const std::string& to)
{
    // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing `to`.
    return renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int create_beside(const std::string& path, bool replace, handle& h)
{
    // At most one retry: with `replace`, an existing regular file is unlinked once and the create
    // is tried again. A link gives ELOOP, while any other kind, or a second EEXIST, gives EEXIST.
    for (bool again = replace;; again = false) {
        h = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (h >= 0)
            return 0;
        struct stat st;
        if (errno != EEXIST || lstat(path.c_str(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode))
            return ELOOP;
        if (!again || !S_ISREG(st.st_mode) || unlink(path.c_str()) != 0)
            return EEXIST;
    }
}

int open_for_reading(const std::string& path, handle& h)
{
    // O_NONBLOCK here has the same purpose as in open_file_at.
    h = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return h >= 0 ? 0 : errno;
}

int open_for_appending(const std::string& path, handle& h)
{
    // O_APPEND puts each write at the current end of the file.
    h = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    return h >= 0 ? 0 : errno;
}

int rename_over(const std::string& from, const std::string& to)
{
    // rename replaces an existing `to` in one step.
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path)
{
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

int readable(const std::string& path)
{
    // access tests with the real, not the effective, user and group ids.
    return access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

}  // namespace cp949::platform::fs
