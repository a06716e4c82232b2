// SPDX-License-Identifier: MIT
// The decoding core over an input cut into spans: whatever the cuts, and by
// every path, the output and the diagnostics are those of the input in one
// piece by the portable path. The inputs put the hard cases at the edges of the core's 64-byte
// chunks and of its spans: a lead byte as a span's last byte, ASCII bytes
// after lead bytes, the bytes that are no lead byte, pairs that are no code.
#include "conversion_check.h"
#include "core/replacement.h"
#include "driver/convert.h"
#include "each_path.h"
#include "hex.h"
#include "memory_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace cp949;
using conversion_check::decode_spans;
using conversion_check::run_result;

// `before` bytes of ASCII, then `bytes`, then ASCII up to `length`.
std::string at(size_t before, const std::string& bytes, size_t length = 150)
{
    std::string s(before, 'a');
    s += bytes;
    if (s.size() < length)
        s += std::string(length - s.size(), 'z');
    return s;
}

// `s` after the byte `b`.
std::string first(char b, std::string s)
{
    s.insert(s.begin(), b);
    return s;
}

struct tricky {
    const char* what;
    std::string input;
};

const std::vector<tricky>& tricky_inputs()
{
    static const std::vector<tricky> inputs = {
        {"Hangul pairs, the chunk edge inside one", repeat("\xB0\xA1", 161)},
        {"Hangul pairs, the chunk edge between two", repeat("\xB0\xA1", 160)},
        {"words and spaces", repeat("\xC7\xD1\xB1\xDB \xB9\xAE\xC0\xDA ", 170)},
        {"a 2-byte code after two chunks of 3-byte codes",
         repeat("\xB0\xA1", 70) + "\xA1\xA4" + repeat("\xB0\xA1", 40)},
        {"added syllables with ASCII trail bytes",
         repeat("\x81\x41\x8C\x7A"
                "a",
                150)},
        {"a lead byte last in the first chunk", at(63, "\xB0\xA1")},
        {"a lead byte last in the first chunk, ASCII trail", at(63, "\x81\x41")},
        {"a bad pair across the chunk edge", at(63, "\xA2\xE8")},
        {"a lead byte before an ASCII byte at the chunk edge", at(63, "\xB0\"")},
        {"a lead byte past the chunk's reach", at(80, "\xB0\xA1")},
        {"bytes that start no code", at(20, "\x80\xB0\xA1\xC9\xFE\xFF\xB0\xA1\x80")},
        {"no lead byte where a run of pairs should have one", repeat("\xB0\xA1\xB0\xA1\xC9\xB0\xA1", 160)},
        {"a lead byte as the input's last byte", at(100, "\xB0", 0)},
        {"a lead byte as the input's last byte, in a run", repeat("\xB0\xA1", 60) + "\xB0"},
        {"ASCII runs longer than 16", repeat("0123456789abcdefghij\xB0\xA1", 170)},
        {"a chunk with a bad byte, a pair across its edge", first('\x80', at(62, "\xB0\xA1"))},
        {"a chunk with a bad byte, an ASCII byte kept across its edge", first('\x80', at(62, "\xA2\""))},
        {"a chunk with a bad byte, a bad pair across its edge", first('\x80', at(62, "\xA2\xE8"))},
        {"a chunk with a bad byte and a long ASCII run", first('\xFF', at(40, "\xB0\xA1"))},
        {"user-defined pairs inside Hangul words",
         repeat("\xB4\xD9\xC0\xBD \xC9\xA1\xBE\xC8\xB3\xE7 \xC9\xFE\xB0\xA1\xFE\xA1\xB3\xAA\xFE\xFE.", 200)},
        {"a user-defined pair across the chunk edge", at(63, "\xC9\xB0\xBE\xC8")},
        {"a user-defined pair last in the first chunk", at(62, "\xFE\xFE\xBE\xC8")},
        {"0xC9 and 0xFE before bytes that are no trail of theirs",
         at(20,
            "\xC9"
            "A\xC9\x80\xC9\xA0\xB0\xA1\xFE\xFF\xFE\x80\x41\xFE\xA0\xB0\xA1")},
        {"0xC9 and 0xFE before them at the chunk edge", at(63, "\xC9\xA0\xB0\xA1") + at(63, "\xFE\x81\x41")},
        {"0xC9 as the input's last byte", at(100, "\xC9", 0)},
        {"0xFE as the input's last byte, after a pair", repeat("\xB0\xA1", 60) + "\xFE"},
        {"random bytes",
         [] {
             std::string s;
             unsigned x = 12345;
             for (int i = 0; i < 300; ++i) {
                 x = x * 1103515245 + 12345;
                 s += static_cast<char>(x >> 16);
             }
             return s;
         }()},
    };
    return inputs;
}

