// SPDX-License-Identifier: MIT
// The avx2 path's encoding kernel: a window's masks by two 32-byte loads
// and compares, its sequences written one at a time (kernel.h). Compiled
// for AVX2 whatever the build's flags, and run only where the processor
// has it.
#pragma once

#include "core/encode_paths/kernel.h"
#include "core/paths/instruction_sets.h"

#ifndef CP949_X86_64_KERNELS
namespace cp949::avx2 {
// Without the x86-64 kernels this path has null kernel and counters; only the lead range still
// names the Hangul leads.
inline constexpr encode_kernel encode_windows = nullptr;
inline constexpr lead_range encode_leads = hangul_leads;
inline constexpr line_counter encode_count_lines = nullptr;
inline constexpr lf_counter encode_count_lf = nullptr;
}  // namespace cp949::avx2
#else

#include <immintrin.h>

namespace cp949::avx2 {

// Bit i set where byte i of the 64 is set in the two compares.
CP949_TARGET_AVX2 inline std::uint64_t bits_of(__m256i a, __m256i b)
{
    // movemask returns an int, so it is cast to 32 bits unsigned before widening; widened
    // directly, a set bit 31 would sign-extend and fill the upper half that b's bits take.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

CP949_TARGET_AVX2 inline encode_masks encode_ascii_masks(const unsigned char* p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i lf = _mm256_set1_epi8('\n');
    encode_masks m{};
    // The top bit of each byte marks every byte of 0x80 or above, the bytes of any non-ASCII
    // character.
    m.high = bits_of(a, b);
    m.lf = bits_of(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf));
    return m;
}

CP949_TARGET_AVX2 inline void encode_sequence_masks(const unsigned char* p, encode_masks& m)
{
    // With the top bit flipped, bytes compare as signed: 0x80-0xBF become
    // 0-63, 0xEA-0xED 106-109.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i lead[2], cont[2];
    for (int k = 0; k < 2; ++k) {
        const __m256i s = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k)), flip);
        lead[k] =
            _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_set1_epi8(105)), _mm256_cmpgt_epi8(_mm256_set1_epi8(110), s));
        // Flipped, 0x80-0xBF fall in 0-63 and pass both compares; 0xC0 becomes 64 and fails the
        // second, e.g. byte 0xAC becomes 44, set.
        cont[k] =
            _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_set1_epi8(-1)), _mm256_cmpgt_epi8(_mm256_set1_epi8(64), s));
    }
    m.lead = bits_of(lead[0], lead[1]);
    m.cont = bits_of(cont[0], cont[1]);
}

CP949_LOOP_avx2 inline void encode_windows_avx2(encode_span& s)
{
    // The window loop itself is kernel.h's, fed this path's two mask functions.
    walk_windows<encode_ascii_masks, encode_sequence_masks, true>(s);
}
// These are what encode() takes for the avx2 path.
inline constexpr encode_kernel encode_windows = encode_windows_avx2;
inline constexpr lead_range encode_leads = hangul_leads;

CP949_TARGET_AVX2 inline std::size_t lf_count(const unsigned char* p, std::size_t windows)
{
    const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
    std::size_t total = 0;
    while (windows != 0) {
        // Each byte counter gains at most one per window, so the counters are summed every
        // lane_windows windows at most.
        const std::size_t w = std::min(windows, lane_windows);
        // Counting windows in a and b, two loads each, p moves 64 bytes a window.
        __m256i a = zero, b = zero;  // a compare's true is -1: subtracted, it adds 1
        for (std::size_t k = 0; k != w; ++k, p += 64) {
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), lf));
        }
        // sad against zero adds each 8 counter bytes into a 64-bit lane; the four lanes are then
        // folded to two and to one.
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        total += static_cast<std::size_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
        windows -= w;
    }
    return total;
}

CP949_TARGET_AVX2 inline std::uint64_t lf_bits(const unsigned char* p)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    // One bit for each LF among the 64 bytes at p.
    return bits_of(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf),
                   _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), lf));
}

// As signed bytes, the continuation bytes 0x80-0xBF are -128 to -65.
CP949_TARGET_AVX2 inline std::uint64_t char_bits(const unsigned char* p)
{
    const __m256i last_cont = _mm256_set1_epi8(-65);
    // Greater than -65 are ASCII (0 to 127) and the lead bytes 0xC0-0xFF (-64 to -1), so each set
    // bit starts one character: "é" (C3 A9) sets one.
    return bits_of(_mm256_cmpgt_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), last_cont),
                   _mm256_cmpgt_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), last_cont));
}

CP949_LOOP_avx2 inline void count_lines_avx2(const unsigned char* p, std::size_t n, std::uint64_t& lines,
                                             std::int64_t& column)
{
    // lines and column move on as in encode_state, by the LF counts and character-start bits
    // above.
    count_lines_by<lf_count, lf_bits, char_bits, true>(p, n, lines, column);
}
inline constexpr line_counter encode_count_lines = count_lines_avx2;

CP949_LOOP_avx2 inline std::size_t count_lf_avx2(const unsigned char* p, std::size_t n)
{
    // Only the LF count, by the same windowed counting.
    return count_lf_by<lf_count>(p, n);
}
inline constexpr lf_counter encode_count_lf = count_lf_avx2;

}  // namespace cp949::avx2

#endif
