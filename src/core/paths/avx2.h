// SPDX-License-Identifier: MIT
// The avx2 path: the two masks of a 64-byte chunk with AVX2, two 32-byte
// loads each, the same bits as portable.h. Compiled for AVX2 whatever the
// build's flags, and run only where the processor has it.
#pragma once

#include "core/paths/chunk_units.h"
#include "core/paths/portable.h"

#ifndef CP949_X86_64_KERNELS
#define CP949_LOOP_avx2
CP949_PATH_NOT_BUILT(avx2)
#else

#include <immintrin.h>

#include <cstdint>

// What the AVX2 path's functions are compiled for: AVX2, and BMI1, BMI2 and
// POPCNT for the loop over the masks (processor_has asks for each).
#define CP949_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
// Its chunk loop, compiled whole for them.
#define CP949_LOOP_avx2 CP949_TARGET_AVX2 __attribute__((flatten))

namespace cp949::avx2 {

inline constexpr bool built_in = true;

// libgcc and compiler-rt count AVX and AVX-512 in only where the system
// saves their registers (XGETBV).
inline bool processor_has()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt");
}

inline constexpr windows_kernel windows = nullptr;
inline constexpr int window_reach = 0;

// Clears the upper halves of the vector registers. The path's loop calls
// code of every path, compiled for SSE2 (chunk_with_errors); run with those
// halves in use, each SSE instruction waits to merge them, which made the
// loop on random bytes four times slower. g++ puts no vzeroupper before
// those calls itself, as the masks are inlined into the loop.
CP949_TARGET_AVX2 inline void clean_upper()
{
    _mm256_zeroupper();
}

// Bit i set where byte p[i] is 0x80 or above: the top bits of two loads.
CP949_TARGET_AVX2 inline std::uint64_t high_bytes(const unsigned char* p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
    clean_upper();
    return mask;
}

// lead_bytes for the 32 bytes at p: as in chunk_masks_sse2.h, the bytes
// compared as signed with their top bit flipped.
CP949_TARGET_AVX2 inline std::uint32_t lead_bytes_32(const unsigned char* p)
{
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i s = _mm256_xor_si256(v, flip);
    const __m256i in_range =
        _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_setzero_si256()), _mm256_cmpgt_epi8(_mm256_set1_epi8(126), s));
    const __m256i c9 = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xC9)));
    const __m256i fe = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xFE)));
    const __m256i n = _mm256_xor_si256(next, flip);
    const __m256i user_trail =
        _mm256_and_si256(_mm256_cmpgt_epi8(n, _mm256_set1_epi8(32)), _mm256_cmpgt_epi8(_mm256_set1_epi8(127), n));
    const __m256i user_pair = _mm256_and_si256(_mm256_or_si256(c9, fe), user_trail);
    const __m256i lead = _mm256_or_si256(_mm256_andnot_si256(c9, in_range), user_pair);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lead));
}

// Bit i set where byte p[i] starts a pair.
CP949_TARGET_AVX2 inline std::uint64_t lead_bytes(const unsigned char* p)
{
    const std::uint64_t mask = lead_bytes_32(p) | static_cast<std::uint64_t>(lead_bytes_32(p + 32)) << 32;
    clean_upper();
    return mask;
}

}  // namespace cp949::avx2

#endif