::testing::AssertionResult same(const run_result& got, const run_result& whole)
{
    if (got.out == whole.out && got.err == whole.err)
        return ::testing::AssertionSuccess();
    const size_t o = first_difference(got.out, whole.out);
    const size_t e = first_difference(got.err, whole.err);
    return ::testing::AssertionFailure() << "output from byte " << o << ": " << hex(got.out.substr(o, 8))
                                         << " instead of " << hex(whole.out.substr(o, 8)) << "\ndiagnostics from byte "
                                         << e << ": " << got.err.substr(e, 60) << " instead of "
                                         << whole.err.substr(e, 60);
}

using DecodeSplit = each_path;

TEST_P(DecodeSplit, InOnePieceAsThePortablePath)
{
    for (const tricky& t : tricky_inputs()) {
        SCOPED_TRACE(t.what);
        EXPECT_TRUE(same(decode_spans(t.input, {}, GetParam()), decode_spans(t.input, {}, decode_path::portable)));
    }
}

TEST_P(DecodeSplit, TwoAndThreeSpansCutAnywhere)
{
    for (const tricky& t : tricky_inputs()) {
        SCOPED_TRACE(t.what);
        const run_result whole = decode_spans(t.input, {}, decode_path::portable);
        const size_t n = t.input.size();
        for (size_t i = 0; i <= n; ++i) {
            ASSERT_TRUE(same(decode_spans(t.input, {i}, GetParam()), whole)) << "cut at " << i;
            for (size_t j = i; j <= n; ++j)
                ASSERT_TRUE(same(decode_spans(t.input, {i, j}, GetParam()), whole)) << "cuts at " << i << ", " << j;
        }
    }
}

// Each kind of unit at every place of a 64-byte window and after codes that
// start at either parity, with ASCII bytes (NUL among them) before it: the
// kernels of whole windows take a window by its 2-byte cells, a lead byte at
// either byte of a cell, a lead byte last in a window with its trail byte in
// the next, and leave a window with a unit that is no code to the exact
// path. Cut into spans at places that move across the windows too.
TEST_P(DecodeSplit, EachUnitAtEachPlaceOfAWindow)
{
    const tricky units[] = {
        {"a 3-byte code", "\xB0\xA1"},
        {"a 2-byte code", "\xA1\xA4"},
        {"a code with an ASCII trail byte", "\x81\x41"},
        {"a Hanja", "\xFD\xFE"},
        {"a pair with no code", "\xA2\xE8"},
        {"a lead byte before an ASCII byte", "\xB0\""},
        {"a byte that starts no code", "\x80"},
        {"a user-defined pair", "\xC9\xA1"},
        {"a NUL byte", std::string(1, '\0')},
    };
    for (const tricky& u : units) {
        SCOPED_TRACE(u.what);
        std::string input;
        for (int k = 0; input.size() < 64 * 140; ++k) {
            input += repeat("\xC7\xD1", 2 * (k % 5));
            input += std::string(k % 3, k % 2 == 0 ? 'a' : '\0');
            input += u.input + "\xB3\xAA\xA1\xA4";
        }
        const run_result whole = decode_spans(input, {}, decode_path::portable);
        EXPECT_TRUE(same(decode_spans(input, {}, GetParam()), whole));
        for (size_t cut = 1; cut < 200; cut += 7)
            EXPECT_TRUE(same(decode_spans(input, {cut, input.size() / 2 + cut}, GetParam()), whole))
                << "cut at " << cut;
    }
}

// Every pair of bytes from 0x80 up, through the decoder, against iconv: the
// pairs that are codes packed together (whole chunks of codes), then with
// an ASCII byte after every fifth, then all of them, codes or not.
TEST_P(DecodeSplit, EveryPairAsIconvDecodesIt)
{
    std::string codes, spaced, all;
    for (int lead = 0x80; lead < 0x100; ++lead) {
        for (int trail = 0; trail < 0x100; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            all += pair;
            if (!conversion_check::ref().pair[lead << 8 | trail])
                continue;
            codes += pair;
            spaced += pair;
            if (codes.size() % 10 == 0)
                spaced += static_cast<char>('!' + trail % 90);
        }
    }
    ASSERT_GT(codes.size(), 30000u);
    for (const std::string* input : {&codes, &spaced, &all}) {
        EXPECT_EQ(conversion_check::check(*input, GetParam()), "");
        // None breaks the valid ones.
        if (input != &all) {
            EXPECT_EQ(decode_spans(*input, {}, GetParam()).err, "");
        }
    }
}

