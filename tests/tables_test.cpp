// SPDX-License-Identifier: MIT
// The CP949 tables and their two-level lookup, checked against the figures
// published for code page 949 and, pair by pair, against glibc's iconv.
#include "core/cp949_tables.h"
#include "table_search.h"
#include "hex.h"
#include "iconv_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace cp949;

namespace {

// Every mapping record, in table order.
const std::span<const map_entry> records(cp949_map, static_cast<size_t>(map_count));

// Builds the record's character as a string from its utf8 bytes, taking as many as utf8_length
// gives for the record.
std::string utf8_of(const map_entry& m)
{
    return std::string(reinterpret_cast<const char*>(m.utf8), utf8_length(m));
}

// The record for a code through both lookups, or nullptr.
const map_entry* find(unsigned char lead, unsigned char trail)
{
    // A lead byte with no segment ends the search here, so lookup_trail is only ever given a
    // position that lookup_lead returned.
    const int pos = lookup_lead(lead);
    return pos == no_lead ? nullptr : lookup_trail(pos, trail);
}

// Decodes a two- or three-byte UTF-8 form; -1 if it is not one.
long code_point(const std::string& u)
{
    // A continuation byte has 10 in its top two bits.
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    const auto* b = reinterpret_cast<const unsigned char*>(u.data());
    if (u.size() == 2 && (b[0] & 0xE0) == 0xC0 && cont(b[1])) {
        // Forms below 0x80 are overlong and count as not UTF-8: C1 81 would give 0x41 and comes
        // back -1.
        const long cp = (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
        return cp >= 0x80 ? cp : -1;
    }
    // For EA B0 80 this gives 0xA << 12 | 0x30 << 6 | 0 = 0xAC00. Values below 0x800 are overlong,
    // and D800-DFFF are surrogates, so both come back -1.
    if (u.size() == 3 && (b[0] & 0xF0) == 0xE0 && cont(b[1]) && cont(b[2])) {
        const long cp = (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? cp : -1;
    }
    // One-byte and four-byte forms also give -1, so a record holding ASCII or a character beyond
    // the BMP fails the tests that call this.
    return -1;
}

// CRC-32 as IEEE 802.3 defines it (reflected, polynomial 0xEDB88320).
std::uint32_t crc32(const std::vector<unsigned char>& data)
{
    // The register starts at all ones, and the result is inverted at the end.
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is folded in only after a 1 bit is shifted out, with no branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Codes with both bytes at 0xA1 or above. Every other record is one of the codes added outside
// that area.
bool in_ksx1001_area(const map_entry& m)
{
    return m.lead >= 0xA1 && m.trail >= 0xA1;
}

TEST(Tables, CountsAndClosingRecord)
{
    // The closing index record has lead 0xFF and starts at map_count. lookup_trail reads the start
    // of the record after its position, so for the last real lead this gives the segment's end.
    EXPECT_EQ(map_count, 17048);
    EXPECT_EQ(idx_count, 125);
    EXPECT_EQ(cp949_idx[idx_count - 1].lead, 0xFF);
    EXPECT_EQ(cp949_idx[idx_count - 1].start, map_count);
}

TEST(Tables, IndexAndSegmentsKeepTheirOrder)
{
    EXPECT_EQ(cp949_idx[0].start, 0);
    // Stopping before the closing record, which has no segment of its own.
    for (int i = 0; i + 1 < idx_count; ++i) {
        const idx_entry& e = cp949_idx[i];
        SCOPED_TRACE("index record " + std::to_string(i) + ", lead " + std::to_string(e.lead));
        EXPECT_LT(e.lead, cp949_idx[i + 1].lead);
        EXPECT_LE(e.start, cp949_idx[i + 1].start);
        for (int r = e.start; r < cp949_idx[i + 1].start; ++r) {
            EXPECT_EQ(cp949_map[r].lead, e.lead) << "record " << r;
            if (r > e.start) {
                // Trails strictly rising within a segment is what bsearch in lookup_trail needs,
                // and it also rules out a pair held twice.
                EXPECT_LT(cp949_map[r - 1].trail, cp949_map[r].trail) << "record " << r;
            }
        }
    }
}

TEST(Tables, EveryRecordHoldsOneCharacterInValidUtf8)
{
    std::set<long> seen;
    for (const map_entry& m : records) {
        const std::string u = utf8_of(m);
        const long cp = code_point(u);
        EXPECT_NE(cp, -1) << "code " << hex({char(m.lead), char(m.trail)}) << ": " << hex(u);
        EXPECT_TRUE(seen.insert(cp).second) << "U+" << std::hex << cp << " held twice";
    }
}

// Rows and checksums as published for code page 949.
TEST(Tables, KnownRows)
{
    const struct {
        unsigned char lead, trail;
        std::string utf8;
    } rows[] = {
        {0x81, 0x41, "\xEA\xB0\x82"}, {0xA1, 0xA1, "\xE3\x80\x80"}, {0xA1, 0xA4, "\xC2\xB7"},
        {0xA2, 0xE6, "\xE2\x82\xAC"}, {0xA2, 0xE7, "\xC2\xAE"},     {0xA4, 0xD4, "\xE3\x85\xA4"},
        {0xB0, 0xA1, "\xEA\xB0\x80"}, {0xC6, 0x52, "\xED\x9E\xA3"}, {0xC8, 0xFE, "\xED\x9E\x9D"},
        {0xCA, 0xA1, "\xE4\xBC\xBD"}, {0xFD, 0xFE, "\xE8\xA9\xB0"},
    };
    for (const auto& row : rows) {
        const map_entry* m = find(row.lead, row.trail);
        ASSERT_NE(m, nullptr) << hex({char(row.lead), char(row.trail)});
        EXPECT_EQ(hex(utf8_of(*m)), hex(row.utf8)) << "code " << hex({char(row.lead), char(row.trail)});
    }
    // The map begins at the first code, 0x81 0x41, and ends at the last, 0xFD 0xFE.
    EXPECT_EQ(&cp949_map[0], find(0x81, 0x41));
    EXPECT_EQ(&cp949_map[map_count - 1], find(0xFD, 0xFE));
}

TEST(Tables, Checksums)
{
    // Each record goes into all and into exactly one of inside or outside, so all's size is the
    // sum of theirs: 41130 + 44110 = 85240 = 17048 records × 5 bytes.
    std::vector<unsigned char> all, outside, inside, index;
    for (const map_entry& m : records) {
        for (auto* part : {&all, in_ksx1001_area(m) ? &inside : &outside})
            part->insert(part->end(), {m.lead, m.trail, m.utf8[0], m.utf8[1], m.utf8[2]});
    }
    // Both fields of each index record are written as four bytes, low byte first, so the checksum
    // does not depend on the host's byte order. 125 records × 2 fields × 4 bytes = 1000.
    for (const idx_entry& e : std::span(cp949_idx, static_cast<size_t>(idx_count)))
        for (std::int32_t v : {e.lead, e.start})
            for (int k = 0; k < 4; ++k)
                index.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * k)));

    EXPECT_EQ(all.size(), 85240u);
    EXPECT_EQ(outside.size(), 44110u);
    EXPECT_EQ(inside.size(), 41130u);
    EXPECT_EQ(index.size(), 1000u);
    EXPECT_EQ(crc32(all), 0xD6219D9Fu);
    EXPECT_EQ(crc32(outside), 0x4E8727F8u);
    EXPECT_EQ(crc32(inside), 0xD8823862u);
    EXPECT_EQ(crc32(index), 0xC459B22Au);
}

// Which trail bytes each lead byte has, and where its segments lie.
TEST(Tables, TrailBytesOfEachLead)
{
    using Ranges = std::vector<std::pair<int, int>>;
    // Trail bytes 0x41-0x5A and 0x61-0x7A, which most of the rows share.
    const Ranges common = {{0x41, 0x5A}, {0x61, 0x7A}};
    auto with = [&](Ranges more) {
        Ranges r = common;
        r.insert(r.end(), more.begin(), more.end());
        return r;
    };
    // Segment bounds follow from the trail counts. For leads 0x81-0xA1, 33 leads × (26 + 26 + 126)
    // trails = 5874 records, which is where 0xA2's segment starts.
    const struct {
        int first, last;
        Ranges trails;
        int start, end;
    } rows[] = {
        {0x81, 0xA1, with({{0x81, 0xFE}}), 0, 5874},
        {0xA2, 0xA2, with({{0x81, 0xE7}}), 5874, 6029},
        {0xA3, 0xA4, with({{0x81, 0xFE}}), 6029, 6385},
        {0xA5, 0xA5, with({{0x81, 0xAA}, {0xB0, 0xB9}, {0xC1, 0xD8}, {0xE1, 0xF8}}), 6385, 6537},
        {0xA6, 0xA6, with({{0x81, 0xE4}}), 6537, 6689},
        {0xA7, 0xA7, with({{0x81, 0xEF}}), 6689, 6852},
        {0xA8, 0xA8, with({{0x81, 0xA4}, {0xA6, 0xA6}, {0xA8, 0xAF}, {0xB1, 0xFE}}), 6852, 7027},
        {0xA9, 0xA9, with({{0x81, 0xFE}}), 7027, 7205},
        {0xAA, 0xAA, with({{0x81, 0xF3}}), 7205, 7372},
        {0xAB, 0xAB, with({{0x81, 0xF6}}), 7372, 7542},
        {0xAC, 0xAC, with({{0x81, 0xC1}, {0xD1, 0xF1}}), 7542, 7692},
        {0xAD, 0xAF, with({{0x81, 0xA0}}), 7692, 7944},
        {0xB0, 0xC5, with({{0x81, 0xFE}}), 7944, 11860},
        {0xC6, 0xC6, {{0x41, 0x52}, {0xA1, 0xFE}}, 11860, 11972},
        {0xC7, 0xC8, {{0xA1, 0xFE}}, 11972, 12160},
        {0xCA, 0xFD, {{0xA1, 0xFE}}, 12160, 17048},
    };
    for (const auto& row : rows) {
        std::vector<int> expected;
        for (auto [lo, hi] : row.trails)
            for (int t = lo; t <= hi; ++t)
                expected.push_back(t);
        for (int lead = row.first; lead <= row.last; ++lead) {
            SCOPED_TRACE("lead " + hex({char(lead)}));
            const int pos = lookup_lead(static_cast<unsigned char>(lead));
            ASSERT_NE(pos, no_lead);
            // The first lead in a row is checked against the row's start and the last against its
            // end. Segments are contiguous, so the boundaries between them follow.
            if (lead == row.first) {
                EXPECT_EQ(cp949_idx[pos].start, row.start);
            }
            if (lead == row.last) {
                EXPECT_EQ(cp949_idx[pos + 1].start, row.end);
            }
            std::vector<int> got;
            for (int r = cp949_idx[pos].start; r < cp949_idx[pos + 1].start; ++r)
                got.push_back(cp949_map[r].trail);
            EXPECT_EQ(got, expected);
        }
    }
    // 0xC9 and 0xFE have no codes. 0xFF is not found because lookup_lead leaves out the closing
    // record.
    for (int lead : {0x80, 0xC9, 0xFE, 0xFF})
        EXPECT_EQ(lookup_lead(static_cast<unsigned char>(lead)), no_lead) << "lead " << lead;
}

TEST(Tables, TwoByteEncodingsByLead)
{
    // Runs are counted by lead in table order. This relies on records being grouped by lead, which
    // IndexAndSegmentsKeepTheirOrder checks.
    std::vector<std::pair<int, int>> got;  // (lead, records with a two-byte form)
    for (const map_entry& m : records) {
        // A zero third byte is taken as a two-byte form.
        if (m.utf8[2] != 0)
            continue;
        if (got.empty() || got.back().first != m.lead)
            got.push_back({m.lead, 0});
        ++got.back().second;
    }
    const std::vector<std::pair<int, int>> expected = {{0xA1, 8},  {0xA2, 14}, {0xA5, 48},
                                                       {0xA8, 16}, {0xA9, 19}, {0xAC, 66}};
    EXPECT_EQ(got, expected);
}

// The 8822 added codes hold the syllables KS X 1001 lacks, and 0xB0A1-0xC8FE
// the 2350 it has, each in ascending Unicode order; together all 11172.
TEST(Tables, HangulSyllables)
{
    // Outside the KS X 1001 area every record must be a syllable. Inside it, only leads 0xB0-0xC8
    // are checked. The set counts the distinct syllables from both areas: 8822 + 2350 = 11172,
    // U+AC00 through U+D7A3.
    std::vector<long> added, ksx;
    std::set<long> all;
    for (const map_entry& m : records) {
        const long cp = code_point(utf8_of(m));
        const bool syllable = cp >= 0xAC00 && cp <= 0xD7A3;
        if (!in_ksx1001_area(m)) {
            EXPECT_TRUE(syllable) << "code " << hex({char(m.lead), char(m.trail)});
            added.push_back(cp);
        } else if (m.lead >= 0xB0 && m.lead <= 0xC8) {
            EXPECT_TRUE(syllable) << "code " << hex({char(m.lead), char(m.trail)});
            ksx.push_back(cp);
        }
        if (syllable)
            all.insert(cp);
    }
    EXPECT_EQ(added.size(), 8822u);
    EXPECT_EQ(ksx.size(), 2350u);
    EXPECT_TRUE(std::is_sorted(added.begin(), added.end()));
    EXPECT_TRUE(std::is_sorted(ksx.begin(), ksx.end()));
    EXPECT_EQ(all.size(), 11172u);
}

// Bytes above 0x7F must compare greater than ASCII bytes. If they were read as signed char, 0xFF
// against 0x81 would compare below and the sign would flip.
TEST(Lookup, ComparisonsTakeKeyBytesAsUnsigned)
{
    const struct {
        unsigned char key;
        int record;
        int sign;
    } cases[] = {
        {0x81, 0x81, 0}, {0xFF, 0x81, 1}, {0x81, 0xFF, -1}, {0x41, 0xFE, -1}, {0xFE, 0x41, 1}, {0x00, 0x00, 0},
    };
    for (const auto& c : cases) {
        const idx_entry idx{c.record, 0};
        // The lead is fixed and only the trail varies, because compare_map reads only the trail.
        const map_entry map{0x81, static_cast<std::uint8_t>(c.record), {0, 0, 0}};
        // The comparators return a difference, so only its sign is compared.
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(compare_idx(&c.key, &idx)), c.sign) << "key " << int(c.key) << " lead " << c.record;
        EXPECT_EQ(sign(compare_map(&c.key, &map)), c.sign) << "key " << int(c.key) << " trail " << c.record;
    }
}

