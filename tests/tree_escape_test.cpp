// SPDX-License-Identifier: MIT
// Names as the tree migrator's summary shows them: control bytes escaped
// as the converter escapes them, and every byte that is not part of a
// valid UTF-8 character (RFC 3629: no overlong form, no surrogate, nothing
// above U+10FFFF) as \xHH; valid characters of every length kept. Checked
// against a table written from the standard, and, over random bytes,
// against iconv's reading of what is kept.
#include "tree/escape.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <random>
#include <string>

using namespace cp949::tree;

namespace {

TEST(ShownNames, TableOfBytes)
{
    struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"\xea\xb0\x80.txt", "\xea\xb0\x80.txt"},                   // 가, UTF-8
        {"\xb0\xa1.txt", "\\xb0\\xa1.txt"},                         // 가, CP949
        {"a\nb\tc\rd\x1b[31m\x7f", "a\\nb\\tc\\rd\\x1b[31m\\x7f"},  // controls, as the converter
        {"caf\xc3\xa9", "caf\xc3\xa9"},                             // two bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                   // four bytes
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                   // U+10FFFF
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},               // above U+10FFFF
        {"\xc0\xaf", "\\xc0\\xaf"},                                 // overlong /
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},                        // overlong, three bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                        // a surrogate
        {"\xe4\xb8", "\\xe4\\xb8"},                                 // cut short at the end
        {"\xe4\xb8x", "\\xe4\\xb8x"},                               // cut short by ASCII
        {"\x80\xbf", "\\x80\\xbf"},                                 // lone continuation bytes
        {"\xff\xfe.txt", "\\xff\\xfe.txt"},
        {"back\\slash", "back\\slash"},  // as the converter: a backslash stays
        {"\xc2\x85", "\xc2\x85"},        // U+0085, valid UTF-8, stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.name), c.shown) << c.name;
    EXPECT_EQ(shown_as_converter("\xb0\xa1\n"), "\xb0\xa1\\n");
}

// Takes the \xHH escapes out of `s` (a name of bytes above ASCII alone
// shows no other backslash), leaving what was kept.
std::string kept_part(const std::string& s, std::size_t& escapes)
{
    std::string kept;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++escapes;
            i += 3;
        } else {
            kept.push_back(s[i]);
        }
    }
    return kept;
}

bool iconv_accepts_utf8(const std::string& s)
{
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = s;
    std::string out(4 * s.size() + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
    iconv_close(cd);
    return ok;
}

TEST(ShownNames, WhatIsKeptIsUtf8ForIconv)
{
    // A cross-built C library under an emulator may have no converters to
    // load (Debian's cross packages ship none).
    if (const iconv_t cd = iconv_open("UTF-32LE", "UTF-8"); cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "this C library's iconv has no UTF-32LE converter";
    else
        iconv_close(cd);
    std::mt19937 pick(949);
    for (int round = 0; round < 20000; ++round) {
        std::string name(pick() % 12, '\0');
        for (char& c : name)
            c = static_cast<char>(pick() % 3 == 0 ? 0x80 + pick() % 0x80 : 0xC0 + pick() % 0x40);
        if (pick() % 4 == 0)
            name += "\xea\xb0\x80";
        std::size_t escapes = 0;
        const std::string kept = kept_part(shown(name), escapes);
        ASSERT_TRUE(iconv_accepts_utf8(kept)) << shown(name);
        // Every byte is there, as itself or escaped; valid UTF-8 is shown as it is.
        EXPECT_EQ(kept.size() + escapes, name.size()) << shown(name);
        if (iconv_accepts_utf8(name)) {
            EXPECT_EQ(shown(name), name);
        }
    }
}

}  // namespace
