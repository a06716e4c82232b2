// SPDX-License-Identifier: MIT
// What the converter reads from, writes to and writes behind on, as records
// of a function and its object: the program makes them over descriptors and
// system threads, the tests over memory.
#pragma once

#include <cstddef>

namespace cp949 {

// Where the input comes from: `read` reads up to n bytes into buf and
// returns how many, 0 at the end of the input, or -1 with errno set.
struct input_stream {
    std::ptrdiff_t (*read)(void* self, unsigned char* buf, std::size_t n) noexcept;
    void* self;
};

// Where the output or the diagnostics go: `write` writes all n bytes, or
// returns false with errno set.
struct output_stream {
    bool (*write)(void* self, const unsigned char* buf, std::size_t n) noexcept;
    void* self;
};

// A thread of the system's to write behind on: `start` runs work(arg) on a
// new thread and says whether one could be had; `join` waits for it to end.
struct thread_maker {
    bool (*start)(void* self, void (*work)(void*), void* arg) noexcept;
    void (*join)(void* self) noexcept;
    void* self;
};

}  // namespace cp949
