// SPDX-License-Identifier: MIT
// What the in-memory benchmarks of both directions share: the corpora read
// whole, a digest of what a pass writes, this thread's processor time, the
// floor (memcpy of the same bytes) and medians.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>

namespace bench {

// The converter reads its input in spans of this size.
inline constexpr std::size_t span = 1 << 16;

struct corpus {
    const char* file;
    const char* what;
};

// The bytes of a corpus; `program` names the benchmark if it cannot be read.
inline std::vector<unsigned char> read_corpus(const std::string& path, const char* program)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "%s: cannot read %s (make the corpora with bench/corpora.py DIR)\n", program,
                     path.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// FNV-1a over what a pass writes: the output, and each record's fields.
struct digest {
    std::uint64_t h = 14695981039346656037u;
    std::uint64_t out = 0, bad = 0;
    void add(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211u;
    }
    bool operator==(const digest&) const = default;
};

// The processor time of this thread, in seconds: on a shared machine, the
// time it waits for a processor is left out.
inline double now()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline std::uint64_t sink;  // what the passes wrote, so that none is left out

// One pass of memcpy over `in` in spans into `out`: the floor.
inline double time_memcpy(const std::vector<unsigned char>& in, std::vector<unsigned char>& out)
{
    const double start = now();
    for (std::size_t at = 0; at < in.size(); at += span) {
        const std::size_t n = std::min(span, in.size() - at);
        std::memcpy(out.data(), in.data() + at, n);
        // Read back, so that the copy is not left out.
        sink += out[n - 1];
    }
    return now() - start;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
