// SPDX-License-Identifier: MIT
// The neon path: the two masks of a 64-byte chunk with NEON, four 16-byte
// loads each, the same bits as portable.h. NEON is part of every 64-bit ARM
// processor, so the build has it there and asks nothing at run time.
#pragma once

#include "core/paths/chunk_units.h"
#include "core/paths/portable.h"

#define CP949_LOOP_neon

#ifndef CP949_NEON
CP949_PATH_NOT_BUILT(neon)
#else

#include <arm_neon.h>

#include <cstdint>

namespace cp949::neon {

inline constexpr bool built_in = true;
inline bool processor_has()
{
    return true;
}
inline constexpr windows_kernel windows = nullptr;
inline constexpr int window_reach = 0;

// Bit i set where byte i of the 64 is set in the four masks of 16 bytes
// (0xFF or 0): each byte keeps its bit of the eight, and three rounds of
// pairwise adds gather a byte of bits for each 8 bytes.
inline std::uint64_t bits_of(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3)
{
    const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t a = vpaddq_u8(vandq_u8(m0, bit), vandq_u8(m1, bit));
    const uint8x16_t b = vpaddq_u8(vandq_u8(m2, bit), vandq_u8(m3, bit));
    const uint8x16_t ab = vpaddq_u8(a, b);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(ab, ab)), 0);
}

// Bit i set where byte p[i] is 0x80 or above.
inline std::uint64_t high_bytes(const unsigned char* p)
{
    auto high = [p](int k) { return vcgeq_u8(vld1q_u8(p + 16 * k), vdupq_n_u8(0x80)); };
    return bits_of(high(0), high(1), high(2), high(3));
}

// Bit i set where byte p[i] starts a pair: 0x81-0xFD but 0xC9, or 0xC9 and
// 0xFE before a byte 0xA1-0xFE (the user-defined area).
inline std::uint64_t lead_bytes(const unsigned char* p)
{
    auto leads = [p](int k) {
        const uint8x16_t v = vld1q_u8(p + 16 * k);
        const uint8x16_t next = vld1q_u8(p + 16 * k + 1);
        const uint8x16_t in_range = vandq_u8(vcgeq_u8(v, vdupq_n_u8(0x81)), vcleq_u8(v, vdupq_n_u8(0xFD)));
        const uint8x16_t c9 = vceqq_u8(v, vdupq_n_u8(0xC9));
        const uint8x16_t fe = vceqq_u8(v, vdupq_n_u8(0xFE));
        const uint8x16_t user_trail = vandq_u8(vcgeq_u8(next, vdupq_n_u8(0xA1)), vcleq_u8(next, vdupq_n_u8(0xFE)));
        return vorrq_u8(vbicq_u8(in_range, c9), vandq_u8(vorrq_u8(c9, fe), user_trail));
    };
    return bits_of(leads(0), leads(1), leads(2), leads(3));
}

}  // namespace cp949::neon

#endif
