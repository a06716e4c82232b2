// SPDX-License-Identifier: MIT
// The converter's input for one file or one name: bytes already in memory,
// then (for a file) the rest from its descriptor.
#pragma once

#include "platform/tree_platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cp949::tree {

// Set when diagnostics held for a watched conversion grow past their bound.
struct watch_state {
    std::atomic<bool> too_many_lines{false};
    bool ended = false;      // the watched conversion was cut short
    std::uint64_t high = 0;  // bytes above ASCII read
};

struct fd_input {
    platform::fs::handle fd;             // no_handle: the bytes in memory alone
    const unsigned char* mem = nullptr;  // the first bytes, already read
    std::size_t mem_size = 0, mem_pos = 0;
    watch_state* watch = nullptr;  // cut short at a NUL byte or too many held lines
};

// An input_stream's read over an fd_input: what is in memory, then the
// descriptor; a stopped run ends the input with EINTR, a watched input's NUL
// byte with ECANCELED.
std::ptrdiff_t read_input(void* self, unsigned char* buf, std::size_t n) noexcept;

}  // namespace cp949::tree
