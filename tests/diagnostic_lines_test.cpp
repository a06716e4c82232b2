// SPDX-License-Identifier: MIT
// The text of the diagnostic lines, formatted by hand, against printf's
// "%8llu(%08llx)" at the edges of its fields: 8 and 9 decimal digits, 8 and
// 9 hexadecimal digits, and the largest offset.
#include "driver/diagnostic_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace cp949;

std::string line_of(const bad_unit& u, std::uint64_t span, std::string_view name)
{
    std::string buf(longest_line(name.size()), '\0');
    auto* to = reinterpret_cast<unsigned char*>(buf.data());
    buf.resize(static_cast<size_t>(format_line(to, u, span, name) - to));
    return buf;
}

TEST(DiagnosticLines, OffsetsAsPrintfWritesThem)
{
    for (const std::uint64_t offset :
         {0ull, 1ull, 9ull, 10ull, 99999999ull, 100000000ull, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "error: character a2 e8 at %8llu(%08llx) in notes.txt is not defined in cp949.\n",
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset));
        // The same offset as a place in a span, and as the span's own offset.
        EXPECT_EQ(line_of({0, 0xA2, 0xE8, bad_kind::pair}, offset, "notes.txt"), expected) << offset;
        if (offset >= 1 << 20) {
            EXPECT_EQ(line_of({1 << 20, 0xA2, 0xE8, bad_kind::pair}, offset - (1 << 20), "notes.txt"), expected);
        }
    }
}

TEST(DiagnosticLines, EveryByte)
{
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        char lone[64], pair[128];
        std::snprintf(lone, sizeof lone, "ERROR: %d is not defined in CP949.\n", b);
        std::snprintf(pair, sizeof pair,
                      "error: character %02x %02x at        1(00000001) in in is not defined in cp949.\n", b, 255 - b);
        if (b >= 100) {  // the lines are written for bytes 128-255 alone
            EXPECT_EQ(line_of({0, byte, 0, bad_kind::lone_byte}, 0, "in"), lone);
        }
        EXPECT_EQ(line_of({1, byte, static_cast<std::uint8_t>(255 - b), bad_kind::pair}, 0, "in"), pair);
    }
}

}  // namespace
