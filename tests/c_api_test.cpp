// SPDX-License-Identifier: MIT
// libcp949's C interface, linked as the shared library: whatever the cuts of
// the input and however little room dst and bad have, the bytes and the
// records of the core at full room, in whole characters; the records name
// the bytes at their offsets, their lines are the converter's (as printf
// writes them), and glibc's iconv agrees with what the core makes of each
// input. Then the end of the input, reset, and the small functions.
#include "c_api_check.h"

#include "cp949/cp949.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

// Sanitizers keep memory of their own and end the process where malloc would
// fail: the test of a failing allocation runs without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CP949_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CP949_UNDER_SANITIZER 1
#endif
#endif

namespace {

using c_api_check::api_result;
using c_api_check::decode_api;
using c_api_check::feeding;
using c_api_check::lines_of;
using c_api_check::records_match_input;

struct sample {
    const char* what;
    std::string input;
};

const std::vector<sample>& samples()
{
    static const std::vector<sample> inputs = {
        {"Hangul words and spaces", repeat("\xC7\xD1\xB1\xDB \xB9\xAE\xC0\xDA ", 90)},
        {"2-byte codes (Greek, Cyrillic) among Hangul", repeat("\xA5\xE1\xAC\xA1\xB0\xA1", 80)},
        {"ASCII runs around codes", repeat("0123456789abcdefghij\xB0\xA1", 110)},
        {"bytes that start no code", repeat("a\x80\xB0\xA1\xFF\xC9Z\xFE", 80)},
        // The core's widest stores past its output: a chunk of pairs with no
        // code, each written first as if it were one.
        {"a run of pairs that are no code", repeat("\xA2\xE8", 300)},
        {"Hangul alone: 3 bytes out for 2 in", repeat("\xB0\xA1", 300)},
        {"pairs that are no code, some with an ASCII second byte", repeat("\xA2\xE8x\xB0\"\xB0\xA1", 90)},
        {"user-defined area pairs", repeat("\xC9\xA1\xBE\xC8\xFE\xFE.", 90)},
        {"added syllables with ASCII trail bytes",
         repeat("\x81\x41\x8C\x7A"
                "a",
                100)},
        {"a lead byte as the input's last byte", repeat("\xB0\xA1", 50) + "\xB0"},
        {"0xC9 as the input's last byte", "abc\xB0\xA1\xC9"},
        {"0xFE as the input's last byte", "\xFE"},
        {"one ASCII byte", "A"},
        {"nothing", ""},
        {"random bytes",
         [] {
             std::string s;
             unsigned x = 4242;
             for (int i = 0; i < 200; ++i) {
                 x = x * 1103515245 + 12345;
                 s += static_cast<char>(x >> 16);
             }
             return s;
         }()},
    };
    return inputs;
}

// The result of one way of feeding against the reference: the core at full
// room, through the converter's own lines.
::testing::AssertionResult same_as_core(const std::string& input, const api_result& r)
{
    const conversion_check::run_result core = conversion_check::decode_spans(input);
    if (!r.failure.empty())
        return ::testing::AssertionFailure() << r.failure;
    if (r.out != core.out) {
        const size_t o = first_difference(r.out, core.out);
        return ::testing::AssertionFailure() << "output from byte " << o << ": " << hex(r.out.substr(o, 8))
                                             << " instead of " << hex(core.out.substr(o, 8));
    }
    if (const std::string lines = lines_of(r.bad); lines != core.err) {
        const size_t e = first_difference(lines, core.err);
        return ::testing::AssertionFailure()
            << "lines from byte " << e << ": " << lines.substr(e, 80) << " instead of " << core.err.substr(e, 80);
    }
    if (const std::string wrong = records_match_input(input, r.bad); !wrong.empty())
        return ::testing::AssertionFailure() << wrong;
    return ::testing::AssertionSuccess();
}

TEST(CApi, TheCoreAgreesWithIconvOnTheSamples)
{
    for (const sample& s : samples())
        EXPECT_EQ(conversion_check::check(s.input), "") << s.what;
}

TEST(CApi, EveryRoomOfDstAndBad)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const size_t n = s.input.size();
        std::vector<size_t> dst_rooms;
        for (size_t room = 3; room <= 80; ++room)
            dst_rooms.push_back(room);
        // Around the room the core needs for a span of 0, 1, 2 bytes and the
        // whole input: there the decoder turns from its buffer to dst.
        const size_t margin = cp949_max_utf8_length(0);
        for (size_t room = margin - 4; room <= margin + 4; ++room)
            dst_rooms.push_back(room);
        for (size_t room = cp949_max_utf8_length(n) - 3; room <= cp949_max_utf8_length(n) + 1; ++room)
            dst_rooms.push_back(room);
        for (const size_t dst_room : dst_rooms) {
            for (const size_t bad_room : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, n + 1}) {
                for (const bool last_in_piece : {false, true}) {
                    ASSERT_TRUE(same_as_core(s.input, decode_api(s.input, {{}, dst_room, bad_room, last_in_piece})))
                        << "dst room " << dst_room << ", bad room " << bad_room;
                    ASSERT_TRUE(
                        same_as_core(s.input, decode_api(s.input, {{n / 3}, dst_room, bad_room, last_in_piece})))
                        << "dst room " << dst_room << ", bad room " << bad_room << ", cut at " << n / 3;
                }
            }
        }
    }
}

