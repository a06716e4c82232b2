// SPDX-License-Identifier: MIT
#include "tree/temp_files.h"

#include "tree/folder.h"
#include "tree/prune.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

namespace {

// Removes the folder `name` of `dir_fd` and the files in it.
void remove_folder(int dir_fd, const char* name)
{
    const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> names;
    if (fd >= 0 &&
        names_in(
            fd, [](std::string_view) { return true; }, names))
        for (const std::string& n : names)
            unlinkat(fd, n.c_str(), 0);
    if (fd >= 0)
        close(fd);
    unlinkat(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace

temp_files::temp_files(int new_root_fd)
    : new_root_fd_(new_root_fd), links_unnamed_(geteuid() == 0 || access("/proc/self/fd", X_OK) == 0)
{
}

temp_files::~temp_files()
{
    if (folder_fd_ < 0)
        return;
    close(folder_fd_);
    remove_folder(new_root_fd_, folder_name_.c_str());
}

int temp_files::private_folder()
{
    std::lock_guard lock(m_);
    if (folder_fd_ >= 0)
        return folder_fd_;
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int tries = 0; tries < 100; ++tries) {
        std::string name(private_folder_prefix);
        for (int i = 0; i < 6; ++i)
            name.push_back(letters[pick() % (sizeof letters - 1)]);
        if (mkdirat(new_root_fd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        folder_fd_ = openat(new_root_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_fd_ < 0) {
            const int error = errno;
            unlinkat(new_root_fd_, name.c_str(), AT_REMOVEDIR);
            errno = error;
            return -1;
        }
        folder_name_ = std::move(name);
        return folder_fd_;
    }
    errno = EEXIST;
    return -1;
}

int temp_files::open(int dir_fd, std::string& temp)
{
    temp.clear();
    if (links_unnamed_) {
        const int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // Without O_TMPFILE in the kernel or the file system: the private folder.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
    const int folder = private_folder();
    if (folder < 0)
        return -1;
    for (;;) {
        temp = std::to_string(counter_.fetch_add(1, std::memory_order_relaxed));
        const int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

int temp_files::name(int fd, const std::string& temp, int dir_fd, const std::string& name, bool replace)
{
    for (bool again = replace;;) {
        int done = -1;
        if (!temp.empty()) {
            done = renameat2(folder_fd_, temp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE);
        } else {
            done = linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH);
            if (done != 0 && (errno == ENOENT || errno == EPERM)) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd);
                done = linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW);
            }
        }
        if (done == 0)
            return 0;
        // Resumed: what an earlier run left under the name, or a copy of an
        // earlier state of the file, goes first (a folder stays).
        if (errno != EEXIST || !again)
            return errno;
        again = false;
        if (unlink_noting(dir_fd, name, unlinked) != 0)
            return errno;
    }
}

void temp_files::discard(const std::string& temp)
{
    if (!temp.empty())
        unlinkat(folder_fd_, temp.c_str(), 0);
}

void remove_private_folders(int old_root_fd, int new_root_fd)
{
    std::vector<std::string> left;
    names_in(
        new_root_fd, [](std::string_view name) { return name.starts_with(private_folder_prefix); }, left);
    for (const std::string& name : left) {
        struct stat st;
        if (fstatat(old_root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            remove_folder(new_root_fd, name.c_str());
    }
}

}  // namespace cp949::tree
