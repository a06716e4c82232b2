// SPDX-License-Identifier: MIT
#include "tree/prune.h"

#include "tree/copy_file.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

void unlinked_copies::add(dev_t dev, ino_t ino)
{
    std::lock_guard lock(m_);
    files_.emplace(dev, ino);
}

bool unlinked_copies::has(dev_t dev, ino_t ino) const
{
    std::lock_guard lock(m_);
    return files_.contains({dev, ino});
}

namespace {

// A file with other names is noted before its name goes, so that a thread
// that then finds it with one name left knows it; and its modification time
// is made another, so that a worker of --hosts (a process of its own, on
// any host) or a later --resume finds no finished copy under its other
// names either.
void note_if_linked(int dir_fd, const std::string& name, unlinked_copies* unlinked)
{
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return;
    if (unlinked != nullptr)
        unlinked->add(st.st_dev, st.st_ino);
    const struct timespec times[2] = {{0, UTIME_OMIT}, unfinished_mark(st.st_mtim)};
    utimensat(dir_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

int unlink_noting(int dir_fd, const std::string& name, unlinked_copies* unlinked)
{
    note_if_linked(dir_fd, name, unlinked);
    return unlinkat(dir_fd, name.c_str(), 0);
}

int remove_entry(int dir_fd, const std::string& name, unlinked_copies* unlinked)
{
    if (unlink_noting(dir_fd, name, unlinked) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    // A folder: emptied from the bottom up, each level open.
    struct level {
        DIR* d;
        std::string name;  // in the folder above
    };
    std::vector<level> path;
    int error = 0;
    const auto enter = [&](int parent, const std::string& n) {
        const int fd = openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        fchmod(fd, 0700);  // ours: its entries can then be removed
        DIR* d = fdopendir(fd);
        if (d == nullptr) {
            const int e = errno;
            close(fd);
            return e;
        }
        path.push_back({d, n});
        return 0;
    };
    error = enter(dir_fd, name);
    while (error == 0 && !path.empty()) {
        level& l = path.back();
        errno = 0;
        const dirent* e = readdir(l.d);
        if (e == nullptr) {
            if (errno != 0) {
                error = errno;
                break;
            }
            const std::string n = std::move(l.name);
            closedir(l.d);
            path.pop_back();
            const int parent = path.empty() ? dir_fd : dirfd(path.back().d);
            if (unlinkat(parent, n.c_str(), AT_REMOVEDIR) != 0)
                error = errno;
            continue;
        }
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        const int fd = dirfd(l.d);
        if (e->d_type != DT_DIR && unlink_noting(fd, n, unlinked) == 0)
            continue;
        if (e->d_type != DT_DIR && errno != EISDIR && errno != EPERM) {
            error = errno;
            break;
        }
        error = enter(fd, n);
    }
    for (const level& l : path)
        closedir(l.d);
    return error;
}

}  // namespace cp949::tree
