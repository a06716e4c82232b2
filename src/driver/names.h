// SPDX-License-Identifier: MIT
// Names as the lines show them: each control byte escaped, so that a line
// that names a file stays one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cp949 {

// Writes the printable form of control byte `c` (0x00-0x1F, 0x7F) to `to`:
// \n, \t, \r, or \xHH. Returns its length, 0 for any other byte, which
// stands as it is.
std::size_t escape_control(unsigned char c, char* to) noexcept;

// Hands the printable form of `name` to put(text), a byte or an escape at a
// time.
template <class Put>
void show_name(std::string_view name, Put put)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        char escaped[4];
        if (const std::size_t len = escape_control(static_cast<unsigned char>(name[i]), escaped); len != 0)
            put(std::string_view(escaped, len));
        else
            put(name.substr(i, 1));
    }
}

// How much of a name the conversion's lines show: longer ones are cut (no
// path the system opens is longer).
inline constexpr std::size_t longest_name = 4096;

// Room for the printable form of a name of up to longest_name bytes.
inline constexpr std::size_t printable_name_room = 4 * longest_name;

// `name` shown as above, at most longest_name bytes of it, in `buf`.
std::string_view printable_name(const char* name, char (&buf)[printable_name_room]);

// Room for a name of up to longest_name bytes as a JSON string.
inline constexpr std::size_t json_name_room = 6 * longest_name + 2;

// `name` (at most longest_name bytes of it) as a JSON string, quotes
// included, in `buf`: '"' and '\\' escaped, control bytes as \n, \t, \r or
// \u00XX, and each byte that is not part of valid UTF-8 as the text \xHH
// (a backslash escaped in JSON, then x and two hexadecimal digits), as the
// lines show names elsewhere; valid UTF-8 stands as it is.
std::string_view json_string(std::string_view name, char (&buf)[json_name_room]);

// The same JSON string, quotes included, of the whole of `name` whatever its
// length, appended to `out` (for paths, which may be longer than a name).
void append_json_string(std::string& out, std::string_view name);

}  // namespace cp949
