// SPDX-License-Identifier: MIT
// Names as the lines show them: the escapes of control bytes, and a name
// cut to what a line shows, escaped into a caller's buffer.
#include "driver/names.h"

#include "core/replacement.h"

#include <algorithm>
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

std::string_view json_string(std::string_view name, char (&buf)[json_name_room])
{
    constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = std::min(name.size(), longest_name);
    std::size_t used = 0;
    buf[used++] = '"';
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            // The whole character where it is valid UTF-8, else the byte.
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (i + len <= n && is_utf8(p + i, len)) {
                std::memcpy(buf + used, p + i, len);
                used += len;
            } else {
                len = 1;
                std::memcpy(buf + used, "\\\\x", 3);
                buf[used + 3] = hex[c >> 4];
                buf[used + 4] = hex[c & 0xF];
                used += 5;
            }
            i += len;
            continue;
        }
        if (c == '"' || c == '\\') {
            buf[used++] = '\\';
            buf[used++] = static_cast<char>(c);
        } else if (c == '\n' || c == '\t' || c == '\r') {
            buf[used++] = '\\';
            buf[used++] = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else if (c < 0x20 || c == 0x7F) {
            std::memcpy(buf + used, "\\u00", 4);
            buf[used + 4] = hex[c >> 4];
            buf[used + 5] = hex[c & 0xF];
            used += 6;
        } else {
            buf[used++] = static_cast<char>(c);
        }
        ++i;
    }
    buf[used++] = '"';
    return {buf, used};
}

}  // namespace cp949
