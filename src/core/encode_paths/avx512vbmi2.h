// SPDX-License-Identifier: MIT
// The avx512vbmi2 path's encoding kernel: a window's 64 bytes in one
// register, its 3-byte sequences all at once; it takes not only the Hangul
// syllables but every character of U+1000-U+FFFF with a code (Hanja,
// symbols), and stops at the first without; a lone character of two bytes
// with a code where it stops is written from the table, and it goes on
// after it. The sequences' bytes are packed (vpcompressb) and spread into
// 32-bit lanes, a sequence a lane (vpermb).
// Where all of up to 16 are syllables, as in most windows of Korean, their
// codes are gathered from hangul_codes (2 bytes, lead byte first, in the
// low half of each lane); otherwise each code point's block comes from
// cp949_block_of_high by two byte permutes (vpermi2b) and its code from
// cp949_code_blocks by a gather. Narrowed to 16 bits and expanded
// (vpexpandb) into the places of each sequence's first two bytes, the codes
// leave its third to be dropped with the window's other bytes by one
// compress and one 64-byte store. Compiled for those instructions whatever
// the build's flags, and run only where the processor has them.
#pragma once

#include "core/encode_paths/kernel.h"
#include "core/paths/instruction_sets.h"

#ifndef CP949_X86_64_KERNELS
namespace cp949::avx512vbmi2 {
inline constexpr encode_kernel encode_windows = nullptr;
inline constexpr lead_range encode_leads = hangul_leads;
inline constexpr line_counter encode_count_lines = nullptr;
inline constexpr lf_counter encode_count_lf = nullptr;
}  // namespace cp949::avx512vbmi2
#else

#include <immintrin.h>

// g++ 12 takes the undefined vectors that AVX-512 intrinsics pass through
// for lanes they do not mask for uninitialized values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace cp949::avx512vbmi2 {

// Where lane i of the packed sequences takes its three bytes: sequence i
// (first), or 16 + i (second); the fourth byte is zeroed.
inline constexpr auto sequence_lanes = [] {
    struct {
        alignas(64) unsigned char first[64];
        alignas(64) unsigned char second[64];
    } t{};
    for (unsigned i = 0; i < 64; ++i) {
        t.first[i] = static_cast<unsigned char>(i % 4 == 3 ? 0 : 3 * (i / 4) + i % 4);
        t.second[i] =
            static_cast<unsigned char>(i % 4 == 3 || 48 + 3 * (i / 4) + i % 4 > 63 ? 0 : 48 + 3 * (i / 4) + i % 4);
    }
    return t;
}();

// cp949_block_of_high in four registers, for two byte permutes of 128
// entries each.
struct block_table {
    __m512i quarter[4];
};

CP949_TARGET_AVX512VBMI2 inline block_table load_block_table()
{
    block_table t;
    for (int k = 0; k < 4; ++k)
        t.quarter[k] = _mm512_loadu_si512(cp949_block_of_high + 64 * k);
    return t;
}

// The codes of the characters in the lanes `lanes` of `seq` (each lane's
// three UTF-8 bytes, first in the low byte, led by 0xE1-0xEF: U+1000-U+FFFF),
// lead byte first; `lanes` loses the first lane whose character has no code
// and every one after it.
CP949_TARGET_AVX512VBMI2 inline __m256i codes_of(__m512i seq, __mmask16& lanes, const block_table& blocks)
{
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i cp =
        _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(seq, _mm512_set1_epi32(0x0F)), 12),
                                        _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(seq, 8), low6), 6)),
                        _mm512_and_si512(_mm512_srli_epi32(seq, 16), low6));
    // All Hangul syllables, as in most windows of Korean: one gather from
    // their dense table, which stays in the first level of the cache.
    const __m512i syllable = _mm512_sub_epi32(cp, _mm512_set1_epi32(static_cast<int>(hangul_first)));
    if (_mm512_mask_cmplt_epu32_mask(lanes, syllable, _mm512_set1_epi32(static_cast<int>(hangul_count))) == lanes)
        return _mm512_cvtepi32_epi16(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, syllable, hangul_codes.data(), 2));
    // The block of each high byte (in the lane's low byte; the others are 0,
    // whose entries are dropped by the mask).
    const __m512i high = _mm512_srli_epi32(cp, 8);
    const __m512i first_half = _mm512_permutex2var_epi8(blocks.quarter[0], high, blocks.quarter[1]);
    const __m512i second_half = _mm512_permutex2var_epi8(blocks.quarter[2], high, blocks.quarter[3]);
    const __m512i block = _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(high), first_half, second_half),
                                           _mm512_set1_epi32(0xFF));
    // Each lane loads its code and the 2 bytes before it, and keeps the high
    // half: no load starts before the table, as block 0 (no code) is left out.
    const __mmask16 in_block = _mm512_mask_test_epi32_mask(lanes, block, block);
    const __m512i at =
        _mm512_sub_epi32(_mm512_add_epi32(_mm512_slli_epi32(block, 8), _mm512_and_si512(cp, _mm512_set1_epi32(0xFF))),
                         _mm512_set1_epi32(1));
    const __m512i pairs =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), in_block, at, &cp949_code_blocks[0][0], 2);
    const __m512i code = _mm512_srli_epi32(pairs, 16);  // lead * 256 + trail, 0 for none
    const __mmask16 coded = _mm512_mask_test_epi32_mask(lanes, code, code);
    if (coded != lanes)
        lanes = static_cast<__mmask16>(_bzhi_u32(lanes, static_cast<unsigned>(std::countr_one(coded))));
    // The lead byte first in memory.
    const __m512i lead_first = _mm512_or_si512(_mm512_srli_epi32(code, 8),
                                               _mm512_slli_epi32(_mm512_and_si512(code, _mm512_set1_epi32(0xFF)), 8));
    return _mm512_cvtepi32_epi16(lead_first);
}

