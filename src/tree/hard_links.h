// SPDX-License-Identifier: MIT
// Hard links: a file of OLD with several names (one device and inode) is
// converted or copied once, under the first of its names the walk meets,
// and each other name is made a link to that copy, once it is whole under
// its name (a name met while the first is still being written waits for
// it). Where the first fails, or a link cannot be made, each name is copied
// on its own: nothing is lost.
#pragma once

#include "tree/job_queue.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cp949::tree {

struct tally;

class unlinked_copies;

class link_groups {
public:
    // `new_root_fd` is duplicated; links are made below it.
    link_groups(platform::fs::handle new_root_fd, tally& results, bool resume);
    link_groups(const link_groups&) = delete;
    link_groups& operator=(const link_groups&) = delete;
    ~link_groups();

    enum class role {
        alone,  // copy it on its own
        first,  // copy it, then call first_done
        link,   // the first's copy is whole: link it to `to` now
        held,   // kept (the job moved in) until the first is done
    };
    // The walk meets `job`, a regular file of OLD whose status is `st`
    // (more than one link). `to` is the first's path in NEW, for `link`.
    role meet(const platform::fs::entry_status& st, file_job& job, std::string& to);

    // A name held until the first of its group was done.
    struct held_name {
        file_job job;
        std::uint64_t bytes = 0;
    };
    // The first name of the group of `job` is done with: `whole`, its copy
    // is whole under its name. The names held meanwhile, to be linked to
    // `to` (where whole) or copied each on its own.
    std::vector<held_name> first_done(const file_job& job, bool whole, std::string& to);

    // Makes `job`'s name in NEW a link to `to` (resumed: an entry of that
    // name that is not already that file is replaced), counted in the
    // tally. False, the failure listed, where it is to be copied on its own.
    bool link(const file_job& job, const std::string& to, std::uint64_t bytes);

    // The names still held (their first never done: the run stopped), let go.
    void drop();

    // Groups whose names have not all been met yet.
    std::size_t open_groups();

    // Resumed: where a file with other names loses one to a replacement.
    unlinked_copies* unlinked = nullptr;

private:
    using key = platform::fs::file_id;
    struct key_hash {
        std::size_t operator()(const key& k) const noexcept { return std::hash<std::uint64_t>()(k.ino * 31 + k.dev); }
    };
    enum class state { copying, whole, failed };
    struct group {
        std::string first;  // its path in NEW
        state now = state::copying;
        std::uint64_t unmet = 0;  // names not met yet
        std::vector<held_name> held;
    };
    int link_to(const std::string& to, const file_job& job);

    platform::fs::handle new_root_fd_;
    tally& results_;
    bool resume_;
    std::mutex m_;
    std::unordered_map<key, group, key_hash> groups_;
};

}  // namespace cp949::tree
