// SPDX-License-Identifier: MIT
// libcp949's encoder, linked as the shared library: whatever the cuts of the
// input and however little room dst and bad have, in every mode, the bytes,
// records and stops of the input in one call with all the room; each call
// within its rooms, a unit never split, progress whenever there is room.
// Then the rooms at their edges, the choices refused, and the end.
#include "cp949/cp949.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr hand the encoder to cp949_encoder_free, so every early return in encode_api and
// the tests still releases it.
struct encoder_deleter {
    void operator()(cp949_encoder* e) const { cp949_encoder_free(e); }
};
using encoder_ptr = std::unique_ptr<cp949_encoder, encoder_deleter>;

// One encoder setup run against every sample: the on_error policy, a UTF-8 replacement that is
// passed to cp949_encoder_set_on_error in every mode (not only REPLACE), and whether jamo are
// composed.
struct mode {
    const char* what;
    cp949_on_error on_error;
    std::string replacement;  // UTF-8
    bool compose;
    // encode_api holds the encoder to this: with at least this much dst and one record of room,
    // CP949_ROOM_TOO_SMALL counts as a failure; below it, dst is grown to exactly this size and
    // the call retried.
    size_t least_room;  // dst bytes with which a call can always go on
};

// Built once on first use; each test loops over all six entries in order.
const std::vector<mode>& modes()
{
    static const std::vector<mode> all = {
        {"skip", CP949_ON_ERROR_SKIP, "?", true, 2},
        {"skip, jamo apart", CP949_ON_ERROR_SKIP, "?", false, 2},
        {"replace by ?", CP949_ON_ERROR_REPLACE, "?", true, 2},
        {"replace by <U+3013 U+3013 U+3013>", CP949_ON_ERROR_REPLACE, "<\xE3\x80\x93\xE3\x80\x93\xE3\x80\x93>", true,
         8},
        {"ncr", CP949_ON_ERROR_NCR, "?", true, 10},
        {"stop", CP949_ON_ERROR_STOP, "?", true, 2},
    };
    return all;
}

// Inputs in UTF-8, from long prose down to the empty string and a single three-byte jamo that has
// nothing to compose with.
const std::vector<std::string>& samples()
{
    static const std::vector<std::string> all = {
        // Korean prose in lines, a BOM first.
        "\xEF\xBB\xBF" +
            repeat("\xED\x95\x9C\xEA\xB8\x80 \xEB\xAC\xB8\xEC\x9E\x90\xEB\x8A\x94 "
                   "\xEC\xA2\x8B\xEB\x8B\xA4.\n",
                   300),
        // Every kind of unit between ASCII and Hangul.
        repeat("ab\xEA\xB0\x80\x80\xC3\xBF\xE2\x82z\xF0\x9F\x98\x80\n\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"
               "\xE1\x84\x80x\xED\xA0\x80\xEF\xBB\xBF\xC0\xAF",
               400),
        // Jamo cut anywhere, and invalid bytes at the end.
        repeat("\xE1\x84\x92\xE1\x85\xB5\xE1\x87\x82\xE1\x84\x80\xE1\x85\xA1 ", 120) + "\xF0\x9F",
        "",
        "\xE1\x84\x80",
    };
    return all;
}

// Where a CP949_STOPPED call left the run: output bytes so far, records so far and input bytes
// read; the defaulted == lets differs compare whole vectors.
struct stop_point {
    size_t out, records, read;
    bool operator==(const stop_point&) const = default;
};

// Everything gathered over all calls of one run; failure holds only the first problem found, and
// "" means none.
struct result {
    std::string out;
    std::vector<cp949_bad_char> bad;
    std::vector<stop_point> stops;
    size_t calls = 0;
    std::string failure;
};

// The length of the CP949 character at s[i]: a byte 0x81-0xFE starts a pair.
size_t char_length(const std::string& s, size_t i)
{
    // The cast keeps bytes above 0x7F from going negative where char is signed; 0xB0 gives 2 and
    // 'a' or 0x80 gives 1.
    const auto b = static_cast<unsigned char>(s[i]);
    return b >= 0x81 && b <= 0xFE ? 2 : 1;
}

