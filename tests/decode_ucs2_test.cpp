// SPDX-License-Identifier: MIT
// The core's code-point form against its UTF-8 form: for every input, cut
// anywhere, the units are the characters of the UTF-8 that decode() writes
// for it (read back by a UTF-8 reader of this test's own), and the records
// are the same records. And libcp949's cp949_decode_utf16 against
// cp949_decode the same way, through the shared library.
#include "core/decode.h"
#include "core/decode_ucs2.h"
#include "cp949/cp949.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace cp949;

struct decoded {
    std::u16string units;
    std::vector<bad_unit> bad;  // places made absolute: a lone byte's -1 becomes its offset
};

bool operator==(const bad_unit& a, const bad_unit& b)
{
    return a.at == b.at && a.first == b.first && a.kind == b.kind &&
        (a.kind == bad_kind::lone_byte || a.second == b.second);
}

// The characters of well-formed UTF-8 of 1 to 3 bytes a character.
std::u16string utf16_of(const std::string& utf8)
{
    std::u16string s;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        unsigned cp = len == 1 ? b : len == 2 ? b & 0x1F : b & 0x0F;
        for (int k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        s += static_cast<char16_t>(cp);
        i += static_cast<size_t>(len);
    }
    return s;
}

void add_records(decoded& d, const bad_unit* bad, size_t n, std::uint64_t base)
{
    for (size_t k = 0; k < n; ++k) {
        bad_unit u = bad[k];
        u.at = static_cast<std::int32_t>(static_cast<std::int64_t>(base) + u.at);
        d.bad.push_back(u);
    }
}

// Each test runs by the chunk loop alone and by the AVX-512 kernel where
// the processor has it (else the chunk loop again).
class DecodeUcs2 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !has_ucs2_windows())
            GTEST_SKIP() << "the AVX-512 (VBMI2) kernel: this processor or build lacks it";
    }
};

// The input cut at `cuts`, by decode() or by decode_ucs2() (`wide`: with
// its AVX-512 kernel).
decoded run(const std::string& input, const std::vector<size_t>& cuts, bool ucs2, bool wide = false)
{
    decoded d;
    decode_state state;
    std::string utf8;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t to : ends) {
        const size_t n = to - from;
        const auto* in = reinterpret_cast<const unsigned char*>(input.data() + from);
        std::vector<bad_unit> bad(decode_bad_room(n));
        const std::uint64_t base = state.offset;
        decode_result r;
        if (ucs2) {
            // Exactly the room asked for, so that a store past it shows.
            std::vector<std::uint16_t> out(decode_ucs2_out_room(n));
            r = decode_ucs2(state, in, n, out.data(), bad.data(), wide);
            d.units.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.written));
        } else {
            std::vector<unsigned char> out(decode_out_room(n));
            r = decode(state, in, n, out.data(), bad.data());
            utf8.append(reinterpret_cast<const char*>(out.data()), r.written);
        }
        add_records(d, bad.data(), r.bad, base);
        from = to;
    }
    bad_unit end;
    add_records(d, &end, decode_end(state, &end), state.offset);
    if (!ucs2)
        d.units = utf16_of(utf8);
    return d;
}

::testing::AssertionResult same(const decoded& got, const decoded& want)
{
    size_t u = 0;
    while (u < got.units.size() && u < want.units.size() && got.units[u] == want.units[u])
        ++u;
    if (u != got.units.size() || u != want.units.size())
        return ::testing::AssertionFailure()
            << "unit " << u << " of " << got.units.size() << " (" << want.units.size() << " wanted) differs";
    if (got.bad.size() != want.bad.size())
        return ::testing::AssertionFailure() << got.bad.size() << " records, " << want.bad.size() << " wanted";
    for (size_t k = 0; k < got.bad.size(); ++k)
        if (!(got.bad[k] == want.bad[k]))
            return ::testing::AssertionFailure() << "record " << k << " at " << got.bad[k].at << " differs";
    return ::testing::AssertionSuccess();
}

std::string noise(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s += static_cast<char>(seed >> 16);
    }
    return s;
}

