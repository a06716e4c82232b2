// SPDX-License-Identifier: MIT
// OLD and NEW as the system resolves them, NEW perhaps not there yet, and
// every refusal made before anything is written.
#pragma once

#include "platform/tree_platform.h"
#include "tree/options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cp949::tree {

// A folder as the system knows it, whatever the path to it.
using identity = platform::fs::file_id;

struct roots {
    std::string old_root, new_root, report;  // resolved; report is NEW.report
    std::string record;                      // NEW.run, the record of the run
    std::uint64_t settled = 0;               // resumed: the report's bytes its record calls settled
    // NEW (or the deepest folder of its path that exists) and every folder
    // above it: NEW is inside OLD if OLD holds one of them (a bind mount
    // shows a folder of OLD elsewhere).
    std::vector<identity> above_new;
};

// The roots of a run; refuses (exit 2) where the run must not start.
roots check_roots(const command_line& c);

// Refuses (exit 2) where OLD, read whole from `old_fd` by count_tree,
// holds NEW through a mount: `found` is what count_tree found.
void refuse_if_inside(const command_line& c, bool found);

// Makes NEW (as mkdir -p) and opens both roots; refuses where it cannot.
void open_roots(const command_line& c, const roots& r, platform::fs::handle& old_fd, platform::fs::handle& new_fd);

// `path` made absolute, its links resolved, "." and ".." taken out, even
// where its last parts do not exist yet; empty where it cannot be resolved.
std::string resolve(std::string path);

// Whether `path` is `folder` or below it (both resolved).
bool inside(const std::string& path, const std::string& folder);

}  // namespace cp949::tree
