// SPDX-License-Identifier: MIT
// The portable path: the two masks of a 64-byte chunk, in plain C++ for any
// processor. Bit i of a mask stands for byte p[i]; both read p[0] to p[64].
// And the lowest set bit of a mask.
#pragma once

#include "core/cp949_tables.h"
#include "core/paths/chunk_units.h"

#include <bit>
#include <cstdint>
#include <cstring>

#define CP949_LOOP_portable

namespace cp949::portable {

inline constexpr bool built_in = true;
inline bool processor_has()
{
    return true;
}
inline constexpr windows_kernel windows = nullptr;
inline constexpr int window_reach = 0;

// Bit i set where byte p[i] is 0x80 or above.
inline std::uint64_t high_bytes(const unsigned char* p)
{
    std::uint64_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * k, 8);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        // The top bit of each byte down to bit 0 of it, then all eight
        // gathered into the top byte by one multiplication.
        const std::uint64_t tops = (w >> 7) & 0x0101010101010101u;
        mask |= (tops * 0x0102040810204080u >> 56) << (8 * k);
    }
    return mask;
}

// Bit i set where byte p[i] starts a pair: a lead byte, or a byte of the
// user-defined area before its trail byte.
inline std::uint64_t lead_bytes(const unsigned char* p)
{
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 64; ++i)
        mask |= static_cast<std::uint64_t>(starts_pair(p[i], p[i + 1])) << i;
    return mask;
}

// The place of the lowest set bit of m, which is not 0.
inline std::uint64_t lowest_bit(std::uint64_t m)
{
    return static_cast<unsigned>(std::countr_zero(m));
}

}  // namespace cp949::portable