// Where each bad unit stands in the output, as decode_placed tells it in
// spans cut anywhere, is where decoding up to the unit's first byte ends.
TEST_P(DecodeSplit, OutputPlacesOfBadUnitsCutAnywhere)
{
    for (const tricky& t : tricky_inputs()) {
        SCOPED_TRACE(t.what);
        const std::vector<conversion_check::unit_ref> units =
            conversion_check::units_of(t.input, decode_path::portable);
        const auto* data = reinterpret_cast<const unsigned char*>(t.input.data());
        const size_t n = t.input.size();
        for (size_t i = 0; i <= n; ++i) {
            decode_state state;
            std::vector<size_t> places;
            size_t written = 0;
            for (const auto& [from, to] : {std::pair{size_t{0}, i}, std::pair{i, n}}) {
                std::vector<unsigned char> out(decode_out_room(to - from));
                std::vector<bad_unit> bad(decode_bad_room(to - from));
                std::vector<std::uint32_t> at(decode_bad_room(to - from));
                const decode_result d =
                    decode_placed(state, data + from, to - from, out.data(), bad.data(), at.data(), GetParam());
                for (size_t k = 0; k < d.bad; ++k)
                    places.push_back(written + at[k]);
                written += d.written;
            }
            bad_unit last[1];
            if (decode_end(state, last) != 0)
                places.push_back(written);
            ASSERT_EQ(places.size(), units.size()) << "cut at " << i;
            for (size_t k = 0; k < units.size(); ++k)
                ASSERT_EQ(places[k], units[k].place)
                    << "unit " << k << " at byte " << units[k].first << ", cut at " << i;
        }
    }
}

INSTANTIATE_FOR_EACH_PATH(DecodeSplit);

// The replacement put at each place, against inserting it into a string.
TEST(Replacement, PutAtEachPlace)
{
    const std::string out = "0123456789";
    const struct {
        std::vector<std::uint32_t> places;
        std::string r;
    } cases[] = {
        {{}, "?"},          {{0}, "\xEF\xBF\xBD"},       {{10}, "<?>"}, {{0, 0, 10, 10}, "#"}, {{3, 3, 7}, "xy"},
        {{1, 2, 3, 9}, ""}, {{5}, std::string(16, 'r')},
    };
    for (const auto& c : cases) {
        std::string expected;
        size_t from = 0;
        for (const std::uint32_t p : c.places) {
            expected += out.substr(from, p - from) + c.r;
            from = p;
        }
        expected += out.substr(from);
        std::vector<unsigned char> buf(out.size() + c.places.size() * c.r.size());
        std::copy(out.begin(), out.end(), buf.begin());
        const size_t len = put_replacements(buf.data(), out.size(), c.places.data(), c.places.size(),
                                            reinterpret_cast<const unsigned char*>(c.r.data()), c.r.size());
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len)), expected);
    }
}