// From the core's margin up, a span that fits goes straight into dst: every
// room there, so that a span one byte too long for its room meets the
// core's widest stores past its output (a sanitizer sees them).
TEST(CApi, EveryRoomFromTheCoresMarginUp)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const size_t n = s.input.size();
        for (size_t room = cp949_max_utf8_length(0) - 2; room <= cp949_max_utf8_length(n); ++room)
            ASSERT_TRUE(same_as_core(s.input, decode_api(s.input, {{}, room, n + 1}))) << "dst room " << room;
    }
}

TEST(CApi, EveryCutOfTheInput)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const size_t n = s.input.size();
        for (const feeding& rooms :
             {feeding{{}, 3, 1}, feeding{{}, 4, 2}, feeding{{}, 5, 1}, feeding{{}, 17, 3},
              feeding{{}, cp949_max_utf8_length(0) + 1, 1}, feeding{{}, cp949_max_utf8_length(n), n + 1}}) {
            for (size_t i = 0; i <= n; ++i) {
                feeding f = rooms;
                f.cuts = {i};
                ASSERT_TRUE(same_as_core(s.input, decode_api(s.input, f)))
                    << "dst room " << f.dst_room << ", bad room " << f.bad_room << ", cut at " << i;
            }
        }
    }
}

TEST(CApi, OneByteAtATime)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        std::vector<size_t> cuts;
        for (size_t i = 1; i < s.input.size(); ++i)
            cuts.push_back(i);
        for (const size_t dst_room : {size_t{3}, size_t{4}, cp949_max_utf8_length(1)})
            for (const bool last_in_piece : {false, true})
                EXPECT_TRUE(same_as_core(s.input, decode_api(s.input, {cuts, dst_room, 1, last_in_piece})))
                    << "dst room " << dst_room;
    }
}

TEST(CApi, TheFuzzersChecksOnTheSamples)
{
    for (const sample& s : samples())
        EXPECT_EQ(c_api_check::check(s.input), "") << s.what;
}

// Decodes `input` with `last` on `d`, with room for all of it.
api_result decode_all(cp949_decoder* d, const std::string& input)
{
    return c_api_check::decode_with(d, input, {{}, cp949_max_utf8_length(input.size()), input.size() + 1, true});
}

