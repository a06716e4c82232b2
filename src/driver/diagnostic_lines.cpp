// SPDX-License-Identifier: MIT
#include "driver/diagnostic_lines.h"

#include <array>
#include <bit>
#include <cstring>

namespace cp949 {

namespace {

// Formatted by hand, a few stores each and no printf: input full of bad
// bytes has a line for nearly every byte.

constexpr unsigned char hex_digits[] = "0123456789abcdef";

// Two characters per step: "00" to "99", and "00" to "ff".
constexpr auto decimal_pairs = [] {
    // Entry i at index 2i holds the two decimal digits of i, so 47 sits at 94 and 95 as "47"; a
    // value below 100 is written with one two-byte copy.
    std::array<unsigned char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<unsigned char>('0' + i / 10);
        t[2 * i + 1] = static_cast<unsigned char>('0' + i % 10);
    }
    return t;
}();
constexpr auto hex_pairs = [] {
    // Entry i at index 2i holds the two lower-case hexadecimal digits of i, e.g. 0xa2 at 324 and
    // 325 as "a2".
    std::array<unsigned char, 512> t{};
    for (int i = 0; i < 256; ++i) {
        t[2 * i] = hex_digits[i >> 4];
        t[2 * i + 1] = hex_digits[i & 0xF];
    }
    return t;
}();

// N - 1 leaves out the literal's terminating NUL; the returned pointer is just past the copied
// text, ready for the next piece.
template <std::size_t N>
unsigned char* put_text(unsigned char* p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// Eight decimal digits of v < 10^8, the first in the lowest byte.
inline std::uint64_t eight_decimal_digits(std::uint64_t v)
{
    // Splits v into two halves of four digits, each copied as two pairs: 12345678 gives 1234 and
    // 5678, then "12", "34", "56", "78"; read back as a word on a little-endian machine, '1' lands
    // in the lowest byte.
    const auto hi = static_cast<std::uint32_t>(v / 10000), lo = static_cast<std::uint32_t>(v % 10000);
    unsigned char d[8];
    std::memcpy(d, &decimal_pairs[2 * (hi / 100)], 2);
    std::memcpy(d + 2, &decimal_pairs[2 * (hi % 100)], 2);
    std::memcpy(d + 4, &decimal_pairs[2 * (lo / 100)], 2);
    std::memcpy(d + 6, &decimal_pairs[2 * (lo % 100)], 2);
    std::uint64_t w;
    std::memcpy(&w, d, 8);
    return w;
}

// "%8llu": right-aligned in 8 characters, wider if it needs more digits.
[[gnu::always_inline]] inline unsigned char* decimal8(unsigned char* p, std::uint64_t v)
{
    // The word trick needs little-endian byte order and at most eight digits; anything else takes
    // the loop below.
    if (v < 100000000 && std::endian::native == std::endian::little) {
        // Eight digits, and the leading zeros but the last turned to blanks:
        // '0' - 0x10 is ' '.
        const std::uint64_t digits = eight_decimal_digits(v);
        // XOR with '0' in every byte zeroes each '0' digit, so the trailing zero bits over eight
        // count the leading zeros; bit 56 caps the count at seven so the last digit stays. For 42,
        // "00000042" gives 6, and for 0 it gives 7, "       0".
        const int zeros = std::countr_zero((digits ^ 0x3030303030303030u) | 1ull << 56) / 8;
        // Subtracts 0x10 from the lowest `zeros` bytes only; with zeros at most 7 the shift stays
        // below 64.
        const std::uint64_t text = digits - (0x1010101010101010u & ((1ull << (8 * zeros)) - 1));
        std::memcpy(p, &text, 8);
        return p + 8;
    }
    // Twenty bytes hold the largest 64-bit value's digits.
    unsigned char tmp[20];
    unsigned char* d = tmp + 20;  // filled from the right
    while (v >= 100) {
        d -= 2;
        std::memcpy(d, &decimal_pairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, &decimal_pairs[2 * v], 2);
    } else {
        *--d = static_cast<unsigned char>('0' + v);
    }
    // Blanks are added until eight characters stand right of d, tmp + 12 being eight from the end;
    // a wider number gets none.
    while (d > tmp + 12)
        *--d = ' ';
    const auto len = static_cast<std::size_t>(tmp + 20 - d);
    std::memcpy(p, d, len);
    return p + len;
}

// "%08llx": at least 8 lower-case hexadecimal digits.
[[gnu::always_inline]] inline unsigned char* hex8(unsigned char* p, std::uint64_t v)
{
    // Eight digits fit any value of 32 bits; the trick, like decimal8's, needs little-endian
    // order.
    if (v <= 0xFFFFFFFF && std::endian::native == std::endian::little) {
        // Each of the eight digits into a byte of its own, the last digit in
        // the lowest byte, then to text: past 9, 'a' - '0' - 10 more.
        std::uint64_t x = v;
        // Three rounds spread the eight nibbles, each into the low half of a byte, the least
        // significant nibble in byte 0: 0x1a becomes bytes 0x0a, 0x01.
        x = (x | x << 16) & 0x0000FFFF0000FFFFu;
        x = (x | x << 8) & 0x00FF00FF00FF00FFu;
        x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
        // Adding 6 carries a digit of 10 or more into bit 4 of its byte; since a byte holds at
        // most 0x0F + 6, no carry crosses into the next byte.
        const std::uint64_t past_nine = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
        // Adding '0' makes each digit text, 39 more turns 10 to 15 into 'a' to 'f', and the byte
        // swap puts the most significant digit first in memory.
        const std::uint64_t text = __builtin_bswap64(x + 0x3030303030303030u + past_nine * ('a' - '0' - 10));
        std::memcpy(p, &text, 8);
        return p + 8;
    }
    // Counts digits beyond eight; an odd count writes one digit alone so the rest go out in pairs.
    int digits = 8;
    while (digits < 16 && (v >> (4 * digits)) != 0)
        ++digits;
    if (digits % 2 != 0)
        *p++ = hex_digits[(v >> (4 * --digits)) & 0xF];
    for (; digits > 0; digits -= 2) {
        std::memcpy(p, &hex_pairs[2 * ((v >> (4 * (digits - 2))) & 0xFF)], 2);
        p += 2;
    }
    return p;
}

[[gnu::always_inline]] inline unsigned char* line(unsigned char* to, const bad_unit& u, std::uint64_t span,
                                                  std::string_view name)
{
    // A lone byte is 128 to 255, so its first digit is 1 or 2 and the table gives the other two:
    // 200 becomes '2', "00".
    if (u.kind == bad_kind::lone_byte) {
        // "ERROR: %d is not defined in CP949.\n", the byte 128-255.
        unsigned char* p = put_text(to, "ERROR: ");
        *p++ = static_cast<unsigned char>('0' + u.first / 100);
        std::memcpy(p, &decimal_pairs[2 * (u.first % 100)], 2);
        return put_text(p + 2, " is not defined in CP949.\n");
    }
    // "error: character %02x %02x at %8llu(%08llx) in %s is not defined in cp949.\n"
    unsigned char* p = put_text(to, "error: character ");
    std::memcpy(p, &hex_pairs[2 * u.first], 2);
    p[2] = ' ';
    std::memcpy(p + 3, &hex_pairs[2 * u.second], 2);
    p = put_text(p + 5, " at ");
    // Widening through int64 keeps the sign of `at`, so a negative `at` is subtracted from the
    // span's start.
    const std::uint64_t offset = span + static_cast<std::uint64_t>(std::int64_t{u.at});
    p = decimal8(p, offset);
    *p++ = '(';
    p = hex8(p, offset);
    p = put_text(p, ") in ");
    // The name is copied as given; the caller must leave room for it, as format_lines does with
    // longest_line(name.size()).
    std::memcpy(p, name.data(), name.size());
    return put_text(p + name.size(), " is not defined in cp949.\n");
}

}  // namespace

// Out-of-line entry for other files, with the same result as the inlined decimal8.
unsigned char* put_decimal8(unsigned char* to, std::uint64_t v)
{
    return decimal8(to, v);
}

// Out-of-line entry for other files, with the same result as the inlined hex8.
unsigned char* put_hex8(unsigned char* to, std::uint64_t v)
{
    return hex8(to, v);
}

unsigned char* format_json_line(unsigned char* to, const bad_unit& u, std::uint64_t span, std::string_view file,
                                bool cut)
{
    unsigned char* p = put_text(to, "{");
    // `file` is copied raw between "file": and the comma, so for valid JSON it must already be
    // JSON text, such as a quoted, escaped string.
    if (!file.empty()) {
        p = put_text(p, "\"file\":");
        std::memcpy(p, file.data(), file.size());
        p = put_text(p + file.size(), ",");
    }
    p = put_text(p, "\"offset\":");
    const bool pair = u.kind == bad_kind::pair;
    // The first byte: a pair's lead byte stands before its second.
    const std::uint64_t offset = span + static_cast<std::uint64_t>(std::int64_t{u.at}) - (pair ? 1 : 0);
    char digits[20];
    int len = 0;
    // Digits are gathered least significant first, then copied out in reverse.
    std::uint64_t v = offset;
    do
        digits[len++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (len > 0)
        *p++ = static_cast<unsigned char>(digits[--len]);
    p = put_text(p, ",\"bytes\":\"");
    std::memcpy(p, &hex_pairs[2 * u.first], 2);
    p += 2;
    // With `cut`, only the lead byte of a pair is shown.
    if (pair && !cut) {
        std::memcpy(p, &hex_pairs[2 * u.second], 2);
        p += 2;
    }
    return pair ? put_text(p, "\",\"kind\":\"pair\"}\n") : put_text(p, "\",\"kind\":\"byte\"}\n");
}

namespace {

// "%llu".
unsigned char* decimal(unsigned char* p, std::uint64_t v)
{
    char digits[20];
    int len = 0;
    do
        digits[len++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (len > 0)
        *p++ = static_cast<unsigned char>(digits[--len]);
    return p;
}

// "U+%04X".
unsigned char* code_point(unsigned char* p, std::uint32_t cp)
{
    p = put_text(p, "U+");
    // At least four hexadecimal digits and at most six: 0xE9 gives "U+00E9", 0x1F600 gives
    // "U+1F600".
    int digits = 4;
    while (digits < 6 && (cp >> (4 * digits)) != 0)
        ++digits;
    while (digits > 0)
        *p++ = static_cast<unsigned char>("0123456789ABCDEF"[(cp >> (4 * --digits)) & 0xF]);
    return p;
}

// " at %llu, line %llu, column %llu in ".
unsigned char* place(unsigned char* p, const encode_bad& u)
{
    p = decimal(put_text(p, " at "), u.offset);
    p = decimal(put_text(p, ", line "), u.line);
    p = decimal(put_text(p, ", column "), u.column);
    return put_text(p, " in ");
}

}  // namespace

unsigned char* format_encode_line(unsigned char* to, const encode_bad& u, std::string_view name)
{
    unsigned char* p;
    // A byte count of zero marks a valid character that CP949 lacks; otherwise the bytes are the
    // invalid UTF-8.
    if (u.byte_count == 0) {
        p = place(code_point(put_text(to, "error: "), u.code_point), u);
        std::memcpy(p, name.data(), name.size());
        return put_text(p + name.size(), " is not in CP949.\n");
    }
    // One byte reads "byte", more read "bytes", each shown as two hexadecimal digits separated by
    // blanks.
    p = u.byte_count == 1 ? put_text(to, "error: invalid UTF-8 (byte ") : put_text(to, "error: invalid UTF-8 (bytes ");
    for (unsigned k = 0; k < u.byte_count; ++k) {
        if (k != 0)
            *p++ = ' ';
        std::memcpy(p, &hex_pairs[2 * u.bytes[k]], 2);
        p += 2;
    }
    p = place(put_text(p, ")"), u);
    std::memcpy(p, name.data(), name.size());
    return put_text(p + name.size(), ".\n");
}

unsigned char* format_encode_json_line(unsigned char* to, const encode_bad& u, std::string_view file)
{
    unsigned char* p = put_text(to, "{");
    if (!file.empty()) {
        p = put_text(p, "\"file\":");
        std::memcpy(p, file.data(), file.size());
        p = put_text(p + file.size(), ",");
    }
    p = decimal(put_text(p, "\"offset\":"), u.offset);
    p = decimal(put_text(p, ",\"line\":"), u.line);
    p = decimal(put_text(p, ",\"column\":"), u.column);
    // As in the text line, no bytes means a code point that could not be mapped.
    if (u.byte_count == 0) {
        p = code_point(put_text(p, ",\"code_point\":\""), u.code_point);
        return put_text(p, "\",\"kind\":\"unmappable\"}\n");
    }
    p = put_text(p, ",\"bytes\":\"");
    for (unsigned k = 0; k < u.byte_count; ++k) {
        std::memcpy(p, &hex_pairs[2 * u.bytes[k]], 2);
        p += 2;
    }
    return put_text(p, "\",\"kind\":\"invalid_utf8\"}\n");
}

unsigned char* format_line(unsigned char* to, const bad_unit& u, std::uint64_t span, std::string_view name)
{
    return line(to, u, span, name);
}

unsigned char* format_lines(unsigned char* to, const unsigned char* end, const bad_unit*& next, const bad_unit* last,
                            std::uint64_t span, std::string_view name)
{
    // Room for the longest line with this name is checked before each line, so the loop stops
    // early with `next` at the first unwritten record, letting the caller write out the buffer and
    // call again.
    const std::size_t room = longest_line(name.size());
    for (; next != last && static_cast<std::size_t>(end - to) >= room; ++next)
        to = line(to, *next, span, name);
    return to;
}

}  // namespace cp949