// What is valid UTF-8, against the tests' own checker and Python's rules at
// the edges: overlong forms, surrogates, past U+10FFFF, cut sequences.
TEST(Replacement, ValidUtf8)
{
    const struct {
        std::string s;
        bool valid;
    } cases[] = {
        {"", true},
        {"?", true},
        {"\xEF\xBF\xBD", true},
        {"\xC2\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xEF\xBF", false},
        {"\x80", false},
        {"\xFF", false},
        {"a\xE4\xB8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(reinterpret_cast<const unsigned char*>(c.s.data()), c.s.size()), c.valid) << hex(c.s);
        EXPECT_EQ(!conversion_check::utf8_error(c.s).has_value(), c.valid) << hex(c.s);
    }
}

// The driver reads the input in pieces of any size and decodes it in spans
// of its own, its lines formatted into a buffer that it flushes as it fills,
// in turn or overlapped: the same bytes as the core in one piece.
TEST(DecodeDriver, TheDriverInPiecesOfAnySize)
{
    for (const tricky& t : tricky_inputs()) {
        SCOPED_TRACE(t.what);
        const run_result whole = decode_spans(t.input);
        for (const writing how : {writing::in_turn, writing::behind, writing::behind_refused}) {
            for (const size_t piece : {1, 7, 64, 4093}) {
                memory_input in{t.input, never, piece};
                memory_output out{"", never}, err{"", never};
                const convert_outcome o = run_converter(*std::make_unique<converter>(), in, out, err, how);
                EXPECT_EQ(o.read_error + o.write_error, 0);
                EXPECT_TRUE(same({out.data, err.data}, whole)) << "pieces of " << piece << ", " << name_of(how);
            }
        }
    }
}

// Replaced or stopped, the driver in pieces of any size, in turn or
// behind, against the skipping output with the replacement put at each
// unit's place (conversion_check::units_of), and cut at the first unit.
TEST(DecodeDriver, ReplaceAndStopInPiecesOfAnySize)
{
    for (const tricky& t : tricky_inputs()) {
        SCOPED_TRACE(t.what);
        const run_result whole = decode_spans(t.input);
        const std::vector<conversion_check::unit_ref> units = conversion_check::units_of(t.input);
        for (const std::string r : {"\xEF\xBF\xBD", "?", "", "[bad byte here!]"}) {
            for (const writing how : {writing::in_turn, writing::behind}) {
                for (const size_t piece : {1, 7, 4093}) {
                    memory_input in{t.input, never, piece};
                    memory_output out{"", never}, err{"", never};
                    error_policy policy;
                    policy.mode = on_error::replace;
                    policy.replacement = r;
                    const convert_outcome o = run_converter(*std::make_unique<converter>(), in, out, err, how, policy);
                    EXPECT_EQ(o.read_error + o.write_error, 0);
                    EXPECT_EQ(o.bad, units.size());
                    EXPECT_FALSE(o.stopped);
                    EXPECT_TRUE(
                        same({out.data, err.data}, {conversion_check::replaced(whole.out, units, r), whole.err}))
                        << "replaced by " << hex(r) << ", pieces of " << piece << ", " << name_of(how);
                }
            }
        }
        for (const size_t piece : {1, 7, 4093}) {
            memory_input in{t.input, never, piece};
            memory_output out{"", never}, err{"", never};
            error_policy policy;
            policy.mode = on_error::stop;
            const convert_outcome o =
                run_converter(*std::make_unique<converter>(), in, out, err, writing::in_turn, policy);
            EXPECT_EQ(o.stopped, !units.empty());
            const std::string first_line = whole.err.substr(0, whole.err.find('\n') + 1);
            EXPECT_TRUE(same(
                {out.data, err.data},
                {units.empty() ? whole.out : whole.out.substr(0, units[0].place), units.empty() ? "" : first_line}))
                << "stopped, pieces of " << piece;
        }
    }
}

// Replaced with every byte bad (so that blocks go on in new rooms), or
// stopped, with an output that takes all or fails, in turn or behind: the
// failure is told, what reached the output is the start of the whole, and
// the lines are the core's.
TEST(DecodeDriver, ReplaceAndStopWithAFailingOutput)
{
    const std::string input = std::string(300000, '\x80') + repeat("\xB0\xA1", 20000) + "\xA2\xE8";
    const run_result whole = decode_spans(input);
    const std::vector<conversion_check::unit_ref> units = conversion_check::units_of(input);
    const std::string r = "0123456789abcdef";
    const std::string replaced = conversion_check::replaced(whole.out, units, r);
    for (const writing how : {writing::in_turn, writing::behind}) {
        for (const size_t limit : {never, size_t{0}, size_t{100}, size_t{1} << 17, size_t{3} << 20}) {
            // Whole blocks read at once, so that their output outgrows a room.
            memory_input in{input, never, size_t{1} << 20};
            memory_output out{"", limit}, err{"", never};
            error_policy policy;
            policy.mode = on_error::replace;
            policy.replacement = r;
            const convert_outcome o = run_converter(*std::make_unique<converter>(), in, out, err, how, policy);
            EXPECT_EQ(o.write_error, limit == never ? 0 : ENOSPC) << "limit " << limit << ", " << name_of(how);
            if (limit == never) {
                // Every block went on in new rooms: the whole, and the
                // offset of the last line right.
                EXPECT_TRUE(same({out.data, err.data}, {replaced, whole.err})) << name_of(how);
            } else {
                EXPECT_EQ(out.data, replaced.substr(0, out.data.size()));
                EXPECT_EQ(err.data, whole.err.substr(0, err.data.size()));
            }
        }
    }
    memory_input in{"ab" + input, never, 4093};
    memory_output out{"", 1}, err{"", never};
    error_policy policy;
    policy.mode = on_error::stop;
    const convert_outcome o = run_converter(*std::make_unique<converter>(), in, out, err, writing::in_turn, policy);
    EXPECT_EQ(o.write_error, ENOSPC);
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(out.data, "a");
    EXPECT_EQ(err.data, "ERROR: 128 is not defined in CP949.\n");
}

}  // namespace
