// SPDX-License-Identifier: MIT
// The encoding core, on every path: every character against Python's cp949
// encoder, every jamo sequence against Python's NFC form of it, random bytes
// against Python's decode('utf-8-sig', 'replace') and encode(...,
// 'xmlcharrefreplace') (tests/encode_oracle.py, run by ctest, writes what
// they make: CP949_ENCODE_ORACLE), every code back through the decoder, and
// the units, records, policies and places of a table of cases.
#include "core/decode.h"
#include "core/encode.h"
#include "each_path.h"
#include "hex.h"
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cp949;

struct encoded {
    std::string out;
    std::vector<encode_bad> bad;
    std::vector<size_t> stops;  // input read at each stop
};

// `input` in one call with room for all of it (a call more after each stop).
encoded encode_whole(const std::string& input, const encode_options& options, decode_path path)
{
    encoded e;
    encode_state state;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    std::vector<unsigned char> out(input.size() * 16 + 16);
    std::vector<encode_bad> bad(input.size() + 1);
    size_t from = 0;
    for (;;) {
        const encode_result r = encode(state, options, in + from, input.size() - from, true, out.data(), out.size(),
                                       bad.data(), bad.size(), path);
        e.out.append(reinterpret_cast<const char*>(out.data()), r.written);
        e.bad.insert(e.bad.end(), bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(r.records));
        from += r.read;
        if (r.status != encode_status::stopped)
            break;
        e.stops.push_back(from);
    }
    return e;
}

std::string from_hex(const std::string& h)
{
    std::string s;
    if (h == "-")
        return s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// CP949 through the decoding core: its UTF-8, or "!" where it has a record.
std::string decoded(const std::string& cp949)
{
    decode_state state;
    std::vector<unsigned char> out(decode_out_room(cp949.size()));
    std::vector<bad_unit> bad(decode_bad_room(cp949.size()));
    const decode_result r =
        decode(state, reinterpret_cast<const unsigned char*>(cp949.data()), cp949.size(), out.data(), bad.data());
    if (r.bad != 0 || decode_end(state, bad.data()) != 0)
        return "!";
    return std::string(reinterpret_cast<const char*>(out.data()), r.written);
}

// The oracle's lines of one kind, split into fields.
const std::vector<std::vector<std::string>>& oracle(const std::string& kind)
{
    static const std::vector<std::vector<std::string>> none;
    static const auto lines = [] {
        std::vector<std::vector<std::string>> all;
        const char* name = std::getenv("CP949_ENCODE_ORACLE");
        if (name == nullptr || *name == '\0')
            return all;
        std::ifstream f(name);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream fields(line);
            std::vector<std::string> v;
            for (std::string w; fields >> w;)
                v.push_back(w);
            all.push_back(v);
        }
        return all;
    }();
    static std::vector<std::vector<std::string>> of_kind;
    of_kind.clear();
    for (const auto& v : lines)
        if (!v.empty() && v[0] == kind)
            of_kind.push_back(v);
    return of_kind.empty() ? none : of_kind;
}

class Encode : public each_path {};

// Each of the 17,048 codes, as the decoder reads it, encodes to itself.
TEST_P(Encode, EveryCodeOfTheDecoderComesBack)
{
    size_t codes = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = decoded(pair);
            if (utf8 == "!" || utf8.size() < 2)
                continue;
            ++codes;
            const encoded e = encode_whole(utf8, {}, GetParam());
            ASSERT_EQ(hex(e.out), hex(pair)) << "U+ of " << hex(utf8);
            ASSERT_TRUE(e.bad.empty());
        }
    }
    EXPECT_EQ(codes, 17048u);  // the published count of CP949's double-byte codes
}

// Every scalar value of the BMP and a sample above: encodable where Python's
// cp949 encoder is, to its bytes, and back through the decoder to itself;
// otherwise one record of the character and nothing written.
TEST_P(Encode, EveryCharacterAsPythonsEncoderHasIt)
{
    const auto& chars = oracle("char");
    ASSERT_GT(chars.size(), 60000u) << "CP949_ENCODE_ORACLE: run through ctest, which writes it with python3";
    for (const auto& v : chars) {
        const auto cp = static_cast<std::uint32_t>(std::stoul(v[1], nullptr, 16));
        // After "a", so that U+FEFF is not a byte order mark.
        std::string in = "a";
        in += utf8_of(cp);
        const encoded e = encode_whole(in, {}, GetParam());
        if (v[2] == "-") {
            ASSERT_EQ(e.out, "a") << v[1];
            ASSERT_EQ(e.bad.size(), 1u) << v[1];
            ASSERT_EQ(e.bad[0].code_point, cp) << v[1];
            ASSERT_EQ(e.bad[0].byte_count, 0) << v[1];
        } else {
            ASSERT_EQ(hex(e.out), hex('a' + from_hex(v[2]))) << v[1];
            ASSERT_TRUE(e.bad.empty()) << v[1];
            ASSERT_EQ(hex(decoded(e.out)), hex(in)) << v[1];
        }
    }
}

