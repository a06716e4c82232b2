// SPDX-License-Identifier: MIT
// Entries of NEW that OLD no longer has, removed on --resume: a file or a
// link at once, a folder with all it holds, without recursion (a stack of
// its own) and without following a link.
#pragma once

#include "platform/tree_platform.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace cp949::tree {

// The files of NEW that lost a name to a removal while they had others: a
// further name of a file with several was made a link to the first name's
// copy, and has no report lines of its own; such a copy, met again under a
// name that OLD now has alone, is made again.
class unlinked_copies {
public:
    void add(std::uint64_t dev, std::uint64_t ino);
    bool has(std::uint64_t dev, std::uint64_t ino) const;

private:
    mutable std::mutex m_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files_;
};

// Removes the file or link `name` of the folder `dir_fd` (0, else -1 and
// errno), a file with other names first added to `unlinked`, if given,
// and given a modification time that is not its own (unfinished_mark): no
// copy it was is finished under a name it keeps.
int unlink_noting(platform::fs::handle dir_fd, const std::string& name, unlinked_copies* unlinked);

// Removes the entry `name` of the folder `dir_fd`, a folder with its
// contents (each folder made writable first, as a copy may be read-only).
// 0, or the errno value of the first failure (what could be removed is).
// Each file removed that has other names is added to `unlinked`, if given.
int remove_entry(platform::fs::handle dir_fd, const std::string& name, unlinked_copies* unlinked = nullptr);

}  // namespace cp949::tree
