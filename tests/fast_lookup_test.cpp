// The direct index the converter uses must answer exactly as the two binary
// searches (lookup_lead, lookup_trail), which define the lookup, for every
// byte and every pair of bytes.
#include "cp949_tables.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string bytes_of(const utf8_code& c)
{
    return c.len == 0 ? "no record" : hex(std::string(reinterpret_cast<const char*>(c.bytes), c.len));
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
    for (int lead = 0; lead <= 0xFF; ++lead) {
        const auto l = static_cast<unsigned char>(lead);
        const int pos = lookup_lead(l);
        leads += pos != no_lead;
        if (fast_lookup_lead(l) != pos)
            mismatches.push_back("lead " + hex({char(l)}) + ": direct " + std::to_string(fast_lookup_lead(l)) +
                                 ", search " + std::to_string(pos));
        for (int trail = 0; trail <= 0xFF; ++trail) {
            const auto t = static_cast<unsigned char>(trail);
            const map_entry* m = pos == no_lead ? nullptr : lookup_trail(pos, t);
            codes += m != nullptr;
            if (bytes_of(fast_lookup_pair(l, t)) != bytes_of(m))
                mismatches.push_back("pair " + hex({char(l), char(t)}) + ": direct " +
                                     bytes_of(fast_lookup_pair(l, t)) + ", search " + bytes_of(m));
        }
    }
    // Every lead byte and every code reached: the comparison covered the tables.
    EXPECT_EQ(leads, 124);
    EXPECT_EQ(codes, 17048);
    for (size_t i = 0; i < mismatches.size() && i < 20; ++i)
        ADD_FAILURE() << mismatches[i];
    EXPECT_EQ(mismatches.size(), 0u);
}

}  // namespace