// A character of two bytes with a code (Greek, Cyrillic, Latin-1 signs,
// one in some 40 of Hanja text) where the windows stopped: written from
// the table, so that they go on after it, unless another such lead byte
// follows (text of those scripts, which the per-unit steps take faster
// than a window each). There is room: the window wrote at most 64 of the
// 80 bytes it had. Out of the windows' loop, which it is seldom called from.
[[gnu::noinline]] inline bool two_byte_character(encode_span& s)
{
    auto two_byte_lead = [](unsigned char b) { return b >= 0xC2 && b <= 0xDF; };
    if (s.in_end - s.in < 3 || !two_byte_lead(s.in[0]) || (s.in[1] & 0xC0) != 0x80 || two_byte_lead(s.in[2]))
        return false;
    const unsigned code = code_of((s.in[0] & 0x1Fu) << 6 | (s.in[1] & 0x3Fu));
    if (code == 0)
        return false;
    s.out[0] = static_cast<unsigned char>(code >> 8);
    s.out[1] = static_cast<unsigned char>(code);
    s.in += 2;
    s.out += 2;
    return true;
}

CP949_LOOP_avx512vbmi2 inline void encode_windows_avx512vbmi2(encode_span& span)
{
    // A copy of its own, which the stores of the output (unsigned char) cannot
    // alias, so that it stays in registers.
    encode_span s = span;
    const __m512i first_lanes = _mm512_load_si512(sequence_lanes.first);
    const __m512i second_lanes = _mm512_load_si512(sequence_lanes.second);
    const block_table blocks = load_block_table();
    // It reads no byte past the span: the last window, shorter, is loaded
    // masked, its bytes past the end 0, after which a sequence cut by the
    // end is no whole sequence and stops the window.
    while (s.in != s.in_end && static_cast<std::size_t>(s.out_end - s.out) >= encode_out_reach) {
        prefetch_ahead(s.in);
        const auto n = static_cast<unsigned>(std::min<std::size_t>(64, static_cast<std::size_t>(s.in_end - s.in)));
        const __m512i bytes = n == 64 ? _mm512_loadu_si512(s.in) : _mm512_maskz_loadu_epi8(below(n), s.in);
        encode_masks m{};
        m.high = _mm512_movepi8_mask(bytes);
        m.lf = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
        if (m.high == 0 && n == 64) {
            _mm512_storeu_si512(s.out, bytes);
            s.lines += static_cast<unsigned>(std::popcount(m.lf));
            s.in += 64;
            s.out += 64;
            continue;
        }
        m.lead = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(static_cast<char>(0xE1))),
                                        _mm512_set1_epi8(14));
        m.cont = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(static_cast<char>(0x80))),
                                        _mm512_set1_epi8(0x3F));
        bool stopped = false;
        unsigned k;
        if (n == 64 && unclean(m) == 0) [[likely]] {
            // A whole window that nothing stops: it ends before a sequence
            // that it cuts, found from its last two bytes by scalar loads, so
            // that the next window's start waits for none of this one's masks.
            auto lead = [](unsigned char b) { return static_cast<unsigned char>(b - 0xE1) <= 14; };
            k = lead(s.in[62]) ? 62 : lead(s.in[63]) ? 63 : 64;
        } else {
            k = std::min(clean_prefix(m, stopped), n);
        }
        std::uint64_t leads = m.lead & below(k);
        const auto count = static_cast<unsigned>(std::popcount(leads));
        __m512i codes = _mm512_setzero_si512();
        if (count != 0) {
            const __m512i packed = _mm512_maskz_compress_epi8(leads | leads << 1 | leads << 2, bytes);
            auto lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count));
            const __m256i low =
                codes_of(_mm512_maskz_permutexvar_epi8(0x7777777777777777, first_lanes, packed), lanes, blocks);
            unsigned syllables = static_cast<unsigned>(std::popcount(static_cast<unsigned>(lanes)));
            codes = _mm512_castsi256_si512(low);
            if (count > 16 && syllables == 16) {
                auto more = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count - 16));
                const __m256i high =
                    codes_of(_mm512_maskz_permutexvar_epi8(0x7777777777777777, second_lanes, packed), more, blocks);
                syllables += static_cast<unsigned>(std::popcount(static_cast<unsigned>(more)));
                codes = _mm512_inserti64x4(codes, high, 1);
            }
            if (syllables != count) {
                // The window ends before the first sequence that is no syllable.
                k = static_cast<unsigned>(std::countr_zero(_pdep_u64(std::uint64_t{1} << syllables, leads)));
                leads &= below(k);
                stopped = true;
            }
        }
        const __m512i slots = _mm512_mask_expand_epi8(bytes, leads | leads << 1, codes);
        const std::uint64_t keep = below(k) & ~(leads << 2);
        _mm512_storeu_si512(s.out, _mm512_maskz_compress_epi8(keep, slots));
        s.lines += static_cast<unsigned>(std::popcount(m.lf & below(k)));
        s.in += k;
        s.out += std::popcount(keep);
        if (stopped) {
            if (two_byte_character(s))
                continue;
            break;
        }
    }
    span = s;
}
inline constexpr encode_kernel encode_windows = encode_windows_avx512vbmi2;
inline constexpr lead_range encode_leads{0xE1, 0xEF};  // U+1000-U+FFFF

