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

}  // namespace cp949::sse2

#endif