// Replacing and stopping at every room of dst (those below 3 bytes and of
// bad below 1 record among them, which return CP949_ROOM_TOO_SMALL and are
// then given more) and at every cut of the input, against the core skipping
// and the units' places found by decoding up to each (c_api_check.h).
TEST(CApi, ReplaceAndStopAtEveryRoomAndCut)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const size_t n = s.input.size();
        const conversion_check::run_result skip = conversion_check::decode_spans(s.input);
        const std::vector<conversion_check::unit_ref> units = conversion_check::units_of(s.input);
        std::vector<feeding> modes;
        for (const std::string& r : {std::string(), std::string("?"), std::string("\xF0\x9F\x98\x80"),
                                     std::string("<\xEC\x9E\x98\xEB\xAA\xBB\xEB\x90\x9C \xEB\xB0\x94>")}) {
            feeding f{{}, 0, 0};
            f.mode = CP949_ON_ERROR_REPLACE;
            f.replacement = r;
            f.default_replacement = r.empty();
            modes.push_back(f);
        }
        modes.push_back(feeding{{}, 0, 0, false, CP949_ON_ERROR_STOP});
        std::vector<size_t> dst_rooms;
        for (size_t room = 0; room <= 40; ++room)
            dst_rooms.push_back(room);
        const size_t margin = cp949_max_utf8_length(0);
        for (size_t room = margin - 4; room <= margin + 40; room += 3)
            dst_rooms.push_back(room);
        dst_rooms.push_back(cp949_max_utf8_length(n) + 16 * (n + 1));
        for (feeding f : modes) {
            for (const size_t dst_room : dst_rooms) {
                for (const size_t bad_room : {size_t{0}, size_t{1}, size_t{3}, n + 1}) {
                    for (const bool last_in_piece : {false, true}) {
                        f.dst_room = dst_room, f.bad_room = bad_room, f.last_in_piece = last_in_piece;
                        f.cuts = {};
                        ASSERT_EQ(c_api_check::against_reference(s.input, f, decode_api(s.input, f), skip, units), "")
                            << "mode " << f.mode << ", replacement " << hex(f.replacement) << ", dst room " << dst_room
                            << ", bad room " << bad_room;
                    }
                }
            }
            for (const size_t dst_room : {size_t{4}, size_t{17}, margin + 1, cp949_max_utf8_length(n) + 16 * n}) {
                for (size_t i = 0; i <= n; ++i) {
                    f.dst_room = dst_room, f.bad_room = 1, f.cuts = {i};
                    ASSERT_EQ(c_api_check::against_reference(s.input, f, decode_api(s.input, f), skip, units), "")
                        << "mode " << f.mode << ", replacement " << hex(f.replacement) << ", dst room " << dst_room
                        << ", cut at " << i;
                }
            }
            // One byte at a time.
            f.dst_room = 4, f.bad_room = 1, f.cuts.clear();
            for (size_t i = 1; i < n; ++i)
                f.cuts.push_back(i);
            ASSERT_EQ(c_api_check::against_reference(s.input, f, decode_api(s.input, f), skip, units), "")
                << "mode " << f.mode << ", one byte at a time";
        }
    }
}

TEST(CApi, SetOnErrorRefusesWhatItCannotDo)
{
    const c_api_check::decoder_ptr d(cp949_decoder_new());
    ASSERT_TRUE(d);
    const struct {
        const char* what;
        int mode;
        std::string replacement;
        int expected;
    } cases[] = {
        {"U+FFFD", CP949_ON_ERROR_REPLACE, "\xEF\xBF\xBD", 0},
        {"16 bytes", CP949_ON_ERROR_REPLACE, std::string(CP949_MAX_REPLACEMENT, 'x'), 0},
        {"17 bytes", CP949_ON_ERROR_REPLACE, std::string(CP949_MAX_REPLACEMENT + 1, 'x'), -1},
        {"a lone continuation byte", CP949_ON_ERROR_REPLACE, "\x80", -1},
        {"a character cut short", CP949_ON_ERROR_REPLACE, "a\xEF\xBF", -1},
        {"a surrogate", CP949_ON_ERROR_REPLACE, "\xED\xA0\x80", -1},
        {"an overlong slash", CP949_ON_ERROR_REPLACE, "\xC0\xAF", -1},
        {"CP949 itself", CP949_ON_ERROR_REPLACE, "\xB0\xA1", -1},
        {"an unknown mode", 7, "?", -1},
        {"stop, with a replacement it does not use", CP949_ON_ERROR_STOP, "?", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp949_decoder_set_on_error(d.get(), static_cast<cp949_on_error>(c.mode),
                                             reinterpret_cast<const std::uint8_t*>(c.replacement.data()),
                                             c.replacement.size()),
                  c.expected)
            << c.what;
    }
    // A refusal changes nothing: the mode and replacement set last stay.
    ASSERT_EQ(
        cp949_decoder_set_on_error(d.get(), CP949_ON_ERROR_REPLACE, reinterpret_cast<const std::uint8_t*>("<>"), 2), 0);
    ASSERT_EQ(
        cp949_decoder_set_on_error(d.get(), CP949_ON_ERROR_REPLACE, reinterpret_cast<const std::uint8_t*>("\xFF"), 1),
        -1);
    EXPECT_EQ(decode_all(d.get(),
                         "a\x80"
                         "b")
                  .out,
              "a<>b");
    // Reset keeps them; NULL is U+FFFD.
    cp949_decoder_reset(d.get());
    EXPECT_EQ(decode_all(d.get(), "\x80").out, "<>");
    ASSERT_EQ(cp949_decoder_set_on_error(d.get(), CP949_ON_ERROR_REPLACE, nullptr, 99), 0);
    EXPECT_EQ(decode_all(d.get(), "\x80").out, "\xEF\xBF\xBD");
    ASSERT_EQ(cp949_decoder_set_on_error(d.get(), CP949_ON_ERROR_SKIP, nullptr, 0), 0);
    EXPECT_EQ(decode_all(d.get(),
                         "a\x80"
                         "b")
                  .out,
              "ab");
}

