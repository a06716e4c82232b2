// SPDX-License-Identifier: MIT
#include "tree/escape.h"

#include "driver/names.h"

namespace cp949::tree {

namespace {

// The length of the valid UTF-8 character at the start of `s` (no overlong
// form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t utf8_length(std::string_view s)
{
    // Every caller passes a non-empty `s`, since `b(0)` is read before any size check. Bytes
    // beyond the lead are read only after the size test.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    // Only the first continuation byte's range depends on the lead. Narrowing it rejects overlong
    // forms, surrogates and values above U+10FFFF. For example, ED A0 80 fails because A0 > 9F,
    // and F4 90 80 80 fails because 90 > 8F.
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A truncated sequence, such as C3 at the end of the name, returns 0, so the byte is later
    // written as \xHH.
    if (s.size() < n || b(1) < lo || b(1) > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return n;
}

// Appends `name` as it is shown; with `doubled`, a backslash as \\.
void append_escaped(std::string& out, std::string_view name, bool doubled)
{
    static constexpr char hex[] = "0123456789abcdef";
    while (!name.empty()) {
        // A run of printable ASCII (most of a path) stands as it is.
        std::size_t plain = 0;
        // With `doubled`, a backslash ends the run, so that the single-byte branch can double it.
        while (plain < name.size() && name[plain] >= 0x20 && name[plain] < 0x7F && (!doubled || name[plain] != '\\'))
            ++plain;
        if (plain != 0) {
            out.append(name.substr(0, plain));
            name.remove_prefix(plain);
            continue;
        }
        // At this point the first byte is a control byte, a backslash (fields only), DEL or a byte
        // of 0x80 and above.
        const std::size_t n = utf8_length(name);
        // A valid multi-byte character, such as C3 A9, is copied unchanged so the terminal shows
        // it.
        if (n > 1) {
            out.append(name.substr(0, n));
        } else if (n == 1) {
            // A single ASCII byte is escaped as show_name escapes it. Only the backslash is
            // doubled here, and only for fields.
            show_name(name.substr(0, 1),
                      [&](std::string_view text) { out += doubled && text == "\\" ? "\\\\" : text; });
        } else {
            // An invalid byte, for example E0 80 (too short an E0 form), is written as "\xe0". The
            // next pass then writes 80 as "\x80".
            const auto c = static_cast<unsigned char>(name[0]);
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        // Always consumes at least one byte, so the loop ends.
        name.remove_prefix(n == 0 ? 1 : n);
    }
}

}  // namespace

void append_shown(std::string& out, std::string_view name)
{
    append_escaped(out, name, false);
}

std::string shown_as_converter(std::string_view name)
{
    std::string out;
    show_name(name, [&out](std::string_view text) { out += text; });
    return out;
}

void append_field(std::string& out, std::string_view name)
{
    append_escaped(out, name, true);
}

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool read_field(std::string_view field, std::string& out)
{
    // `out` is cleared first. On a false return it holds the bytes decoded before the malformed
    // escape.
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
            continue;
        }
        // A trailing lone backslash is malformed.
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'x': {
            // Two hex digits must follow the x. For example, "a\x41" decodes to "aA", and "\x4" at
            // the end of the field returns false.
            if (i + 2 >= field.size())
                return false;
            const int h = hex_digit(field[i + 1]), l = hex_digit(field[i + 2]);
            if (h < 0 || l < 0)
                return false;
            out.push_back(static_cast<char>(h * 16 + l));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

bool from_hex(std::string_view hex, std::string& out)
{
    out.clear();
    // An odd count of digits cannot form whole bytes. For example, "41" gives the byte 0x41 and
    // "414" gives false.
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int h = hex_digit(hex[i]), l = hex_digit(hex[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return true;
}

}  // namespace cp949::tree
