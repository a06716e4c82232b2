// SPDX-License-Identifier: MIT
// Entries of NEW that OLD no longer has, removed on --resume: a file or a
// link at once, a folder with all it holds, without recursion (a stack of
// its own) and without following a link.
#pragma once

#include <string>

namespace cp949::tree {

// Removes the entry `name` of the folder `dir_fd`, a folder with its
// contents (each folder made writable first, as a copy may be read-only).
// 0, or the errno value of the first failure (what could be removed is).
int remove_entry(int dir_fd, const std::string& name);

}  // namespace cp949::tree