// Stopped at a lone 0xC9 that waited from the call before, nothing of this
// call's input is the unit's: *src_len is 0, and the next call reads it all.
TEST(CApi, StoppedAtALeadByteFromTheCallBefore)
{
    const c_api_check::decoder_ptr d(cp949_decoder_new());
    ASSERT_TRUE(d);
    ASSERT_EQ(cp949_decoder_set_on_error(d.get(), CP949_ON_ERROR_STOP, nullptr, 0), 0);
    std::uint8_t out[16];
    cp949_bad_unit bad[4];
    size_t n = 2, o = sizeof out, b = 4;
    ASSERT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>("a\xC9"), &n, out, &o, bad, &b, 0),
              CP949_INPUT_EMPTY);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(o, 1u);
    n = 2, o = sizeof out, b = 4;
    ASSERT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>("Zb"), &n, out, &o, bad, &b, 1),
              CP949_STOPPED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(o, 0u);
    ASSERT_EQ(b, 1u);
    EXPECT_EQ(bad[0].offset, 1u);
    EXPECT_EQ(bad[0].first, 0xC9);
    EXPECT_EQ(bad[0].is_pair, 0);
    n = 2, o = sizeof out, b = 4;
    ASSERT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>("Zb"), &n, out, &o, bad, &b, 1),
              CP949_INPUT_EMPTY);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), o), "Zb");
    EXPECT_EQ(b, 0u);
}

// Below 3 bytes of dst, a Hangul syllable never fits: CP949_ROOM_TOO_SMALL
// with nothing read or written, instead of CP949_OUTPUT_FULL forever; ASCII
// goes on a byte at a time.
TEST(CApi, RoomTooSmallInsteadOfOutputFullForever)
{
    for (size_t room = 0; room < 3; ++room) {
        const c_api_check::decoder_ptr d(cp949_decoder_new());
        ASSERT_TRUE(d);
        std::uint8_t out[3];
        cp949_bad_unit bad[1];
        const auto* src = reinterpret_cast<const std::uint8_t*>("\xB0\xA1\xB0\xA1");
        size_t read = 0;
        cp949_status s = CP949_OUTPUT_FULL;
        int calls = 0;
        for (; s == CP949_OUTPUT_FULL && calls < 10; ++calls) {
            size_t n = 4 - read, o = room, b = 1;
            s = cp949_decode(d.get(), src + read, &n, out, &o, bad, &b, 1);
            read += n;
            if (s == CP949_ROOM_TOO_SMALL) {
                EXPECT_EQ(n + o + b, 0u);
            }
        }
        EXPECT_EQ(s, CP949_ROOM_TOO_SMALL) << "room " << room;
        size_t n = 4 - read, o = 3, b = 1;
        EXPECT_EQ(cp949_decode(d.get(), src + read, &n, out, &o, bad, &b, 1), CP949_OUTPUT_FULL);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), o), "\xEA\xB0\x80");
    }
    // No room for a record: the same.
    const c_api_check::decoder_ptr d(cp949_decoder_new());
    ASSERT_TRUE(d);
    std::uint8_t out[8];
    size_t n = 1, o = sizeof out, b = 0;
    EXPECT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>("\x80"), &n, out, &o, nullptr, &b, 1),
              CP949_OUTPUT_FULL);
    EXPECT_EQ(n, 1u);
    n = 0, o = sizeof out, b = 0;
    EXPECT_EQ(cp949_decode(d.get(), nullptr, &n, out, &o, nullptr, &b, 1), CP949_ROOM_TOO_SMALL);
    // ASCII fits a byte at a time.
    const api_result ascii = decode_api("plain", {{}, 1, 1});
    EXPECT_EQ(ascii.failure, "");
    EXPECT_EQ(ascii.out, "plain");
    EXPECT_EQ(ascii.too_small, 0u);
}

