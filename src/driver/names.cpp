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
    // Bytes from 0x80 up also return 0 here, so the UTF-8 bytes of a name are shown unchanged.
    // Only 0x00-0x1F and 0x7F are escaped, e.g. 0x1B gives the 4 bytes \x1b.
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
    // The length is cut at longest_name without reading past the NUL. Each byte grows to at most
    // 4, so buf's 4 * longest_name bytes always hold the result.
    while (len < longest_name && name[len] != '\0')
        ++len;
    show_name(std::string_view(name, len), [&](std::string_view text) {
        std::memcpy(buf + used, text.data(), text.size());
        used += text.size();
    });
    return {buf, used};
}

namespace {

// The JSON form of p[0, n), without its quotes, handed to put(text).
template <class Put>
void json_chars(const unsigned char* p, std::size_t n, Put put)
{
    constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The lead byte sets the expected length: c3 a9 is taken as 2 bytes and copied as it is.
        if (c >= 0x80) {
            // The whole character where it is valid UTF-8, else the byte.
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // i + len <= n keeps a sequence cut off by the end, or by the longest_name cut, from
            // being read past n. Its first byte then shows alone.
            if (i + len <= n && is_utf8(p + i, len)) {
                put(std::string_view(reinterpret_cast<const char*>(p + i), len));
            } else {
                len = 1;
                // Five characters, e.g. byte a2 gives \\xa2, which JSON reads as a backslash
                // followed by xa2.
                const char text[] = {'\\', '\\', 'x', hex[c >> 4], hex[c & 0xF]};
                put(std::string_view(text, sizeof text));
            }
            i += len;
            continue;
        }
        if (c == '"' || c == '\\') {
            const char text[] = {'\\', static_cast<char>(c)};
            put(std::string_view(text, 2));
        } else if (c == '\n' || c == '\t' || c == '\r') {
            const char text[] = {'\\', c == '\n' ? 'n' : c == '\t' ? 't' : 'r'};
            put(std::string_view(text, 2));
        } else if (c < 0x20 || c == 0x7F) {
            // Six characters, the widest form of one byte. That is why json_name_room is 6 *
            // longest_name plus 2 for the quotes.
            const char text[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            put(std::string_view(text, sizeof text));
        } else {
            put(std::string_view(reinterpret_cast<const char*>(p + i), 1));
        }
        ++i;
    }
}

}  // namespace

std::string_view json_string(std::string_view name, char (&buf)[json_name_room])
{
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t used = 0;
    buf[used++] = '"';
    // Only the first longest_name bytes are escaped. This keeps the text within json_name_room.
    json_chars(p, std::min(name.size(), longest_name), [&](std::string_view text) {
        std::memcpy(buf + used, text.data(), text.size());
        used += text.size();
    });
    buf[used++] = '"';
    return {buf, used};
}

void append_json_string(std::string& out, std::string_view name)
{
    out.push_back('"');
    // This uses the whole name with no cut; `out` grows as needed.
    json_chars(reinterpret_cast<const unsigned char*>(name.data()), name.size(),
               [&](std::string_view text) { out.append(text); });
    out.push_back('"');
}

}  // namespace cp949