// L V and L V T: the syllable that Python's NFC composes them to; without
// composing, three units CP949 lacks.
TEST_P(Encode, JamoComposeAsNfcDoes)
{
    const auto& jamo = oracle("jamo");
    ASSERT_EQ(jamo.size(), 19u * 21 * 28);
    encode_options apart;
    apart.compose = false;
    for (const auto& v : jamo) {
        const std::string in = from_hex(v[1]);
        ASSERT_EQ(hex(encode_whole(in, {}, GetParam()).out), hex(from_hex(v[2]))) << v[1];
        const encoded e = encode_whole(in, apart, GetParam());
        ASSERT_EQ(e.out, "");
        ASSERT_EQ(e.bad.size(), in.size() / 3);
    }
}

// Random bytes: as Python replaces each maximal subpart of invalid UTF-8 by
// U+FFFD and writes a reference for each character CP949 lacks; one record of
// invalid UTF-8 for each U+FFFD.
TEST_P(Encode, InvalidUtf8AndReferencesAsPythonMakesThem)
{
    const auto& inputs = oracle("input");
    ASSERT_GT(inputs.size(), 1000u);
    encode_options ncr;
    ncr.policy = encode_policy::ncr;
    ncr.compose = false;
    for (const auto& v : inputs) {
        const std::string in = from_hex(v[1]);
        const encoded e = encode_whole(in, ncr, GetParam());
        ASSERT_EQ(hex(e.out), hex(from_hex(v[2]))) << v[1];
        size_t invalid = 0;
        for (const encode_bad& b : e.bad)
            invalid += b.byte_count != 0;
        ASSERT_EQ(invalid, std::stoul(v[3])) << v[1];
    }
}

// A record as the table below writes it: offset, line, column, and the
// character (U+XXXX) or the invalid bytes (hex).
std::string record_text(const encode_bad& b)
{
    std::ostringstream s;
    s << b.offset << ' ' << b.line << ':' << b.column << ' ';
    if (b.byte_count != 0) {
        s << hex(std::string(reinterpret_cast<const char*>(b.bytes), b.byte_count));
    } else {
        char u[16];
        std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(b.code_point));
        s << u;
    }
    return s.str();
}

struct unit_case {
    const char* what;
    std::string input;
    std::string out;                   // with the default options
    std::vector<std::string> records;  // record_text of each
};

const std::vector<unit_case>& unit_cases()
{
    static const std::vector<unit_case> cases = {
        {"ASCII and Hangul", "a\xEA\xB0\x80z", "a\xB0\xA1z", {}},
        {"a stray continuation byte", "a\x80z", "az", {"1 1:2 80"}},
        {"two stray continuation bytes, two units", "\x80\xBF", "", {"0 1:1 80", "1 1:2 BF"}},
        {"a sequence cut short by ASCII", "\xE2\x82z", "z", {"0 1:1 E2 82"}},
        {"a sequence cut short by the input's end", "z\xF0\x9F\x98", "z", {"1 1:2 F0 9F 98"}},
        {"an overlong slash: C0 and AF alone", "\xC0\xAF", "", {"0 1:1 C0", "1 1:2 AF"}},
        {"an overlong NUL in three bytes", "\xE0\x80\x80", "", {"0 1:1 E0", "1 1:2 80", "2 1:3 80"}},
        {"an encoded surrogate", "\xED\xA0\x80", "", {"0 1:1 ED", "1 1:2 A0", "2 1:3 80"}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "", {"0 1:1 F4", "1 1:2 90", "2 1:3 80", "3 1:4 80"}},
        {"bytes that start nothing", "\xF5\xFF\xFEx", "x", {"0 1:1 F5", "1 1:2 FF", "2 1:3 FE"}},
        {"E0 before a byte it may not take", "\xE0\x9F\xBF", "", {"0 1:1 E0", "1 1:2 9F", "2 1:3 BF"}},
        {"a character CP949 lacks", "\xC3\xBF\xF0\x9F\x98\x80.", ".", {"0 1:1 U+00FF", "2 1:2 U+1F600"}},
        {"lines and columns in characters",
         "\xEA\xB0\x80\n\xEA\xB0\x80\xEA\xB0\x80\xC3\xBF\n\n\x80",
         "\xB0\xA1\n\xB0\xA1\xB0\xA1\n\n",
         {"10 2:3 U+00FF", "14 4:1 80"}},
        {"CR LF: LF ends the line", "a\r\n\xC3\xBF", "a\r\n", {"3 2:1 U+00FF"}},
        {"a leading BOM dropped, not counted", "\xEF\xBB\xBF\xC3\xBF", "", {"3 1:1 U+00FF"}},
        {"a BOM after the first byte is a character", "a\xEF\xBB\xBF", "a", {"1 1:2 U+FEFF"}},
        {"two BOMs: the second one stays", "\xEF\xBB\xBF\xEF\xBB\xBF", "", {"3 1:1 U+FEFF"}},
        {"L V composed", "\xE1\x84\x80\xE1\x85\xA1", "\xB0\xA1", {}},
        {"L V T composed", "\xE1\x84\x92\xE1\x85\xB5\xE1\x87\x82", "\xC6\x52", {}},
        {"L V T T: the second T alone",
         "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8\xE1\x86\xA8",
         "\xB0\xA2",
         {"9 1:4 U+11A8"}},
        {"an L alone before ASCII", "\xE1\x84\x80x", "x", {"0 1:1 U+1100"}},
        {"an L alone at the end", "x\xE1\x84\x80", "x", {"1 1:2 U+1100"}},
        {"L L V: the first L alone", "\xE1\x84\x80\xE1\x84\x81\xE1\x85\xA1", "\xB1\xEE", {"0 1:1 U+1100"}},
        {"an L before invalid UTF-8", "\xE1\x84\x80\x80", "", {"0 1:1 U+1100", "3 1:2 80"}},
        {"a V alone", "\xE1\x85\xA1", "", {"0 1:1 U+1161"}},
        {"an old L (U+1113) is not composed", "\xE1\x84\x93\xE1\x85\xA1", "", {"0 1:1 U+1113", "3 1:2 U+1161"}},
        {"an old V (U+1176) is not composed", "\xE1\x84\x80\xE1\x85\xB6", "", {"0 1:1 U+1100", "3 1:2 U+1176"}},
        {"L V then an old T (U+11C3)", "\xE1\x84\x80\xE1\x85\xA1\xE1\x87\x83", "\xB0\xA1", {"6 1:3 U+11C3"}},
        {"a combining accent is not composed", "e\xCC\x81", "e", {"1 1:2 U+0301"}},
    };
    return cases;
}