// The hard cases at the edges of the 64-byte chunks, each in a few forms.
const std::vector<std::string>& inputs()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v = {
            repeat("\xB0\xA1", 161),
            repeat("\xC7\xD1\xB1\xDB \xB9\xAE\xC0\xDA ", 400),
            repeat("\x81\x41\x8C\x7A"
                   "a",
                   150),
            repeat("\xA1\xA4\xA8\xA1\xB0\xA1", 120),  // characters below U+0100 among Hangul
            repeat("0123456789abcdefghij\xB0\xA1", 170),
            repeat("\xB4\xD9\xC0\xBD \xC9\xA1\xBE\xC8\xB3\xE7 \xC9\xFE\xB0\xA1\xFE\xA1\xB3\xAA\xFE\xFE.", 300),
            noise(400, 1),
            noise(300, 7) + repeat("\xB0\xA1", 100),
        };
        // Each hard unit at every place around the first chunk's edge.
        const char* const units[] = {"\xB0\xA1", "\x81\x41", "\xA2\xE8", "\xB0\"",   "\x80",
                                     "\xFF",     "\xC9\xB0", "\xFE\xFE", "\xC9\x41", "\xB0"};
        for (const char* unit : units)
            for (size_t before : {0, 1, 61, 62, 63, 64, 65, 66, 127, 128})
                for (const std::string& around : {std::string("a"), std::string("\xB0\xA1")}) {
                    std::string s = repeat(around, before);
                    s.resize(before);
                    s += unit;
                    v.push_back(s);
                    v.push_back(s + repeat("\xBE\xC8", 80));
                }
        return v;
    }();
    return all;
}

TEST_P(DecodeUcs2, AsTheUtf8FormInOnePiece)
{
    for (const std::string& s : inputs()) {
        SCOPED_TRACE(hex(s.substr(0, 80)));
        EXPECT_TRUE(same(run(s, {}, true, GetParam()), run(s, {}, false)));
    }
}

TEST_P(DecodeUcs2, AsTheUtf8FormCutAnywhere)
{
    for (const std::string& s : inputs()) {
        SCOPED_TRACE(hex(s.substr(0, 80)));
        const decoded whole = run(s, {}, false);
        for (size_t i = 0; i <= s.size(); ++i) {
            ASSERT_TRUE(same(run(s, {i}, true, GetParam()), whole)) << "cut at " << i;
            ASSERT_TRUE(same(run(s, {i / 2, i}, true, GetParam()), whole)) << "cuts at " << i / 2 << ", " << i;
        }
    }
}

// Every pair of bytes, alone and packed into chunks, and each pair in a
// chunk of Hangul, cut between its bytes.
TEST_P(DecodeUcs2, EveryPair)
{
    std::string all;
    for (int lead = 0; lead < 0x100; ++lead)
        for (int trail = 0; trail < 0x100; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            all += pair;
            const std::string s = repeat("\xB0\xA1", 40) + pair + repeat("\xB0\xA1", 40);
            ASSERT_TRUE(same(run(s, {}, true, GetParam()), run(s, {}, false))) << hex(pair);
            ASSERT_TRUE(same(run(s, {81}, true, GetParam()), run(s, {}, false))) << hex(pair);
        }
    EXPECT_TRUE(same(run(all, {}, true, GetParam()), run(all, {}, false)));
    // The codes alone, packed into windows of 32 pairs, and each after an
    // ASCII byte.
    std::string codes, spaced;
    for (size_t k = 0; k < all.size(); k += 2)
        if (run(all.substr(k, 2), {}, false).bad.empty() && static_cast<unsigned char>(all[k]) >= 0x80) {
            codes += all.substr(k, 2);
            spaced += "a" + all.substr(k, 2);
        }
    EXPECT_TRUE(same(run(codes, {}, true, GetParam()), run(codes, {}, false)));
    EXPECT_TRUE(same(run(spaced, {}, true, GetParam()), run(spaced, {}, false)));
}

INSTANTIATE_TEST_SUITE_P(Loops, DecodeUcs2, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "avx512vbmi2" : "chunks");
                         });

