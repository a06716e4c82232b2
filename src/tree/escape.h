// SPDX-License-Identifier: MIT
// Names as the tree migrator writes them: on a summary line, in a message or
// in the report's text (control bytes escaped as the converter does, and
// bytes that are not UTF-8 as \xHH, so that a terminal or an editor shows
// every name), and as a field of a report or worker record (the same, and a
// backslash doubled, so that the field reads back as the bytes it came from).
#pragma once

#include <string>
#include <string_view>

namespace cp949::tree {

// Appends `name` with its control bytes escaped (\n, \t, \r, \xHH) and
// every byte that is not part of a valid UTF-8 character as \xHH.
void append_shown(std::string& out, std::string_view name);

// `name` with its control bytes escaped alone, as the converter's own lines
// name a file.
std::string shown_as_converter(std::string_view name);

inline std::string shown(std::string_view name)
{
    std::string s;
    append_shown(s, name);
    return s;
}

// Appends `name` as a field: as append_shown, and a backslash as \\.
void append_field(std::string& out, std::string_view name);

// The bytes of a field written by append_field; false if it is malformed.
bool read_field(std::string_view field, std::string& out);

// Bytes as hexadecimal digits and back, for paths passed through a shell.
std::string to_hex(std::string_view bytes);
bool from_hex(std::string_view hex, std::string& out);

}  // namespace cp949::tree
