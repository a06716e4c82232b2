// SPDX-License-Identifier: MIT
// Plain POSIX descriptors for the tree migrator: a descriptor closed when it
// goes, and a write that finishes (or fails) whole.
#pragma once

#include <cstddef>

namespace cp949::platform {

// A descriptor closed when it goes.
struct fd_owner {
    int fd = -1;
    fd_owner() = default;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner();
};

// Writes all `n` bytes to `fd`, again where a signal interrupts the call;
// false (errno set) on a failure.
bool write_all(int fd, const void* buf, std::size_t n) noexcept;

}  // namespace cp949::platform
