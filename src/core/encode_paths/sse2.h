// SPDX-License-Identifier: MIT
// The sse2 path's encoding kernel: a window's masks by four 16-byte loads
// and compares, its sequences written one at a time (kernel.h).
#pragma once

#include "core/encode_paths/kernel.h"
#include "core/paths/instruction_sets.h"

#ifndef CP949_SSE2
namespace cp949::sse2 {
inline constexpr encode_kernel encode_windows = nullptr;
inline constexpr lead_range encode_leads = hangul_leads;
inline constexpr line_counter encode_count_lines = nullptr;
inline constexpr lf_counter encode_count_lf = nullptr;
}  // namespace cp949::sse2
#else

#include <emmintrin.h>

namespace cp949::sse2 {

// Bit i set where byte i of the 64 is set in the four compares.
inline std::uint64_t bits_of(__m128i a, __m128i b, __m128i c, __m128i d)
{
    auto bits = [](__m128i v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v))); };
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

inline encode_masks encode_ascii_masks(const unsigned char* p)
{
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i lf = _mm_set1_epi8('\n');
    encode_masks m{};
    m.high = bits_of(v[0], v[1], v[2], v[3]);
    m.lf =
        bits_of(_mm_cmpeq_epi8(v[0], lf), _mm_cmpeq_epi8(v[1], lf), _mm_cmpeq_epi8(v[2], lf), _mm_cmpeq_epi8(v[3], lf));
    return m;
}

inline void encode_sequence_masks(const unsigned char* p, encode_masks& m)
{
    // With the top bit flipped, bytes compare as signed: 0x80-0xBF become
    // 0-63, 0xEA-0xED 106-109.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i lead[4], cont[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), flip);
        lead[k] = _mm_and_si128(_mm_cmpgt_epi8(s, _mm_set1_epi8(105)), _mm_cmplt_epi8(s, _mm_set1_epi8(110)));
        cont[k] = _mm_and_si128(_mm_cmpgt_epi8(s, _mm_set1_epi8(-1)), _mm_cmplt_epi8(s, _mm_set1_epi8(64)));
    }
    m.lead = bits_of(lead[0], lead[1], lead[2], lead[3]);
    m.cont = bits_of(cont[0], cont[1], cont[2], cont[3]);
}

inline void encode_windows_sse2(encode_span& s)
{
    walk_windows<encode_ascii_masks, encode_sequence_masks, false>(s);
}
inline constexpr encode_kernel encode_windows = encode_windows_sse2;
inline constexpr lead_range encode_leads = hangul_leads;

// Bit i set where byte i of the 64 at p compares equal to `to` (equal) or
// greater (not equal), as signed bytes.
template <bool Equal>
inline std::uint64_t compare_bits(const unsigned char* p, char to)
{
    __m128i c[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        c[k] = Equal ? _mm_cmpeq_epi8(v, _mm_set1_epi8(to)) : _mm_cmpgt_epi8(v, _mm_set1_epi8(to));
    }
    return bits_of(c[0], c[1], c[2], c[3]);
}

inline std::size_t lf_count(const unsigned char* p, std::size_t windows)
{
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    std::size_t total = 0;
    while (windows != 0) {
        const std::size_t w = std::min(windows, lane_windows);
        __m128i acc[4] = {zero, zero, zero, zero};  // a compare's true is -1: subtracted, it adds 1
        for (std::size_t k = 0; k != w; ++k, p += 64)
            for (int q = 0; q < 4; ++q)
                acc[q] = _mm_sub_epi8(
                    acc[q], _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), lf));
        __m128i sums = zero;
        for (int q = 0; q < 4; ++q)
            sums = _mm_add_epi64(sums, _mm_sad_epu8(acc[q], zero));
        total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        windows -= w;
    }
    return total;
}

inline std::uint64_t lf_bits(const unsigned char* p)
{
    return compare_bits<true>(p, '\n');
}

// As signed bytes, the continuation bytes 0x80-0xBF are -128 to -65.
inline std::uint64_t char_bits(const unsigned char* p)
{
    return compare_bits<false>(p, -65);
}

inline void count_lines_sse2(const unsigned char* p, std::size_t n, std::uint64_t& lines, std::int64_t& column)
{
    count_lines_by<lf_count, lf_bits, char_bits, false>(p, n, lines, column);
}
inline constexpr line_counter encode_count_lines = count_lines_sse2;

CP949_LOOP_sse2 inline std::size_t count_lf_sse2(const unsigned char* p, std::size_t n)
{
    return count_lf_by<lf_count>(p, n);
}
inline constexpr lf_counter encode_count_lf = count_lf_sse2;

}  // namespace cp949::sse2

#endif
