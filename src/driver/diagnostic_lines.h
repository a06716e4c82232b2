// SPDX-License-Identifier: MIT
// The text of a diagnostic line for a unit that is no CP949 code:
//   ERROR: 128 is not defined in CP949.
//   error: character a2 e8 at     1234(000004d2) in notes.txt is not defined in cp949.
#pragma once

#include "core/decode.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp949 {

// Room for the longest line, naming an input `name_len` bytes long.
constexpr std::size_t longest_line(std::size_t name_len)
{
    return 128 + name_len;
}

// Writes the line for `u`, of a span that starts at input offset `span`, to
// `to`, which has longest_line(name.size()) bytes, naming the input `name`;
// returns the end of the line.
unsigned char* format_line(unsigned char* to, const bad_unit& u, std::uint64_t span, std::string_view name);

// The lines of the records from `next` up to `last`, as format_line, written
// from `to` as long as a whole line still fits before `end`; `next` moves
// past those written. Returns the end of what was written.
unsigned char* format_lines(unsigned char* to, const unsigned char* end, const bad_unit*& next, const bad_unit* last,
                            std::uint64_t span, std::string_view name);

// The offset fields of a pair's line: "%8llu", right-aligned in 8
// characters or wider, and "%08llx", at least 8 lower-case hexadecimal
// digits. Each returns the end of what it wrote.
unsigned char* put_decimal8(unsigned char* to, std::uint64_t v);
unsigned char* put_hex8(unsigned char* to, std::uint64_t v);

}  // namespace cp949
