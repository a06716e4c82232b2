// SPDX-License-Identifier: MIT
#include "tree/prune.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

int remove_entry(int dir_fd, const std::string& name)
{
    if (unlinkat(dir_fd, name.c_str(), 0) == 0)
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
        if (e->d_type != DT_DIR && unlinkat(fd, n.c_str(), 0) == 0)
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
