// SPDX-License-Identifier: MIT
#include "tree/hard_links.h"

#include "platform/posix_io.h"
#include "tree/escape.h"
#include "tree/folder.h"
#include "tree/prune.h"
#include "tree/tally.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace cp949::tree {

link_groups::link_groups(int new_root_fd, tally& results, bool resume)
    : new_root_fd_(fcntl(new_root_fd, F_DUPFD_CLOEXEC, 0)), results_(results), resume_(resume)
{
}

link_groups::~link_groups()
{
    drop();
    if (new_root_fd_ >= 0)
        close(new_root_fd_);
}

link_groups::role link_groups::meet(const struct stat& st, file_job& job, std::string& to)
{
    std::lock_guard lock(m_);
    const key k{st.st_dev, st.st_ino};
    const auto it = groups_.find(k);
    if (it == groups_.end()) {
        group g;
        g.first = join(job.dir->new_rel, job.new_name);
        g.unmet = st.st_nlink - 1;
        groups_.emplace(k, std::move(g));
        job.first_of_links = true;
        job.dev = st.st_dev;
        job.ino = st.st_ino;
        return role::first;
    }
    group& g = it->second;
    if (g.unmet > 0)
        --g.unmet;
    switch (g.now) {
    case state::copying:
        g.held.push_back({std::move(job), static_cast<std::uint64_t>(st.st_size)});
        return role::held;
    case state::whole:
        to = g.first;
        if (g.unmet == 0)
            groups_.erase(it);
        return role::link;
    case state::failed:
        if (g.unmet == 0)
            groups_.erase(it);
        return role::alone;
    }
    return role::alone;
}

std::vector<link_groups::held_name> link_groups::first_done(const file_job& job, bool whole, std::string& to)
{
    std::lock_guard lock(m_);
    const auto it = groups_.find({job.dev, job.ino});
    if (it == groups_.end())
        return {};
    group& g = it->second;
    g.now = whole ? state::whole : state::failed;
    to = g.first;
    std::vector<held_name> held = std::move(g.held);
    g.held.clear();
    if (g.unmet == 0)
        groups_.erase(it);
    return held;
}

int link_groups::link_to(const std::string& to, const file_job& job)
{
    const std::size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : to.substr(0, slash);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    const platform::fd_owner from(open_folder_beneath(new_root_fd_, dir));
    if (from.fd < 0)
        return errno;
    const int into = job.fds->new_fd;
    if (linkat(from.fd, name.c_str(), into, job.new_name.c_str(), 0) == 0)
        return 0;
    if (errno != EEXIST || !resume_)
        return errno;
    // Resumed: the link of an earlier run stays; another file goes.
    struct stat a, b;
    if (fstatat(from.fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstatat(into, job.new_name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return 0;
    if (unlink_noting(into, job.new_name, unlinked) != 0)
        return errno;
    return linkat(from.fd, name.c_str(), into, job.new_name.c_str(), 0) == 0 ? 0 : errno;
}

bool link_groups::link(const file_job& job, const std::string& to, std::uint64_t bytes)
{
    const std::string new_rel = join(job.dir->new_rel, job.new_name);
    if (const int error = link_to(to, job); error != 0) {
        results_.fail(shown(new_rel) + ": not made a hard link to " + shown(to) + ", copied on its own" +
                      because(error));
        return false;
    }
    results_.linked(new_rel, bytes);
    return true;
}

void link_groups::drop()
{
    std::vector<held_name> left;
    {
        std::lock_guard lock(m_);
        for (auto& [k, g] : groups_)
            for (held_name& h : g.held)
                left.push_back(std::move(h));
        groups_.clear();
    }
}

std::size_t link_groups::open_groups()
{
    std::lock_guard lock(m_);
    return groups_.size();
}

}  // namespace cp949::tree
