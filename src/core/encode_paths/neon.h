// SPDX-License-Identifier: MIT
// The neon path's encoding kernel: a window's masks by four 16-byte loads
// and compares, its sequences written one at a time (kernel.h).
#pragma once

#include "core/encode_paths/kernel.h"
#include "core/paths/instruction_sets.h"

#ifndef CP949_NEON
namespace cp949::neon {
inline constexpr encode_kernel encode_windows = nullptr;
inline constexpr lead_range encode_leads = hangul_leads;
inline constexpr line_counter encode_count_lines = nullptr;
inline constexpr lf_counter encode_count_lf = nullptr;
}  // namespace cp949::neon
#else

#include <arm_neon.h>

namespace cp949::neon {

inline encode_masks encode_ascii_masks(const unsigned char* p)
{
    uint8x16_t v[4];
    for (int k = 0; k < 4; ++k)
        v[k] = vld1q_u8(p + 16 * k);
    const uint8x16_t lf = vdupq_n_u8('\n');
    encode_masks m{};
    // No high byte: the largest of the 64 below 0x80, without the masks.
    if (vmaxvq_u8(vmaxq_u8(vmaxq_u8(v[0], v[1]), vmaxq_u8(v[2], v[3]))) < 0x80) {
        m.high = 0;
    } else {
        const uint8x16_t top = vdupq_n_u8(0x80);
        m.high = bits_of(vcgeq_u8(v[0], top), vcgeq_u8(v[1], top), vcgeq_u8(v[2], top), vcgeq_u8(v[3], top));
    }
    m.lf = bits_of(vceqq_u8(v[0], lf), vceqq_u8(v[1], lf), vceqq_u8(v[2], lf), vceqq_u8(v[3], lf));
    return m;
}

inline void encode_sequence_masks(const unsigned char* p, encode_masks& m)
{
    uint8x16_t lead[4], cont[4];
    for (int k = 0; k < 4; ++k) {
        const uint8x16_t v = vld1q_u8(p + 16 * k);
        // vsubq_u8 wraps modulo 256, so one unsigned compare tests a range: v - 0xEA is at most 3
        // only for 0xEA-0xED, while 0xE9 wraps to 0xFF and fails.
        lead[k] = vcleq_u8(vsubq_u8(v, vdupq_n_u8(0xEA)), vdupq_n_u8(3));
        // Likewise v - 0x80 is at most 0x3F only for 0x80-0xBF; an ASCII byte wraps to 0x80 or
        // above and fails.
        cont[k] = vcleq_u8(vsubq_u8(v, vdupq_n_u8(0x80)), vdupq_n_u8(0x3F));
    }
    m.lead = bits_of(lead[0], lead[1], lead[2], lead[3]);
    m.cont = bits_of(cont[0], cont[1], cont[2], cont[3]);
}

inline void encode_windows_neon(encode_span& s)
{
    // The neon path counts bits by std::popcount (Popcnt true), where sse2 adds them in ever wider
    // fields.
    walk_windows<encode_ascii_masks, encode_sequence_masks, true>(s);
}
inline constexpr encode_kernel encode_windows = encode_windows_neon;
inline constexpr lead_range encode_leads = hangul_leads;

inline std::size_t lf_count(const unsigned char* p, std::size_t windows)
{
    std::size_t total = 0;
    while (windows != 0) {
        // Each byte lane gains at most 1 a window, so 255 windows fill it to 255 at most; one more
        // could wrap it to 0 and lose the count.
        const std::size_t w = std::min(windows, lane_windows);
        uint8x16_t acc[4] = {vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)};
        for (std::size_t k = 0; k != w; ++k, p += 64)
            for (int q = 0; q < 4; ++q)
                acc[q] = vsubq_u8(acc[q], vceqq_u8(vld1q_u8(p + 16 * q), vdupq_n_u8('\n')));  // true is 0xFF
        for (int q = 0; q < 4; ++q)
            total += vaddlvq_u8(acc[q]);
        windows -= w;
    }
    return total;
}

inline std::uint64_t lf_bits(const unsigned char* p)
{
    uint8x16_t c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = vceqq_u8(vld1q_u8(p + 16 * k), vdupq_n_u8('\n'));
    return bits_of(c[0], c[1], c[2], c[3]);
}

// As signed bytes, the continuation bytes 0x80-0xBF are -128 to -65.
inline std::uint64_t char_bits(const unsigned char* p)
{
    uint8x16_t c[4];
    // vcgtq_s8 against -65 sets a lane for ASCII (0 to 127) and for 0xC0-0xFF (-64 to -1), the
    // bytes that start a character.
    for (int k = 0; k < 4; ++k)
        c[k] = vcgtq_s8(vreinterpretq_s8_u8(vld1q_u8(p + 16 * k)), vdupq_n_s8(-65));
    return bits_of(c[0], c[1], c[2], c[3]);
}

inline void count_lines_neon(const unsigned char* p, std::size_t n, std::uint64_t& lines, std::int64_t& column)
{
    count_lines_by<lf_count, lf_bits, char_bits, true>(p, n, lines, column);
}
inline constexpr line_counter encode_count_lines = count_lines_neon;

CP949_LOOP_neon inline std::size_t count_lf_neon(const unsigned char* p, std::size_t n)
{
    // count_lf_by hands lf_count only the whole 64-byte windows and counts the bytes after them
    // one at a time, so lf_count never reads past n.
    return count_lf_by<lf_count>(p, n);
}
inline constexpr lf_counter encode_count_lf = count_lf_neon;

}  // namespace cp949::neon

#endif
