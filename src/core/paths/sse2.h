// SPDX-License-Identifier: MIT
// The sse2 path: the two masks of a 64-byte chunk with SSE2, four 16-byte
// loads each, the same bits as portable.h; and the lowest set bit by bsf on
// x86-64. Built where instruction_sets.h finds SSE2.
#pragma once

#include "core/paths/chunk_units.h"
#include "core/paths/portable.h"

#define CP949_LOOP_sse2

#ifndef CP949_SSE2
CP949_PATH_NOT_BUILT(sse2)
#else

#include <emmintrin.h>

#include <cstdint>

namespace cp949::sse2 {

inline constexpr bool built_in = true;
inline bool processor_has()
{
    return true;  // the build's baseline
}
inline constexpr windows_kernel windows = nullptr;
inline constexpr int window_reach = 0;

#ifdef __x86_64__
// The place of the lowest set bit of m, which is not 0: one bsf. For
// countr_zero g++ adds a sign extension and a guard against a false
// dependency, two instructions more for each code. (32-bit x86 has SSE2
// too, but no 64-bit bsf.)
inline std::uint64_t lowest_bit(std::uint64_t m)
{
    std::uint64_t place;
    // "r", not "rm": given the choice, clang puts m in memory, and each mask
    // then goes through the stack.
    asm("bsf %1, %0" : "=r"(place) : "r"(m) : "cc");
    return place;
}
#endif

// Bit i set where byte p[i] is 0x80 or above: the top bits of four loads.
inline std::uint64_t high_bytes(const unsigned char* p)
{
    auto sixteen = [p](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)));
    };
    return sixteen(0) | sixteen(1) << 16 | sixteen(2) << 32 | sixteen(3) << 48;
}

// Bit i set where byte p[i] starts a pair: 0x81-0xFD but 0xC9, or 0xC9 and
// 0xFE before a byte 0xA1-0xFE (the user-defined area).
inline std::uint64_t lead_bytes(const unsigned char* p)
{
    auto sixteen = [p](int k) {
        // With the top bit flipped, bytes compare as signed: 0x81-0xFD
        // become 1-125, 0xA1-0xFE 33-126.
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        const __m128i s = _mm_xor_si128(v, flip);
        const __m128i in_range =
            _mm_and_si128(_mm_cmpgt_epi8(s, _mm_setzero_si128()), _mm_cmplt_epi8(s, _mm_set1_epi8(126)));
        const __m128i c9 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC9)));
        const __m128i fe = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFE)));
        const __m128i n = _mm_xor_si128(next, flip);
        const __m128i user_trail =
            _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(32)), _mm_cmplt_epi8(n, _mm_set1_epi8(127)));
        const __m128i user_pair = _mm_and_si128(_mm_or_si128(c9, fe), user_trail);
        const __m128i lead = _mm_or_si128(_mm_andnot_si128(c9, in_range), user_pair);
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(lead)));
    };
    return sixteen(0) | sixteen(1) << 16 | sixteen(2) << 32 | sixteen(3) << 48;
}

}  // namespace cp949::sse2

#endif
