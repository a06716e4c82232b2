// SPDX-License-Identifier: MIT
// OLD and NEW as the system resolves them, NEW perhaps not there yet, and
// every refusal made before anything is written.
#pragma once

#include "tree/options.h"

#include <string>

namespace cp949::tree {

struct roots {
    std::string old_root, new_root, report;  // resolved; report is NEW.report
};

// The roots of a run; refuses (exit 2) where the run must not start.
roots check_roots(const command_line& c);

// Makes NEW (as mkdir -p) and opens both roots; refuses where it cannot.
void open_roots(const command_line& c, const roots& r, int& old_fd, int& new_fd);

// `path` made absolute, its links resolved, "." and ".." taken out, even
// where its last parts do not exist yet; empty where it cannot be resolved.
std::string resolve(std::string path);

// Whether `path` is `folder` or below it (both resolved).
bool inside(const std::string& path, const std::string& folder);

}  // namespace cp949::tree