// cp949_max_utf8_length's room takes the input in one call, also when a lead
// byte waits from the call before and the input is all 3-byte characters.
TEST(CApi, MaxUtf8LengthIsEnoughForOneCall)
{
    for (const size_t length : {0, 1, 2, 3, 100, 4095, 4096, 4097, 10000, 70001}) {
        // The trail byte of a waiting 0xB0, then pairs 0xB0 0xA1 (U+AC00),
        // and a last 0xB0 left alone where the length is even.
        const std::string hangul = repeat("\xA1\xB0", length);
        const c_api_check::decoder_ptr d(cp949_decoder_new());
        ASSERT_TRUE(d);
        const auto lead = std::uint8_t{0xB0};
        size_t n = 1, o = 0, b = 0;
        ASSERT_EQ(cp949_decode(d.get(), &lead, &n, nullptr, &o, nullptr, &b, 0), CP949_INPUT_EMPTY);
        ASSERT_EQ(n, 1u);
        std::vector<std::uint8_t> dst(cp949_max_utf8_length(length));
        std::vector<cp949_bad_unit> bad(length + 1);
        n = length, o = dst.size(), b = bad.size();
        ASSERT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>(hangul.data()), &n, dst.data(), &o,
                               bad.data(), &b, 1),
                  CP949_INPUT_EMPTY)
            << length;
        EXPECT_EQ(n, length);
        EXPECT_EQ(o, 3 * ((length + 1) / 2));
        EXPECT_EQ(b, length % 2 == 0 ? 1u : 0u);
    }
    EXPECT_EQ(cp949_max_utf8_length(SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(cp949_max_utf8_length(SIZE_MAX / 3 * 2), SIZE_MAX);
    EXPECT_GE(cp949_max_utf8_length(1000), 1500u);
}

TEST(CApi, TheEndOfTheInput)
{
    const c_api_check::decoder_ptr d(cp949_decoder_new());
    ASSERT_TRUE(d);
    // A lead byte waits while the input may go on; last with no input ends
    // it as a pair at the input's length.
    size_t n = 3, o = 16, b = 4;
    std::uint8_t out[16];
    cp949_bad_unit bad[4];
    ASSERT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>("ab\xB0"), &n, out, &o, bad, &b, 0),
              CP949_INPUT_EMPTY);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), o), "ab");
    EXPECT_EQ(b, 0u);
    n = 0, o = 16, b = 4;
    ASSERT_EQ(cp949_decode(d.get(), nullptr, &n, out, &o, bad, &b, 1), CP949_INPUT_EMPTY);
    ASSERT_EQ(b, 1u);
    EXPECT_EQ(o, 0u);
    EXPECT_EQ(lines_of({bad[0]}), trail_diagnostic(0xB0, 0xFF, 3, "in"));
    // Ended again: nothing more.
    n = 0, o = 16, b = 4;
    ASSERT_EQ(cp949_decode(d.get(), nullptr, &n, out, &o, bad, &b, 1), CP949_INPUT_EMPTY);
    EXPECT_EQ(o + b, 0u);
    // No more input, ended once more: nothing.
    const api_result none = decode_all(d.get(), "");
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.bad.empty());
    const api_result more = decode_all(d.get(), "c\xFE");
    EXPECT_EQ(more.out, "c");
    ASSERT_EQ(more.bad.size(), 1u);
    // After the end, offsets go on from the input's length: 'c' is at 3 and
    // the lone 0xFE at 4.
    EXPECT_EQ(more.bad[0].offset, 4u);
    EXPECT_EQ(more.bad[0].is_pair, 0);
    EXPECT_EQ(more.bad[0].first, 0xFE);
}