TEST_P(Encode, TheUnitsAndTheirPlaces)
{
    for (const unit_case& c : unit_cases()) {
        const encoded e = encode_whole(c.input, {}, GetParam());
        EXPECT_EQ(hex(e.out), hex(c.out)) << c.what;
        std::vector<std::string> records;
        for (const encode_bad& b : e.bad)
            records.push_back(record_text(b));
        EXPECT_EQ(records, c.records) << c.what;
    }
}

// Each policy over one input: what each unit becomes, and where stop stops.
TEST_P(Encode, EachPolicy)
{
    // 'a', U+00FF, 0x80 alone, Hangul, an L alone, '.'
    const std::string in = "a\xC3\xBF\x80\xEA\xB0\x80\xE1\x84\x80.";
    encode_options o;
    const struct {
        encode_policy policy;
        std::string replacement;
        std::string out;
        std::vector<size_t> stops;
    } cases[] = {
        {encode_policy::skip, "?", "a\xB0\xA1.", {}},
        {encode_policy::replace, "?", "a??\xB0\xA1?.", {}},
        {encode_policy::replace, "", "a\xB0\xA1.", {}},
        {encode_policy::replace, "\xA1\xDA\xA1\xDA", "a\xA1\xDA\xA1\xDA\xA1\xDA\xA1\xDA\xB0\xA1\xA1\xDA\xA1\xDA.", {}},
        {encode_policy::ncr, "?", "a&#255;&#65533;\xB0\xA1&#4352;.", {}},
        // Stopped after each unit: the L's record comes when '.' is read,
        // which then is not.
        {encode_policy::stop, "?", "a\xB0\xA1.", {3, 4, 10}},
    };
    for (const auto& c : cases) {
        o.policy = c.policy;
        o.replacement_len = static_cast<std::uint8_t>(c.replacement.size());
        std::copy(c.replacement.begin(), c.replacement.end(), o.replacement);
        const encoded e = encode_whole(in, o, GetParam());
        EXPECT_EQ(hex(e.out), hex(c.out)) << static_cast<int>(c.policy);
        EXPECT_EQ(e.bad.size(), 3u) << static_cast<int>(c.policy);
        EXPECT_EQ(e.stops, c.stops) << static_cast<int>(c.policy);
    }
}

// The output room: a unit is taken whole or not at all, and a call with too
// little room for the next unit reads nothing more.
TEST_P(Encode, OutputFullBeforeAUnitThatDoesNotFit)
{
    const std::string in = "ab\xEA\xB0\x80\xC3\xBF";
    encode_options ncr;
    ncr.policy = encode_policy::ncr;
    const struct {
        size_t room;
        size_t read, written;
        encode_status status;
    } cases[] = {
        {0, 0, 0, encode_status::output_full}, {1, 1, 1, encode_status::output_full},
        {3, 2, 2, encode_status::output_full}, {4, 5, 4, encode_status::output_full},
        {9, 5, 4, encode_status::output_full}, {10, 7, 10, encode_status::input_read},
    };
    for (const auto& c : cases) {
        encode_state state;
        std::vector<unsigned char> out(c.room);
        encode_bad bad[2];
        const encode_result r = encode(state, ncr, reinterpret_cast<const unsigned char*>(in.data()), in.size(), true,
                                       out.data(), out.size(), bad, 2, GetParam());
        EXPECT_EQ(r.read, c.read) << "room " << c.room;
        EXPECT_EQ(r.written, c.written) << "room " << c.room;
        EXPECT_EQ(r.status, c.status) << "room " << c.room;
    }
}

INSTANTIATE_FOR_EACH_PATH(Encode);

}  // namespace
