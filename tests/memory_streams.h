// SPDX-License-Identifier: MIT
// Streams over memory for the driver: an input that gives its bytes in pieces
// (as a pipe does) and fails after `limit` of them, and an output that takes
// `limit` bytes and then fails.
#pragma once

#include "driver/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>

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

// Threads for the converter's writer: std::thread, or none to be had (as
// under a limit on processes or memory).
struct test_threads {
    std::thread thread;
    bool refuse = false;

    static bool start(void* self, void (*work)(void*), void* arg) noexcept
    {
        auto& t = *static_cast<test_threads*>(self);
        if (t.refuse)
            return false;
        t.thread = std::thread(work, arg);
        return true;
    }
    static void join(void* self) noexcept { static_cast<test_threads*>(self)->thread.join(); }
    cp949::thread_maker maker() { return {start, join, this}; }
};

// How a test runs the converter: in turn, with a writer thread, or asking
// for one that cannot be had.
enum class writing { in_turn, behind, behind_refused };

inline const char* name_of(writing how)
{
    return how == writing::in_turn ? "in turn" : how == writing::behind ? "written behind" : "no thread to be had";
}

inline cp949::convert_outcome run_converter(cp949::converter& c, memory_input& in, memory_output& out,
                                            memory_output& err, writing how, const cp949::error_policy& policy = {})
{
    test_threads threads{{}, how == writing::behind_refused};
    const cp949::thread_maker maker = threads.maker();
    return c.run(in.stream(), out.stream(), err.stream(), "in", false, how == writing::in_turn ? nullptr : &maker,
                 policy);
}
