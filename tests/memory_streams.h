// SPDX-License-Identifier: MIT
// Streams over memory for the driver: an input that gives its bytes in pieces
// (as a pipe does) and fails after `limit` of them, and an output that takes
// `limit` bytes and then fails.
#pragma once

#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

constexpr size_t never = static_cast<size_t>(-1);

// A stream over memory that gives or takes `limit` bytes, then fails with
// `error`. Reads come in pieces of at most `piece` bytes, as from a pipe.
struct memory_input {
    std::string data;
    size_t limit, piece = 4093, pos = 0;
    int error = EIO;

    static std::ptrdiff_t read(void* self, unsigned char* buf, size_t n) noexcept
    {
        auto& m = *static_cast<memory_input*>(self);
        if (m.pos >= m.limit && m.pos < m.data.size()) {
            errno = m.error;
            return -1;
        }
        n = std::min({n, m.piece, m.limit - m.pos, m.data.size() - m.pos});
        m.data.copy(reinterpret_cast<char*>(buf), n, m.pos);
        m.pos += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    cp949::input_stream stream() { return {read, this}; }
};

struct memory_output {
    std::string data;
    size_t limit;
    int error = ENOSPC;

    static bool write(void* self, const unsigned char* buf, size_t n) noexcept
    {
        auto& m = *static_cast<memory_output*>(self);
        const size_t taken = std::min(n, m.limit - std::min(m.limit, m.data.size()));
        m.data.append(reinterpret_cast<const char*>(buf), taken);
        if (taken == n)
            return true;
        errno = m.error;
        return false;
    }
    cp949::output_stream stream() { return {write, this}; }
};
