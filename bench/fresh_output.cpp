// SPDX-License-Identifier: MIT
// What a call that returns its output in new memory costs, as the Python
// package's to_utf8 does (a bytes object of the output's room, huge pages
// asked for), without Python, in alternating rounds on one input:
//   core, in caches     decode() over 64 KiB spans into one span's buffer,
//                       reused: the core's own time, its output in the caches
//   core, old output    decode() of the whole input into memory allocated
//                       once and reused each round, its pages in place
//   core, new output    decode() of the whole input into memory allocated for
//                       the call (freed after it)
//   new output, filled  the same memory of the output's length only filled
//                       by memset: no decoding at all
// Prints the medians in ns per input byte of this thread's processor time.
// The third less the second is what the new memory costs a call: the system
// clearing its pages as they are first written.
//   fresh_output FILE [ROUNDS]
// Built by CMake as target fresh_output (not by default).
#include "core/decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

volatile unsigned char sink;  // a byte of each output, so that no writing is left out

double now()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// New memory of n bytes, its whole 2 MiB pages asked for as huge pages, as
// the Python package asks for its results'.
unsigned char* new_memory(std::size_t n)
{
    auto* p = static_cast<unsigned char*>(std::malloc(n));
    if (p == nullptr) {
        std::fprintf(stderr, "fresh_output: out of memory\n");
        std::exit(1);
    }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge = std::size_t{1} << 21;
    const std::size_t from = (reinterpret_cast<std::size_t>(p) + huge - 1) & ~(huge - 1);
    const std::size_t to = (reinterpret_cast<std::size_t>(p) + n) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fresh_output FILE [ROUNDS]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0 || n > cp949::longest_span || rounds < 1) {
        std::fprintf(stderr, "fresh_output: the input must hold 1 byte to 1 GiB, and ROUNDS be at least 1\n");
        return 2;
    }

    constexpr std::size_t span = 1 << 16;
    std::vector<unsigned char> span_out(cp949::decode_out_room(span));
    std::vector<cp949::bad_unit> span_bad(cp949::decode_bad_room(span));
    std::vector<cp949::bad_unit> whole_bad(cp949::decode_bad_room(n) + 1);

    std::size_t written = 0;  // the output's length
    unsigned char* const old = new_memory(cp949::decode_out_room(n));
    std::memset(old, 0, cp949::decode_out_room(n));

    auto in_caches = [&] {
        cp949::decode_state state;
        std::size_t w = 0;
        for (std::size_t at = 0; at < n; at += span) {
            const std::size_t m = std::min(span, n - at);
            w += cp949::decode(state, in + at, m, span_out.data(), span_bad.data()).written;
        }
        return w;
    };
    auto whole_into = [&](unsigned char* out) {
        cp949::decode_state state;
        const std::size_t w = cp949::decode(state, in, n, out, whole_bad.data()).written;
        sink = out[w / 2];
        return w;
    };
    auto old_output = [&] { return whole_into(old); };
    auto new_output = [&] {
        unsigned char* out = new_memory(cp949::decode_out_room(n));
        const std::size_t w = whole_into(out);
        std::free(out);
        return w;
    };
    auto filled = [&] {
        unsigned char* out = new_memory(cp949::decode_out_room(n));
        std::memset(out, 0x41, written);
        sink = out[written / 2];
        std::free(out);
        return written;
    };

    written = old_output();
    struct way {
        const char* name;
        std::function<std::size_t()> run;
        std::vector<double> times;
    };
    way ways[] = {{"core, in caches", in_caches, {}},
                  {"core, old output", old_output, {}},
                  {"core, new output", new_output, {}},
                  {"new output, filled", filled, {}}};
    constexpr std::size_t count = std::size(ways);
    for (int round = 0; round <= rounds; ++round) {
        // The order turns each round, so that none always runs first.
        for (std::size_t k = 0; k < count; ++k) {
            way& w = ways[round % 2 == 0 ? k : count - 1 - k];
            const double start = now();
            const std::size_t out = w.run();
            const double took = now() - start;
            if (out != written) {
                std::fprintf(stderr, "fresh_output: %s wrote %zu bytes, not %zu\n", w.name, out, written);
                return 1;
            }
            if (round != 0)  // the first round warms up
                w.times.push_back(took);
        }
    }
    std::free(old);
    const double per = 1e9 / static_cast<double>(n);
    std::printf("%s: %zu bytes in, %zu out; %d rounds, medians, ns per input byte\n", argv[1], n, written, rounds);
    for (const way& w : ways)
        std::printf("  %-19s %6.3f\n", w.name, per * median(w.times));
    return 0;
}
