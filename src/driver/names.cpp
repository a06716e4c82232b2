// SPDX-License-Identifier: MIT
// Names as the lines show them: the escapes of control bytes, and a name
// cut to what a line shows, escaped into a caller's buffer.
#include "driver/names.h"

#include <cstring>

namespace cp949 {

std::size_t escape_control(unsigned char c, char* to) noexcept
{
    if (c >= 0x20 && c != 0x7F)
        return 0;
    to[0] = '\\';
    switch (c) {
    case '\n':
        to[1] = 'n';
        return 2;
    case '\t':
        to[1] = 't';
        return 2;
    case '\r':
        to[1] = 'r';
        return 2;
    default:
        to[1] = 'x';
        to[2] = "0123456789abcdef"[c >> 4];
        to[3] = "0123456789abcdef"[c & 0xF];
        return 4;
    }
}

std::string_view printable_name(const char* name, char (&buf)[printable_name_room])
{
    std::size_t len = 0, used = 0;
    while (len < longest_name && name[len] != '\0')
        ++len;
    show_name(std::string_view(name, len), [&](std::string_view text) {
        std::memcpy(buf + used, text.data(), text.size());
        used += text.size();
    });
    return {buf, used};
}

}  // namespace cp949