// Feeds `input` to a new encoder in `m`, the pieces ending at `cuts` and the
// last one saying so, each call with dst_room bytes and bad_room records
// (grown to the least room after CP949_ROOM_TOO_SMALL).
result encode_api(const std::string& input, const mode& m, std::vector<size_t> cuts, size_t dst_room, size_t bad_room)
{
    result r;
    // A fresh encoder per run, so no state carries over from another run.
    const encoder_ptr e(cp949_encoder_new());
    // Either a NULL encoder or a refused mode ends the run with a failure before any encoding.
    if (!e ||
        cp949_encoder_set_on_error(e.get(), m.on_error, reinterpret_cast<const uint8_t*>(m.replacement.data()),
                                   m.replacement.size()) != 0) {
        r.failure = "no encoder in that mode";
        return r;
    }
    cp949_encoder_set_compose(e.get(), m.compose);
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    std::vector<uint8_t> dst(dst_room);
    std::vector<cp949_bad_char> bad(bad_room);
    // The input's end becomes the last cut: no cuts means one piece, and {i} means pieces [0,i)
    // and [i,n).
    cuts.push_back(input.size());
    // from counts input bytes consumed across all pieces; boundary is walked over the whole
    // accumulated output, not just this call's bytes.
    size_t from = 0, boundary = 0;  // boundary: where the next CP949 character starts
    // Only the first failure is kept; `return fail(...), r` runs fail and then returns r through
    // the comma operator.
    auto fail = [&](const std::string& what) {
        if (r.failure.empty())
            r.failure = "call " + std::to_string(r.calls) + " at byte " + std::to_string(from) + ": " + what;
    };
    for (size_t k = 0; k < cuts.size() && r.failure.empty(); ++k) {
        const size_t to = cuts[k];
        // Only the final piece is flagged as the end, so earlier pieces may leave a cut sequence
        // or an L waiting inside the encoder.
        const int last = k + 1 == cuts.size();
        for (;;) {
            // n, o and b go in as the room left and come back as the counts actually read, written
            // and recorded.
            size_t n = to - from, o = dst.size(), b = bad.size();
            const cp949_status s = cp949_encode(e.get(), data + from, &n, dst.data(), &o, bad.data(), &b, last);
            ++r.calls;
            if (n > to - from || o > dst.size() || b > bad.size())
                return fail("more read, written or recorded than there was"), r;
            r.out.append(reinterpret_cast<const char*>(dst.data()), o);
            // Stepping by char_length from the previous boundary: if the output now ends mid-pair,
            // boundary overshoots; e.g. "a" then 0xB0 gives 0, 1, 3 against a size of 2.
            while (boundary < r.out.size())
                boundary += char_length(r.out, boundary);
            if (boundary != r.out.size())
                return fail("a character split across calls"), r;
            // Only the first b entries of bad were filled by this call.
            r.bad.insert(r.bad.end(), bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(b));
            from += n;
            // CP949_INPUT_EMPTY has to mean the whole piece was taken; then the loop moves to the
            // next cut.
            if (s == CP949_INPUT_EMPTY) {
                if (from != to)
                    return fail("CP949_INPUT_EMPTY with input left"), r;
                break;
            }
            // A stop is legal only in STOP mode and must come with its record; the same piece is
            // then called again from where it stopped.
            if (s == CP949_STOPPED) {
                if (m.on_error != CP949_ON_ERROR_STOP || b == 0)
                    return fail("CP949_STOPPED out of place"), r;
                r.stops.push_back({r.out.size(), r.bad.size(), from});
                continue;
            }
            // No progress is allowed with this status, and it is allowed only when dst is under
            // least_room or bad is empty; the grown sizes stay for the rest of the run.
            if (s == CP949_ROOM_TOO_SMALL) {
                if (n != 0 || o != 0 || b != 0)
                    return fail("CP949_ROOM_TOO_SMALL after reading or writing"), r;
                if (dst.size() >= m.least_room && !bad.empty())
                    return fail("CP949_ROOM_TOO_SMALL with the room to go on"), r;
                dst.resize(std::max(dst.size(), m.least_room));
                bad.resize(std::max<size_t>(bad.size(), 1));
                continue;
            }
            // Anything left must be CP949_OUTPUT_FULL with some progress, or the loop could spin
            // forever on the same call.
            if (s != CP949_OUTPUT_FULL || (n == 0 && o == 0 && b == 0))
                return fail("CP949_OUTPUT_FULL without progress, or an unknown status"), r;
            // A bound on the calls: for 10 input bytes, 300 calls; for the empty input, 100.
            if (r.calls > 20 * input.size() + 100)
                return fail("too many calls"), r;
        }
    }
    return r;
}

