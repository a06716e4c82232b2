// SPDX-License-Identifier: MIT
// The text of a diagnostic line for a unit that is no CP949 code:
//   ERROR: 128 is not defined in CP949.
//   error: character a2 e8 at     1234(000004d2) in notes.txt is not defined in cp949.
#pragma once

#include "core/decode.h"
#include "core/encode.h"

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

// Room for the longest JSON line, its file name `name_len` bytes as
// json_string writes it (0: no file).
constexpr std::size_t longest_json_line(std::size_t name_len)
{
    return 96 + name_len;
}

// Writes the JSON line for `u`, of a span at input offset `span`:
//   {"file":"notes.txt","offset":1233,"bytes":"a2e8","kind":"pair"}
// "file" only where `file` (a JSON string with its quotes, as json_string
// writes it) is not empty; "offset" is the unit's first byte; "kind" is
// "pair" or "byte". `cut`: the record of a lead byte that the end of the
// input cut off, whose bytes are the lead byte alone. Returns the line's end;
// `to` has longest_json_line(file.size()) bytes.
unsigned char* format_json_line(unsigned char* to, const bad_unit& u, std::uint64_t span, std::string_view file,
                                bool cut);

// Room for the longest line of the encoder, naming an input `name_len`
// bytes long (a JSON line: its file `name_len` bytes as json_string writes it).
constexpr std::size_t longest_encode_line(std::size_t name_len)
{
    return 160 + name_len;
}

// Writes the encoder's line for `u`, naming the input `name`; offsets count
// from 0, lines and columns from 1:
//   error: U+00E9 at 1233, line 12, column 7 in notes.txt is not in CP949.
//   error: invalid UTF-8 (bytes f0 9f) at 1233, line 12, column 7 in notes.txt.
// Returns the end of the line; `to` has longest_encode_line(name.size()) bytes.
unsigned char* format_encode_line(unsigned char* to, const encode_bad& u, std::string_view name);

// The encoder's JSON line for `u`, "file" first where `file` (a JSON string
// with its quotes, as json_string writes it) is not empty:
//   {"offset":1233,"line":12,"column":7,"code_point":"U+00E9","kind":"unmappable"}
//   {"offset":1233,"line":12,"column":7,"bytes":"f09f","kind":"invalid_utf8"}
unsigned char* format_encode_json_line(unsigned char* to, const encode_bad& u, std::string_view file);

// The offset fields of a pair's line: "%8llu", right-aligned in 8
// characters or wider, and "%08llx", at least 8 lower-case hexadecimal
// digits. Each returns the end of what it wrote.
unsigned char* put_decimal8(unsigned char* to, std::uint64_t v);
unsigned char* put_hex8(unsigned char* to, std::uint64_t v);

}  // namespace cp949