// cp949_decode_utf16 against cp949_decode: pieces of every size, the last
// call with and without bytes, and the two taking turns.
TEST(CApiUtf16, AsCp949Decode)
{
    for (const std::string& s : inputs()) {
        SCOPED_TRACE(hex(s.substr(0, 80)));
        cp949_decoder* d8 = cp949_decoder_new();
        std::vector<std::uint8_t> utf8(cp949_max_utf8_length(s.size()));
        std::vector<cp949_bad_unit> want(s.size() + 1);
        size_t src_len = s.size(), dst_len = utf8.size(), bad_len = want.size();
        ASSERT_EQ(cp949_decode(d8, reinterpret_cast<const std::uint8_t*>(s.data()), &src_len, utf8.data(), &dst_len,
                               want.data(), &bad_len, 1),
                  CP949_INPUT_EMPTY);
        want.resize(bad_len);
        const std::u16string want_units = utf16_of(std::string(utf8.begin(), utf8.begin() + dst_len));
        cp949_decoder_free(d8);

        cp949_decoder* d = cp949_decoder_new();
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{63}, size_t{65}, s.size() + 1}) {
            std::u16string units;
            std::vector<cp949_bad_unit> got;
            for (size_t at = 0; at <= s.size(); at += piece) {
                const size_t n = std::min(piece, s.size() - at);
                std::vector<std::uint16_t> dst(cp949_max_utf16_length(n));
                std::vector<cp949_bad_unit> bad(n + 1);
                size_t units_len = dst.size(), records = bad.size();
                ASSERT_EQ(cp949_decode_utf16(d, reinterpret_cast<const std::uint8_t*>(s.data() + at), n, dst.data(),
                                             &units_len, bad.data(), &records, at + piece > s.size()),
                          0);
                units.append(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(units_len));
                got.insert(got.end(), bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(records));
            }
            EXPECT_TRUE(units == want_units) << "pieces of " << piece;
            ASSERT_EQ(got.size(), want.size()) << "pieces of " << piece;
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(std::memcmp(&got[k], &want[k], offsetof(cp949_bad_unit, is_pair) + 1), 0)
                    << "record " << k << ", pieces of " << piece;
            cp949_decoder_reset(d);
        }
        cp949_decoder_free(d);
    }
}

TEST(CApiUtf16, RefusesTooLittleRoomAndWaitingOutput)
{
    cp949_decoder* d = cp949_decoder_new();
    const std::uint8_t text[] = {0xB0, 0xA1, 'a', 0xB0};
    std::uint16_t dst[4];
    cp949_bad_unit bad[5];
    size_t dst_len = 3, bad_len = 5;
    EXPECT_EQ(cp949_decode_utf16(d, text, 4, dst, &dst_len, bad, &bad_len, 1), -1);
    EXPECT_EQ(dst_len, 0u);
    dst_len = 4;
    bad_len = 4;
    EXPECT_EQ(cp949_decode_utf16(d, text, 4, dst, &dst_len, bad, &bad_len, 1), -1);
    // UTF-8 that cp949_decode has not handed out yet (room for 3 bytes, not 4).
    std::uint8_t utf8[3];
    size_t src_len = 4, utf8_len = 3;
    bad_len = 5;
    EXPECT_EQ(cp949_decode(d, text, &src_len, utf8, &utf8_len, bad, &bad_len, 0), CP949_OUTPUT_FULL);
    dst_len = 4;
    bad_len = 5;
    EXPECT_EQ(cp949_decode_utf16(d, text, 0, dst, &dst_len, bad, &bad_len, 1), -1);
    // Handed out, the input goes on in UTF-16: 'a', then the lead byte at the end.
    src_len = 0;
    utf8_len = 3;
    bad_len = 5;
    EXPECT_EQ(cp949_decode(d, text, &src_len, utf8, &utf8_len, bad, &bad_len, 0), CP949_INPUT_EMPTY);
    dst_len = 4;
    bad_len = 5;
    ASSERT_EQ(cp949_decode_utf16(d, text, 0, dst, &dst_len, bad, &bad_len, 1), 0);
    ASSERT_EQ(bad_len, 1u);
    EXPECT_EQ(bad[0].offset, 4u);
    EXPECT_EQ(bad[0].first, 0xB0);
    EXPECT_EQ(bad[0].is_pair, 1);
    cp949_decoder_free(d);
}

}  // namespace
