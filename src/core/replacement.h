// SPDX-License-Identifier: MIT
// Bad units replaced by a text of the caller's: the text checked, the room
// the output then needs, and the text put in at the units' output places
// (decode_placed).
#pragma once

#include "core/decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace cp949 {

// The longest replacement text, in bytes: enough for a marker such as
// "<?>" or a few characters, and a bound on how much the output can grow.
inline constexpr std::size_t longest_replacement = 16;

// U+FFFD REPLACEMENT CHARACTER, the default replacement.
inline constexpr unsigned char replacement_character[] = {0xEF, 0xBF, 0xBD};

// Whether p[0, n) is valid UTF-8 (no surrogates, nothing above U+10FFFF,
// no overlong forms).
bool is_utf8(const unsigned char* p, std::size_t n) noexcept;

// Room the output must have for a span of n bytes whose bad units are each
// replaced by `r` bytes: the core's room, and what the replaced output can
// reach: a byte that is a unit of its own becomes r bytes, a pair at most
// max(3, r), and a lead byte that waited from the span before adds one
// unit more.
constexpr std::size_t replaced_out_room(std::size_t n, std::size_t r)
{
    const std::size_t replaced = std::max(n + n / 2 + 1, r * n) + std::max<std::size_t>(3, r);
    return std::max(decode_out_room(n), replaced);
}

// Puts `r` (r_len bytes) at each of `count` places (ascending, each at most
// `written`) into out[0, written), which has room for written + count *
// r_len bytes; returns the output's new length.
std::size_t put_replacements(unsigned char* out, std::size_t written, const std::uint32_t* places, std::size_t count,
                             const unsigned char* r, std::size_t r_len) noexcept;

}  // namespace cp949
