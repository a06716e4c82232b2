// SPDX-License-Identifier: MIT
// What every path's kernel shares: which bytes of a 64-byte chunk start a
// unit, from its mask of high bytes (each path only moves the bytes that
// this decides), and the shape of a kernel of whole windows.
#pragma once

#include <cstdint>

namespace cp949 {

// The lead bytes among the high bytes of a chunk that starts with a whole
// unit: inside a run of high bytes, the lead bytes stand at even distances
// from its start. Adding the first bit of each run that starts at an even
// place carries through that run and clears it, so `high + even starts` is
// 0 over those runs and 1 over the others; flipping its even bits gives 1 on
// the lead bytes of both. Where a high byte starts no pair, or a lead byte
// stands before a byte that is no trail byte of it, the pair so taken has no
// code, and its record says so.
inline std::uint64_t leads_of(std::uint64_t high)
{
    constexpr std::uint64_t even = 0x5555555555555555u;
    const std::uint64_t starts = high & ~(high << 1);
    return high & ((high + (starts & even)) ^ even);
}

// A kernel that converts whole windows of codes and ASCII from p on while
// they start at `last` or before, stopping at one with a unit that is no
// code; returns where it stopped, `out` moved on by what it wrote. A path
// without one has `windows` nullptr and takes every chunk by its masks.
using windows_kernel = const unsigned char* (*)(const unsigned char* p, const unsigned char* last, unsigned char*& out);

}  // namespace cp949

// What a kernel header gives where the build lacks its path (another
// processor family, or CP949_NO_SIMD): a path that no processor has, so
// that the list of paths is the same in every build. Its chunk loop is the
// portable one, never taken.
#define CP949_PATH_NOT_BUILT(name)                                                                                     \
    namespace cp949::name {                                                                                            \
    inline constexpr bool built_in = false;                                                                            \
    inline bool processor_has()                                                                                        \
    {                                                                                                                  \
        return false;                                                                                                  \
    }                                                                                                                  \
    using portable::high_bytes;                                                                                        \
    using portable::lead_bytes;                                                                                        \
    inline constexpr windows_kernel windows = nullptr;                                                                 \
    inline constexpr int window_reach = 0;                                                                             \
    }
