// SPDX-License-Identifier: MIT
// The direct tables the converter uses must answer exactly as the two binary
// searches (lookup_lead, lookup_trail), which define the lookup, for every
// byte and every pair of bytes.
#include "core/cp949_tables.h"
#include "table_search.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cp949;

namespace {

std::string bytes_of(const utf8_code& c)
{
    return !is_code(c) ? "no record" : hex(std::string(reinterpret_cast<const char*>(c.bytes), c.len));
}

std::string bytes_of(const map_entry* m)
{
    if (m == nullptr)
        return "no record";
    return hex(std::string(reinterpret_cast<const char*>(m->utf8), utf8_length(*m)));
}

TEST(FastLookup, AnswersAsTheBinarySearches)
{
    std::vector<std::string> mismatches;
    int leads = 0, codes = 0;
    for (int first = 0; first <= 0xFF; ++first) {
        const auto l = static_cast<unsigned char>(first);
        const int pos = lookup_lead(l);
        leads += pos != no_lead;
        if (lead_position[l] != pos)
            mismatches.push_back("lead " + hex({char(l)}) + ": direct " + std::to_string(lead_position[l]) +
                                 ", search " + std::to_string(pos));
        for (int second = 0; second <= 0xFF; ++second) {
            const auto t = static_cast<unsigned char>(second);
            const map_entry* m = pos == no_lead ? nullptr : lookup_trail(pos, t);
            codes += m != nullptr;
            const std::string want = bytes_of(m);
            const utf8_code& direct = utf8_at(l, t);
            if (bytes_of(direct) != want)
                mismatches.push_back("bytes " + hex({char(l), char(t)}) + ": direct " + bytes_of(direct) +
                                     ", expected " + want);
            // A lead byte and an ASCII byte that is no trail byte of it: the
            // record holds the ASCII byte, which is kept.
            const bool kept = m == nullptr && pos != no_lead && t < 0x80;
            if (!is_code(direct) && (direct.len != (kept ? kept_byte : no_code) || (kept && direct.bytes[0] != t)))
                mismatches.push_back("bytes " + hex({char(l), char(t)}) + ": length " + std::to_string(direct.len) +
                                     ", first byte " + hex({char(direct.bytes[0])}) +
                                     (kept ? ": expected the kept byte" : ": expected no_code"));
        }
    }
    // Every lead byte and every code reached: the comparison covered the tables.
    EXPECT_EQ(leads, 124);
    EXPECT_EQ(codes, 17048);
    for (size_t i = 0; i < mismatches.size() && i < 20; ++i)
        ADD_FAILURE() << mismatches[i];
    EXPECT_EQ(mismatches.size(), 0u);
}

// The code-point table against the same searches: an ASCII first byte is
// itself, a code its character (read back from the record's UTF-8), all
// else the marker.
TEST(FastLookup, CodePointsAnswerAsTheBinarySearches)
{
    std::vector<std::string> mismatches;
    for (int first = 0; first <= 0xFF; ++first) {
        const auto l = static_cast<unsigned char>(first);
        const int pos = lookup_lead(l);
        for (int second = 0; second <= 0xFF; ++second) {
            const auto t = static_cast<unsigned char>(second);
            const map_entry* m = pos == no_lead ? nullptr : lookup_trail(pos, t);
            unsigned want = no_ucs2;
            if (first < 0x80) {
                want = l;
            } else if (m != nullptr) {
                const unsigned lead_bits = utf8_length(*m) == 2 ? 0x1Fu : 0x0Fu;
                want = m->utf8[0] & lead_bits;
                for (int k = 1; k < utf8_length(*m); ++k)
                    want = want << 6 | (m->utf8[k] & 0x3Fu);
            }
            if (ucs2_of_pair[l | t << 8] != want)
                mismatches.push_back("bytes " + hex({char(l), char(t)}) + ": " +
                                     std::to_string(ucs2_of_pair[l | t << 8]) + ", expected " + std::to_string(want));
        }
    }
    for (size_t i = 0; i < mismatches.size() && i < 20; ++i)
        ADD_FAILURE() << mismatches[i];
    EXPECT_EQ(mismatches.size(), 0u);
}

}  // namespace