// What is wrong with `got` against the input in one call, or "".
std::string differs(const result& got, const result& one)
{
    // Checked in order: run failure, output bytes, record count, each record field by field, then
    // the stops.
    if (!got.failure.empty())
        return got.failure;
    if (got.out != one.out) {
        // Shows 8 bytes from the first differing offset in each output.
        const size_t at = first_difference(got.out, one.out);
        return "output at byte " + std::to_string(at) + ": " + hex(got.out.substr(at, 8)) + " instead of " +
            hex(one.out.substr(at, 8));
    }
    if (got.bad.size() != one.bad.size())
        return std::to_string(got.bad.size()) + " records instead of " + std::to_string(one.bad.size());
    for (size_t k = 0; k < got.bad.size(); ++k) {
        const cp949_bad_char &a = got.bad[k], &b = one.bad[k];
        // All three bytes entries are compared whatever byte_count says, so unused entries have to
        // agree too.
        if (a.offset != b.offset || a.line != b.line || a.column != b.column || a.code_point != b.code_point ||
            a.byte_count != b.byte_count || a.is_invalid != b.is_invalid ||
            std::string(a.bytes, a.bytes + 3) != std::string(b.bytes, b.bytes + 3))
            return "record " + std::to_string(k) + " differs";
    }
    if (got.stops != one.stops)
        return "the stops differ";
    return "";
}

TEST(CApiEncode, EveryCutAndRoomAsOneCall)
{
    for (const std::string& input : samples()) {
        const size_t n = input.size();
        for (const mode& m : modes()) {
            SCOPED_TRACE(std::string(m.what) + ", input of " + std::to_string(n) + " bytes");
            // The reference run: 16 bytes of dst per input byte plus 16, and a record for every
            // byte plus one, all in one piece.
            const result one = encode_api(input, m, {}, 16 * n + 16, n + 1);
            ASSERT_EQ(one.failure, "");
            // With cp949_max_cp949_length, one call (a call more for each stop).
            if (m.on_error == CP949_ON_ERROR_SKIP || m.on_error == CP949_ON_ERROR_STOP) {
                // Only skip and stop are held to this bound, where each stop costs one call more.
                EXPECT_EQ(encode_api(input, m, {}, cp949_max_cp949_length(n), n + 1).calls, 1 + one.stops.size());
            }
            // Rooms of 0 and 1 byte or record force CP949_ROOM_TOO_SMALL first, and encode_api
            // then grows them.
            for (const size_t dst_room : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{9}, size_t{17}})
                for (const size_t bad_room : {size_t{0}, size_t{1}, size_t{3}})
                    ASSERT_EQ(differs(encode_api(input, m, {}, dst_room, bad_room), one), "")
                        << "dst room " << dst_room << ", bad room " << bad_room;
            // Inputs over 400 bytes are cut only at every seventh byte, to keep the test's run
            // time down.
            const size_t step = n > 400 ? 7 : 1;  // every cut of the short inputs, every 7th of the long
            for (size_t i = 0; i <= n; i += step)
                for (const size_t dst_room : {size_t{2}, size_t{16 * n + 16}})
                    ASSERT_EQ(differs(encode_api(input, m, {i}, dst_room, 1), one), "")
                        << "cut at " << i << ", dst room " << dst_room;
            // Cuts at 1..n-1 give pieces of one byte each; for n of 0 or 1 the list is empty and
            // the run is a single piece.
            std::vector<size_t> each;
            for (size_t i = 1; i < n; ++i)
                each.push_back(i);
            ASSERT_EQ(differs(encode_api(input, m, each, 3, 1), one), "") << "one byte at a time";
        }
    }
}