TEST(CApi, TheEndWaitsForRoomForItsRecord)
{
    const c_api_check::decoder_ptr d(cp949_decoder_new());
    ASSERT_TRUE(d);
    size_t n = 1, o = 0, b = 0;
    cp949_bad_unit bad[1];
    const auto lead = std::uint8_t{0x81};
    ASSERT_EQ(cp949_decode(d.get(), &lead, &n, nullptr, &o, nullptr, &b, 1), CP949_OUTPUT_FULL);
    EXPECT_EQ(n, 1u);
    n = 0, b = 1;
    ASSERT_EQ(cp949_decode(d.get(), nullptr, &n, nullptr, &o, bad, &b, 1), CP949_INPUT_EMPTY);
    ASSERT_EQ(b, 1u);
    EXPECT_EQ(bad[0].offset, 1u);
    EXPECT_EQ(bad[0].first, 0x81);
    EXPECT_EQ(bad[0].second, 0xFF);
    EXPECT_EQ(bad[0].is_pair, 1);
}

TEST(CApi, ResetStartsAnew)
{
    const c_api_check::decoder_ptr d(cp949_decoder_new());
    ASSERT_TRUE(d);
    const std::string input = "x\x80y\xA2\xE8z\xB0";
    const api_result fresh = decode_all(d.get(), input);
    ASSERT_EQ(fresh.failure, "");
    // A lead byte left waiting, and output left in the decoder's buffer:
    // reset forgets both, and counts from 0 again.
    size_t n = 4, o = 0, b = 0;
    ASSERT_EQ(cp949_decode(d.get(), reinterpret_cast<const std::uint8_t*>("abc\xB0"), &n, nullptr, &o, nullptr, &b, 0),
              CP949_OUTPUT_FULL);
    cp949_decoder_reset(d.get());
    const api_result again = decode_all(d.get(), input);
    EXPECT_EQ(again.failure, "");
    EXPECT_EQ(again.out, fresh.out);
    EXPECT_EQ(lines_of(again.bad), lines_of(fresh.bad));
    EXPECT_EQ(lines_of(again.bad),
              lead_diagnostic(0x80) + trail_diagnostic(0xA2, 0xE8, 4, "in") + trail_diagnostic(0xB0, 0xFF, 7, "in"));
}

#if !defined(_WIN32) && !defined(CP949_UNDER_SANITIZER)
// The last block taken, in a volatile, so that the compiler cannot take the
// allocations away.
void* volatile last_block = nullptr;

// Limits the address space to 64 MiB more than the process has, uses up
// all of it that malloc can give, in blocks from 1 MiB down to 16 bytes,
// and ends with 0 when cp949_decoder_new then returns NULL.
[[noreturn]] void new_with_no_memory_left()
{
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1)
        std::_Exit(2);
    std::fclose(statm);
    const rlim_t size = static_cast<rlim_t>(pages) * 4096 + (rlim_t{64} << 20);
    const rlimit limit{size, size};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    for (std::size_t block = std::size_t{1} << 20; block >= 16; block /= 2) {
        for (void* p = std::malloc(block); p != nullptr; p = std::malloc(block))
            last_block = p;
    }
    std::_Exit(cp949_decoder_new() == nullptr ? 0 : 1);
}

// With the address space full, cp949_decoder_new says so with NULL (in a
// child process).
TEST(CApiDeathTest, NewReturnsNullWhenMemoryRunsOut)
{
    EXPECT_EXIT(new_with_no_memory_left(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(CApi, FreeTakesNull)
{
    cp949_decoder_free(nullptr);
    cp949_decoder* d = cp949_decoder_new();
    ASSERT_NE(d, nullptr);
    cp949_decoder_free(d);
}

TEST(CApi, VersionIsTheProjects)
{
    EXPECT_STREQ(cp949_version(), CP949_PROJECT_VERSION);
}

}  // namespace
