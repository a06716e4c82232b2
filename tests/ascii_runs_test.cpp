// SPDX-License-Identifier: MIT
// Runs of ASCII of every length before, between and after codes, as in
// source code with comments in Korean: the core copies short runs, long
// runs at the edges of the codes and long runs between them each its own
// way, and every way must give iconv's output.
#include "conversion_check.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>

namespace {

// Lines of ASCII with a comment of a few words in it. The runs before and
// after the comment take every length from 0 to 70, so the comment falls at
// every place of a 64-byte chunk, one comment or two in a chunk, and a lead
// byte in a chunk's last place after a long run.
std::string source_lines(const char* const* codes, std::size_t n_codes, int lines)
{
    std::string s;
    std::size_t next_code = 0;
    for (int k = 0; k < lines; ++k) {
        for (int i = 0; i < k % 71; ++i)
            s += static_cast<char>('a' + i % 26);
        s += "/* ";
        for (int word = 0; word <= k % 4; ++word) {
            if (word != 0)
                s += ' ';
            for (int c = 0; c <= (k + word) % 4; ++c)
                s += codes[next_code++ % n_codes];
        }
        s += " */";
        for (int i = 0; i < k * 7 % 67; ++i)
            s += static_cast<char>('A' + i % 26);
        s += '\n';
    }
    return s;
}

TEST(AsciiRuns, AroundCodesOfEachLength)
{
    // Hangul of KS X 1001 and of the added syllables (one with an ASCII trail
    // byte), Hanja, and symbols whose UTF-8 is 2 bytes long.
    const char* const hangul[] = {"\xB0\xA1", "\xC7\xD1", "\x81\x41", "\xB1\xDB", "\xC6\xFE", "\x8C\x7A"};
    const char* const with_symbols[] = {"\xB0\xA1", "\xA1\xA4", "\xCA\xA1", "\x81\x41", "\xA8\xA1", "\xFD\xFE"};
    for (const auto& [what, codes, n] :
         {std::tuple{"Hangul", hangul, std::size(hangul)},
          std::tuple{"Hangul, Hanja and symbols", with_symbols, std::size(with_symbols)}}) {
        SCOPED_TRACE(what);
        const std::string input = source_lines(codes, n, 2000);
        ASSERT_TRUE(iconv_whole(input)) << "iconv must take the whole input";
        EXPECT_EQ(conversion_check::check(input), "");
    }
}

}  // namespace
