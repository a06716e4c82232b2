// SPDX-License-Identifier: MIT
// What the POSIX platform files share: the standard descriptors, which of
// them were closed when the program started, and the test of two
// descriptors over one store.
#pragma once

#include <sys/stat.h>

namespace cp949::platform::posix {

inline constexpr int stdout_fd = 1;
inline constexpr int stderr_fd = 2;

// Which of the descriptors 0-2 were closed when the program started, and now
// hold a placeholder.
extern bool closed_at_start[3];

// Whether writing to `out` would overwrite what is read from `in`.
bool same_store(int in, const struct stat& in_st, int out, const struct stat& out_st);

}  // namespace cp949::platform::posix
