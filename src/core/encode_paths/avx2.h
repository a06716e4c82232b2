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
inline constexpr encode_kernel encode_windows = nullptr;
inline constexpr lead_range encode_leads = hangul_leads;
}  // namespace cp949::avx2
#else

#include <immintrin.h>

namespace cp949::avx2 {

// Bit i set where byte i of the 64 is set in the two compares.
CP949_TARGET_AVX2 inline std::uint64_t bits_of(__m256i a, __m256i b)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

CP949_TARGET_AVX2 inline encode_masks encode_ascii_masks(const unsigned char* p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i lf = _mm256_set1_epi8('\n');
    encode_masks m{};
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
        cont[k] =
            _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_set1_epi8(-1)), _mm256_cmpgt_epi8(_mm256_set1_epi8(64), s));
    }
    m.lead = bits_of(lead[0], lead[1]);
    m.cont = bits_of(cont[0], cont[1]);
}

CP949_LOOP_avx2 inline void encode_windows_avx2(encode_span& s)
{
    walk_windows<encode_ascii_masks, encode_sequence_masks, true>(s);
}
inline constexpr encode_kernel encode_windows = encode_windows_avx2;
inline constexpr lead_range encode_leads = hangul_leads;

}  // namespace cp949::avx2

#endif
