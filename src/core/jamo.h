// SPDX-License-Identifier: MIT
// The conjoining jamo that the encoders compose into precomposed syllables:
// L (choseong), V (jungseong), T (jongseong), and the syllable of L V (T)
// by the Unicode Hangul composition algorithm. CP949 holds every one of
// the 11172 syllables, and none of these jamo.
#pragma once

#include <cstdint>

namespace cp949 {

constexpr bool is_l(std::uint32_t cp)
{
    return cp >= 0x1100 && cp <= 0x1112;
}
constexpr bool is_v(std::uint32_t cp)
{
    return cp >= 0x1161 && cp <= 0x1175;
}
constexpr bool is_t(std::uint32_t cp)
{
    return cp >= 0x11A8 && cp <= 0x11C2;
}

// The precomposed syllable of L V, or L V T (t 0 for none).
constexpr std::uint32_t syllable(std::uint32_t l, std::uint32_t v, std::uint32_t t)
{
    return 0xAC00 + ((l - 0x1100) * 21 + (v - 0x1161)) * 28 + (t == 0 ? 0 : t - 0x11A7);
}

}  // namespace cp949
