// SPDX-License-Identifier: MIT
// Runs of ASCII copied a word at a time: the encoders' way through text
// that is the same in UTF-8 and CP949.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cp949 {

inline constexpr std::uint64_t high_bits = 0x8080808080808080;

// The place of the first byte with its high bit set in a word loaded from
// memory, from its mask of high bits (not 0).
inline std::size_t first_high(std::uint64_t mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// Copies the ASCII bytes at the start of in[0, n) to out, at most `room`;
// returns how many. Stores within out[0, min(n, room)) only.
inline std::size_t ascii_run(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room)
{
    const std::size_t limit = std::min(n, room);
    std::size_t k = 0;
    while (limit - k >= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, in + k, 8);
        std::memcpy(&b, in + k + 8, 8);
        if (((a | b) & high_bits) != 0)
            break;
        std::memcpy(out + k, in + k, 16);
        k += 16;
    }
    while (limit - k >= 8) {
        std::uint64_t a;
        std::memcpy(&a, in + k, 8);
        std::memcpy(out + k, &a, 8);
        if (const std::uint64_t m = a & high_bits; m != 0)
            return k + first_high(m);
        k += 8;
    }
    while (k != limit && in[k] < 0x80) {
        out[k] = in[k];
        ++k;
    }
    return k;
}

}  // namespace cp949