// Below the room for the next unit, nothing is read or written; one byte
// more and it goes on. Each case: input, mode, rooms, and what the call does.
TEST(CApiEncode, RoomsAtTheirEdges)
{
    // Each row is one call on a fresh encoder with no retry: status, bytes read, bytes written and
    // records expected.
    const struct {
        const char* what;
        std::string input;
        int last;
        cp949_on_error on_error;
        size_t dst_room, bad_room;
        cp949_status status;
        size_t read, written, recorded;
    } cases[] = {
        {"no room at all", "a", 1, CP949_ON_ERROR_SKIP, 0, 1, CP949_ROOM_TOO_SMALL, 0, 0, 0},
        {"a pair in 1 byte", "\xEA\xB0\x80", 1, CP949_ON_ERROR_SKIP, 1, 1, CP949_ROOM_TOO_SMALL, 0, 0, 0},
        {"a pair in 2 bytes", "\xEA\xB0\x80", 1, CP949_ON_ERROR_SKIP, 2, 0, CP949_INPUT_EMPTY, 3, 2, 0},
        {"ASCII, then a pair in 1 byte", "a\xEA\xB0\x80", 1, CP949_ON_ERROR_SKIP, 2, 1, CP949_OUTPUT_FULL, 1, 1, 0},
        {"a unit and no record room", "\x80", 1, CP949_ON_ERROR_SKIP, 4, 0, CP949_ROOM_TOO_SMALL, 0, 0, 0},
        {"a unit skipped", "\x80", 1, CP949_ON_ERROR_SKIP, 0, 1, CP949_INPUT_EMPTY, 1, 0, 1},
        {"ASCII, then a unit and no record room", "a\x80", 1, CP949_ON_ERROR_SKIP, 4, 0, CP949_OUTPUT_FULL, 1, 1, 0},
        {"a reference in 9 bytes", "\xC3\xBF\xEF\xBF\xBF", 1, CP949_ON_ERROR_NCR, 9, 2, CP949_OUTPUT_FULL, 2, 6, 1},
        {"a reference in 8 bytes", "\x80", 1, CP949_ON_ERROR_NCR, 8, 1, CP949_INPUT_EMPTY, 1, 8, 1},
        {"a reference in 7 bytes", "\x80", 1, CP949_ON_ERROR_NCR, 7, 1, CP949_ROOM_TOO_SMALL, 0, 0, 0},
        {"an L waits without room", "\xE1\x84\x80", 0, CP949_ON_ERROR_SKIP, 0, 0, CP949_INPUT_EMPTY, 3, 0, 0},
        {"an L at the end, read, its record without room", "\xE1\x84\x80", 1, CP949_ON_ERROR_SKIP, 0, 0,
         CP949_OUTPUT_FULL, 3, 0, 0},
        {"a cut sequence waits without room", "\xF0\x9F", 0, CP949_ON_ERROR_SKIP, 0, 0, CP949_INPUT_EMPTY, 2, 0, 0},
    };
    // The replacement is NULL with length 0 in every row; the rows only use skip and NCR.
    for (const auto& c : cases) {
        const encoder_ptr e(cp949_encoder_new());
        ASSERT_EQ(cp949_encoder_set_on_error(e.get(), c.on_error, nullptr, 0), 0);
        std::vector<uint8_t> dst(c.dst_room);
        std::vector<cp949_bad_char> bad(c.bad_room);
        // The counts start as the whole input and the full rooms.
        size_t n = c.input.size(), o = c.dst_room, b = c.bad_room;
        EXPECT_EQ(cp949_encode(e.get(), reinterpret_cast<const uint8_t*>(c.input.data()), &n, dst.data(), &o,
                               bad.data(), &b, c.last),
                  c.status)
            << c.what;
        EXPECT_EQ(n, c.read) << c.what;
        EXPECT_EQ(o, c.written) << c.what;
        EXPECT_EQ(b, c.recorded) << c.what;
    }
}

