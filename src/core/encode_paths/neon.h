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
        lead[k] = vcleq_u8(vsubq_u8(v, vdupq_n_u8(0xEA)), vdupq_n_u8(3));
        cont[k] = vcleq_u8(vsubq_u8(v, vdupq_n_u8(0x80)), vdupq_n_u8(0x3F));
    }
    m.lead = bits_of(lead[0], lead[1], lead[2], lead[3]);
    m.cont = bits_of(cont[0], cont[1], cont[2], cont[3]);
}

inline void encode_windows_neon(encode_span& s)
{
    walk_windows<encode_ascii_masks, encode_sequence_masks, true>(s);
}
inline constexpr encode_kernel encode_windows = encode_windows_neon;
inline constexpr lead_range encode_leads = hangul_leads;

}  // namespace cp949::neon

#endif