CP949_TARGET_AVX512VBMI2 inline std::size_t lf_count(const unsigned char* p, std::size_t windows)
{
    const __m512i lf = _mm512_set1_epi8('\n'), one = _mm512_set1_epi8(1), zero = _mm512_setzero_si512();
    std::size_t total = 0;
    while (windows != 0) {
        const std::size_t w = std::min(windows, lane_windows);
        // Two sets of lanes, so that the windows' additions overlap.
        __m512i a = zero, b = zero;
        std::size_t k = 1;
        for (; k < w; k += 2, p += 128) {
            a = _mm512_mask_add_epi8(a, _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), lf), a, one);
            b = _mm512_mask_add_epi8(b, _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 64), lf), b, one);
        }
        if (k == w) {
            a = _mm512_mask_add_epi8(a, _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), lf), a, one);
            p += 64;
        }
        total += static_cast<std::size_t>(
            _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_sad_epu8(a, zero), _mm512_sad_epu8(b, zero))));
        windows -= w;
    }
    return total;
}

CP949_TARGET_AVX512VBMI2 inline std::uint64_t lf_bits(const unsigned char* p)
{
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8('\n'));
}

// As signed bytes, the continuation bytes 0x80-0xBF are -128 to -65.
CP949_TARGET_AVX512VBMI2 inline std::uint64_t char_bits(const unsigned char* p)
{
    return _mm512_cmpgt_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(-65));
}

CP949_LOOP_avx512vbmi2 inline void count_lines_avx512vbmi2(const unsigned char* p, std::size_t n, std::uint64_t& lines,
                                                           std::int64_t& column)
{
    count_lines_by<lf_count, lf_bits, char_bits, true>(p, n, lines, column);
}
inline constexpr line_counter encode_count_lines = count_lines_avx512vbmi2;

CP949_LOOP_avx512vbmi2 inline std::size_t count_lf_avx512vbmi2(const unsigned char* p, std::size_t n)
{
    return count_lf_by<lf_count>(p, n);
}
inline constexpr lf_counter encode_count_lf = count_lf_avx512vbmi2;

}  // namespace cp949::avx512vbmi2

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
