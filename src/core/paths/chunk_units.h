// SPDX-License-Identifier: MIT
// Which bytes of a 64-byte chunk start a unit, from its mask of high bytes,
// for every path alike: each path only moves the bytes that this decides.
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

}  // namespace cp949