// One encoder takes all the rows in turn, so a refused row follows whatever setting was last
// accepted.
TEST(CApiEncode, SetOnErrorRefusesWhatItCannotDo)
{
    const encoder_ptr e(cp949_encoder_new());
    ASSERT_TRUE(e);
    const struct {
        const char* what;
        int mode;
        std::string replacement;
        int expected;
    } cases[] = {
        {"a Hangul syllable", CP949_ON_ERROR_REPLACE, "\xEA\xB0\x80", 0},
        {"16 bytes", CP949_ON_ERROR_REPLACE, std::string(16, 'x'), 0},
        {"17 bytes", CP949_ON_ERROR_REPLACE, std::string(17, 'x'), -1},
        {"U+FFFD, which CP949 lacks", CP949_ON_ERROR_REPLACE, "\xEF\xBF\xBD", -1},
        {"U+FEFF", CP949_ON_ERROR_REPLACE, "\xEF\xBB\xBF", -1},
        {"a lone L", CP949_ON_ERROR_REPLACE, "\xE1\x84\x80", -1},
        {"a character cut short", CP949_ON_ERROR_REPLACE, "a\xEA\xB0", -1},
        {"CP949 itself", CP949_ON_ERROR_REPLACE, "\xB0\xA1", -1},
        {"an unknown mode", 9, "?", -1},
        {"ncr", CP949_ON_ERROR_NCR, "?", 0},
    };
    // The raw int is cast to the enum so that the unknown value 9 reaches the library.
    for (const auto& c : cases)
        EXPECT_EQ(cp949_encoder_set_on_error(e.get(), static_cast<cp949_on_error>(c.mode),
                                             reinterpret_cast<const uint8_t*>(c.replacement.data()),
                                             c.replacement.size()),
                  c.expected)
            << c.what;
}

// The choices stay through a refusal and a reset; a reset counts from the
// start again (a BOM at offset 0 dropped, line 1), the end of an input does
// not.
TEST(CApiEncode, ChoicesStayResetStartsAgain)
{
    // The first replacement is accepted; the second is refused and must leave the first one in
    // force.
    const encoder_ptr e(cp949_encoder_new());
    ASSERT_EQ(cp949_encoder_set_on_error(e.get(), CP949_ON_ERROR_REPLACE,
                                         reinterpret_cast<const uint8_t*>("\xEA\xB0\x80"), 3),
              0);
    ASSERT_EQ(cp949_encoder_set_on_error(e.get(), CP949_ON_ERROR_REPLACE,
                                         reinterpret_cast<const uint8_t*>("\xEF\xBF\xBD"), 3),
              -1);
    // With compose off, the L and the V below stay apart, and each gets its own replacement and
    // record.
    cp949_encoder_set_compose(e.get(), 0);
    // Ten bytes: BOM at 0, newline at 3, L at 4, V at 7.
    const std::string input = "\xEF\xBB\xBF\n\xE1\x84\x80\xE1\x85\xA1";
    auto run = [&] {
        uint8_t out[32];
        cp949_bad_char bad[4];
        size_t n = input.size(), o = sizeof out, b = 4;
        EXPECT_EQ(cp949_encode(e.get(), reinterpret_cast<const uint8_t*>(input.data()), &n, out, &o, bad, &b, 1),
                  CP949_INPUT_EMPTY);
        std::string s = hex(std::string(reinterpret_cast<char*>(out), o));
        for (size_t k = 0; k < b; ++k)
            s += " | " + std::to_string(bad[k].offset) + " " + std::to_string(bad[k].line) + ":" +
                std::to_string(bad[k].column);
        return s;
    };
    // First run: the BOM at offset 0 is dropped; the newline is written, then two replacements
    // recorded at 4 (2:1) and 7 (2:2).
    EXPECT_EQ(run(), "0A B0 A1 B0 A1 | 4 2:1 | 7 2:2");
    EXPECT_EQ(run(), "B0 A1 0A B0 A1 B0 A1 | 10 2:3 | 14 3:1 | 17 3:2");
    cp949_encoder_reset(e.get());
    EXPECT_EQ(run(), "0A B0 A1 B0 A1 | 4 2:1 | 7 2:2");
}

}  // namespace
