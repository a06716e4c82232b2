// SPDX-License-Identifier: MIT
#include "tree/folder.h"

#include "platform/posix_io.h"
#include "tree/escape.h"
#include "tree/tally.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cp949::tree {

void set_attributes(int fd, const struct stat& st, const std::string& new_rel, tally& results, bool as_root)
{
    if (as_root && fchown(fd, st.st_uid, st.st_gid) != 0)
        results.fail(shown(new_rel) + "/: owner not set" + because(errno));
    if (fchmod(fd, st.st_mode & 07777) != 0)
        results.fail(shown(new_rel) + "/: permissions not set" + because(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(fd, times) != 0)
        results.fail(shown(new_rel) + "/: times not set" + because(errno));
}

void folder_finisher::finish_deferred(int new_root_fd)
{
    for (const auto& [rel, fst] : deferred) {
        platform::fd_owner fd(rel.empty()
                                  ? dup(new_root_fd)
                                  : openat(new_root_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0)
            results.fail(shown(rel) + "/: attributes not set" + because(errno));
        else
            set_attributes(fd.fd, fst, rel.empty() ? "." : rel, results, as_root);
    }
}

folder_fds::~folder_fds()
{
    if (old_fd >= 0)
        close(old_fd);
    if (new_fd >= 0)
        close(new_fd);
}

folder::~folder()
{
    if (finisher == nullptr || !fds || fds->new_fd < 0)
        return;
    if (finisher->defer)
        finisher->deferred.emplace_back(new_rel, st);
    else
        set_attributes(fds->new_fd, st, new_rel.empty() ? "." : new_rel, finisher->results, finisher->as_root);
}

bool folder::reopen_from_below(const folder_fds& below)
{
    auto f = std::make_shared<folder_fds>();
    f->old_fd = openat(below.old_fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below.new_fd < 0) {
        // A dry run, which has no copies: OLD's folder alone, checked.
        struct stat os;
        if (f->old_fd < 0 || fstat(f->old_fd, &os) != 0 || os.st_dev != st.st_dev || os.st_ino != st.st_ino)
            return false;
        fds = std::move(f);
        return true;
    }
    f->new_fd = openat(below.new_fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat os, ns;
    if (f->old_fd < 0 || f->new_fd < 0 || fstat(f->old_fd, &os) != 0 || fstat(f->new_fd, &ns) != 0 ||
        os.st_dev != st.st_dev || os.st_ino != st.st_ino || ns.st_dev != new_dev || ns.st_ino != new_ino)
        return false;
    fds = std::move(f);
    return true;
}

int open_folder_beneath(int root, const std::string& rel)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (rel.empty())
        return fcntl(root, F_DUPFD_CLOEXEC, 0);
#ifdef SYS_openat2
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != E2BIG))
        return static_cast<int>(fd);
#endif
    int at = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (std::size_t from = 0; at >= 0 && from < rel.size();) {
        const std::size_t slash = std::min(rel.find('/', from), rel.size());
        const std::string part = rel.substr(from, slash - from);
        from = slash + 1;
        int below = -1;
        if (part.empty() || part == "." || part == "..")
            errno = EXDEV;  // no path of the walk's own has these
        else
            below = openat(at, part.c_str(), flags);
        const int error = errno;
        close(at);
        at = below;
        errno = error;
    }
    return at;
}

bool names_in(int fd, const std::function<bool(std::string_view)>& keep, std::vector<std::string>& names)
{
    const int own = dup(fd);
    DIR* d = own >= 0 ? fdopendir(own) : nullptr;
    if (d == nullptr) {
        if (own >= 0)
            close(own);
        return false;
    }
    rewinddir(d);  // a duplicate shares the offset of the descriptor
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != ".." && keep(name))
            names.emplace_back(name);
    }
    closedir(d);
    return true;
}

std::shared_ptr<folder> root_folder(int old_fd, int new_fd, folder_finisher* finisher)
{
    auto root = std::make_shared<folder>();
    root->fds = std::make_shared<folder_fds>();
    root->fds->old_fd = dup(old_fd);
    root->fds->new_fd = dup(new_fd);
    root->finisher = finisher;
    fstat(old_fd, &root->st);
    struct stat ns;
    if (fstat(new_fd, &ns) == 0) {
        root->new_dev = ns.st_dev;
        root->new_ino = ns.st_ino;
    }
    return root;
}

}  // namespace cp949::tree