// Every (lead, trail) pair with the high bit set in the lead byte: the lookup
// finds a record exactly when iconv decodes the pair, and with iconv's bytes.
TEST(Lookup, AgreesWithIconvOnEveryPair)
{
    std::vector<std::string> mismatches;
    int found = 0;
    // All 128 high lead bytes with all 256 trail bytes, so every pair that could start a two-byte
    // code is tried.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        const auto l = static_cast<unsigned char>(lead);
        // lookup_lead and iconv_has_lead must agree on whether each lead exists, apart from the
        // pair checks below.
        if ((lookup_lead(l) != no_lead) != iconv_has_lead(l))
            mismatches.push_back("lead " + hex({char(l)}) + ": lookup_lead and iconv disagree");
        for (int trail = 0; trail <= 0xFF; ++trail) {
            const auto t = static_cast<unsigned char>(trail);
            const auto expected = iconv_pair(l, t);
            const map_entry* m = find(l, t);
            found += m != nullptr;
            const std::string got = m ? hex(utf8_of(*m)) : "no record";
            const std::string want = expected ? hex(*expected) : "no record";
            if (got != want)
                mismatches.push_back("pair " + hex({char(l), char(t)}) + ": lookup " + got + ", iconv " + want);
        }
    }
    // The lookup finds as many pairs as there are records.
    EXPECT_EQ(found, 17048);
    // Only the first 20 mismatches are printed, and the count below still fails the test on any
    // mismatch.
    for (size_t i = 0; i < mismatches.size() && i < 20; ++i)
        ADD_FAILURE() << mismatches[i];
    EXPECT_EQ(mismatches.size(), 0u);
}

}  // namespace
