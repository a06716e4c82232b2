// SPDX-License-Identifier: MIT
#include "tree/hard_links.h"

#include "tree/escape.h"
#include "tree/folder.h"
#include "tree/prune.h"
#include "tree/tally.h"

#include <cerrno>

namespace cp949::tree {

namespace fs = platform::fs;

link_groups::link_groups(fs::handle new_root_fd, tally& results, bool resume)
    : new_root_fd_(fs::duplicate(new_root_fd)), results_(results), resume_(resume)
{
}

link_groups::~link_groups()
{
    drop();
    if (new_root_fd_ != fs::no_handle)
        fs::close_handle(new_root_fd_);
}

// One mutex guards the groups, since the walk and finished copies call in concurrently.
link_groups::role link_groups::meet(const fs::entry_status& st, file_job& job, std::string& to)
{
    std::lock_guard lock(m_);
    const key k = st.id;
    const auto it = groups_.find(k);
    if (it == groups_.end()) {
        group g;
        g.first = join(job.dir->new_rel, job.new_name);
        // For example, with 3 links the first name leaves `unmet` at 2. The later two names bring
        // it to 0, after which the group can be erased.
        g.unmet = st.links - 1;
        groups_.emplace(k, std::move(g));
        job.first_of_links = true;
        job.id = st.id;
        return role::first;
    }
    group& g = it->second;
    // The guard stops `unmet` from wrapping if more names are met than the link count gave.
    if (g.unmet > 0)
        --g.unmet;
    switch (g.now) {
    case state::copying:
        // The job is moved into the group and handed back by first_done.
        g.held.push_back({std::move(job), st.size});
        return role::held;
    case state::whole:
        to = g.first;
        // The group is erased once its last name is met, so an entry never outlives its names.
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
    const auto it = groups_.find(job.id);
    if (it == groups_.end())
        return {};
    group& g = it->second;
    // The state decides how names met later are treated: linked while whole, copied alone once
    // failed.
    g.now = whole ? state::whole : state::failed;
    to = g.first;
    std::vector<held_name> held = std::move(g.held);
    // Leaves the moved-from vector in a known empty state.
    g.held.clear();
    // With names still unmet, the group stays so that they find its state.
    if (g.unmet == 0)
        groups_.erase(it);
    return held;
}

int link_groups::link_to(const std::string& to, const file_job& job)
{
    // `to` is relative to NEW's root. With no slash, it names a file in the root folder, opened
    // through the empty path.
    const std::size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : to.substr(0, slash);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    const fs::handle_owner from(open_folder_beneath(new_root_fd_, dir));
    if (from.h == fs::no_handle)
        return errno;
    const fs::handle into = job.fds->new_fd;
    const int error = fs::hard_link_at(from.h, name, into, job.new_name);
    if (error != EEXIST || !resume_)
        return error;
    // Resumed: the link of an earlier run stays; another file goes.
    fs::entry_status a, b;
    // Both names already being one file means the earlier run's link stands.
    if (fs::status_at(from.h, name, a) == 0 && fs::status_at(into, job.new_name, b) == 0 && a.id == b.id)
        return 0;
    // A different file under that name is removed (noted through `unlinked`), and the link is
    // tried once more.
    if (unlink_noting(into, job.new_name, unlinked) != 0)
        return errno;
    return fs::hard_link_at(from.h, name, into, job.new_name);
}

bool link_groups::link(const file_job& job, const std::string& to, std::uint64_t bytes)
{
    const std::string new_rel = join(job.dir->new_rel, job.new_name);
    if (const int error = link_to(to, job); error != 0) {
        // The returned false tells the caller to copy this name on its own.
        results_.fail(shown(new_rel) + ": not made a hard link to " + shown(to) + ", copied on its own" +
                      because(error));
        return false;
    }
    results_.linked(new_rel, bytes);
    return true;
}

void link_groups::drop()
{
    // The held jobs are moved out and destroyed when `left` goes out of scope, after the lock is
    // released. Their destructors therefore run without `m_` held.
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
