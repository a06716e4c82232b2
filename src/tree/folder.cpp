// SPDX-License-Identifier: MIT
#include "tree/folder.h"

#include "platform/posix_io.h"
#include "tree/escape.h"
#include "tree/tally.h"

#include <cerrno>

#include <fcntl.h>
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

folder::~folder()
{
    if (finisher != nullptr && new_fd >= 0) {
        if (finisher->defer)
            finisher->deferred.emplace_back(new_rel, st);
        else
            set_attributes(new_fd, st, new_rel.empty() ? "." : new_rel, finisher->results, finisher->as_root);
    }
    if (old_fd >= 0)
        close(old_fd);
    if (new_fd >= 0)
        close(new_fd);
}

}  // namespace cp949::tree
