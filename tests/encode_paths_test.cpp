// SPDX-License-Identifier: MIT
// The encoding kernels against the portable path: every path's calls give
// the portable path's output, records, statuses, bytes read and state, call
// by call, over inputs built to reach the edges of a kernel's 64-byte
// windows (a unit it cannot take at every place of a window, a sequence cut
// at every place, the output's room just below and above what a window
// needs, stops, a records buffer of one), all the Hangul syllables, every
// character of 3 UTF-8 bytes, and random mixes of every kind of unit with a
// fixed seed.
#include "core/encode.h"
#include "each_path.h"
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cp949;

// How the input is handed over: spans of at most `piece` bytes (cut at
// `cuts` first, where given), output room and records room for each call.
struct feeding {
    std::vector<std::size_t> cuts;
    std::size_t piece = SIZE_MAX;
    std::size_t out_room = 1 << 16;
    std::size_t bad_room = 1 << 10;
    encode_options options{};
};

// Everything the calls gave, call by call, as text to compare.
std::string trace(const std::string& input, const feeding& f, decode_path path)
{
    std::ostringstream t;
    encode_state state;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    std::vector<unsigned char> out(f.out_room);
    std::vector<encode_bad> bad(f.bad_room);
    std::vector<std::size_t> ends = f.cuts;
    ends.push_back(input.size());
    std::size_t at = 0;
    for (std::size_t e = 0; e < ends.size(); ++e) {
        const std::size_t end = std::min(ends[e], input.size());
        while (at < end || (e + 1 == ends.size() && at == end)) {
            const std::size_t n = std::min(end - at, f.piece);
            const bool last = at + n == input.size();
            const encode_result r =
                encode(state, f.options, in + at, n, last, out.data(), out.size(), bad.data(), bad.size(), path);
            t << "call at " << at << " n " << n << ": read " << r.read << " written " << r.written << " records "
              << r.records << " status " << static_cast<int>(r.status) << "\n out";
            for (std::size_t k = 0; k < r.written; ++k)
                t << ' ' << static_cast<int>(out[k]);
            for (std::size_t k = 0; k < r.records; ++k) {
                const encode_bad& b = bad[k];
                t << "\n bad " << b.offset << ' ' << b.line << ':' << b.column << " U+" << b.code_point << " bytes "
                  << int{b.byte_count} << ':' << int{b.bytes[0]} << ',' << int{b.bytes[1]} << ',' << int{b.bytes[2]};
            }
            t << "\n state " << state.offset << ' ' << state.lines << ':' << state.column << " jamo "
              << int{state.jamo_count} << ' ' << state.jamo[0] << ',' << state.jamo[1] << '@' << state.jamo_offset
              << " partial " << int{state.partial_len} << ':' << int{state.partial[0]} << ',' << int{state.partial[1]}
              << ',' << int{state.partial[2]} << '\n';
            at += r.read;
            // No progress with room for any unit would loop forever: a fault.
            if (r.read == 0 && r.written == 0 && r.records == 0 && r.status != encode_status::input_read) {
                t << "no progress\n";
                return t.str();
            }
            if (last && r.status == encode_status::input_read)
                return t.str();
            if (n == 0 && !last)
                break;
        }
    }
    return t.str();
}

class EncodePaths : public each_path {
protected:
    // Whether the path's trace is the portable path's; where it is not, a
    // failure shows the line where they part (the traces of long inputs are
    // too long for a whole diff).
    bool same_as_portable(const std::string& input, const feeding& f, const std::string& what)
    {
        const std::string want = trace(input, f, decode_path::portable);
        const std::string got = trace(input, f, GetParam());
        if (got == want)
            return true;
        const auto part = static_cast<std::size_t>(
            std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin());
        const std::size_t line = want.rfind('\n', part) == std::string::npos ? 0 : want.rfind('\n', part) + 1;
        ADD_FAILURE() << what << ": the traces part at byte " << part << " of " << want.size()
                      << "\nportable:  " << want.substr(line, part - line + 80)
                      << "\nthis path: " << got.substr(line, part - line + 80);
        return false;
    }
};

// Korean prose: syllables in words, spaces, punctuation, a LF now and then.
std::string prose(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        for (unsigned k = 0, n = 1 + rng() % 4; k < n; ++k)
            s += utf8_of(0xAC00 + rng() % 11172);
        const unsigned r = rng() % 16;
        s += r == 0 ? "\n" : r == 1 ? ", " : r == 2 ? ". " : " ";
    }
    return s;
}

// Units the kernels do not take, or take only in part, each in a case.
const std::vector<std::pair<const char*, std::string>>& odd_units()
{
    static const std::vector<std::pair<const char*, std::string>> units = {
        {"invalid byte 0xFF", "\xFF"},
        {"lone continuation byte", "\x80"},
        {"sequence cut short", "\xEA\xB0"},
        {"lead byte of a syllable alone", "\xED"},
        {"surrogate", "\xED\xA0\x80"},
        {"overlong", "\xE0\x80\x80"},
        {"Yi syllable (lead 0xEA, no code)", utf8_of(0xA000)},
        {"Hangul Jamo Extended-B (lead 0xED, no code)", utf8_of(0xD7B0)},
        {"last syllable", utf8_of(0xD7A3)},
        {"first syllable", utf8_of(0xAC00)},
        {"Hanja", utf8_of(0x4E00)},
        {"Latin-1 letter", utf8_of(0xE9)},
        {"emoji", utf8_of(0x1F600)},
        {"conjoining L V T", utf8_of(0x1100) + utf8_of(0x1161) + utf8_of(0x11A8)},
        {"conjoining L alone", utf8_of(0x1100)},
        {"byte order mark", "\xEF\xBB\xBF"},
        {"LF", "\n"},
        {"compatibility jamo", utf8_of(0x3131)},
    };
    return units;
}

TEST_P(EncodePaths, AUnitAtEveryPlaceOfAWindow)
{
    const std::string base = prose(400, 1);
    for (const auto& [name, unit] : odd_units())
        for (std::size_t at = 0; at <= 200; ++at) {
            std::string input = base;
            input.insert(at, unit);
            feeding f;
            ASSERT_TRUE(same_as_portable(input, f, std::string(name) + " at " + std::to_string(at)));
            // And a run of ASCII before the window that meets it.
            std::string ascii(at, 'a');
            ASSERT_TRUE(
                same_as_portable(ascii + unit + base, f, std::string(name) + " after ASCII " + std::to_string(at)));
        }
}

TEST_P(EncodePaths, SpansCutAtEveryPlace)
{
    const std::string input = prose(300, 2) + std::string(100, 'x') + prose(200, 3);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        feeding f;
        f.cuts = {cut};
        ASSERT_TRUE(same_as_portable(input, f, "cut at " + std::to_string(cut)));
    }
    for (const std::size_t piece : {1, 2, 3, 5, 63, 64, 65, 79, 80, 81, 82, 97, 128, 160, 200}) {
        feeding f;
        f.piece = piece;
        ASSERT_TRUE(same_as_portable(input, f, "pieces of " + std::to_string(piece)));
    }
}

TEST_P(EncodePaths, SmallOutputAndRecordsRoom)
{
    std::string input = prose(500, 4);
    input.insert(150, "\xFF");
    input.insert(260, utf8_of(0x1F600));
    input.insert(300, utf8_of(0x1100));
    for (const encode_policy policy :
         {encode_policy::skip, encode_policy::replace, encode_policy::ncr, encode_policy::stop})
        for (const std::size_t room : {16, 17, 63, 64, 65, 78, 79, 80, 81, 82, 95, 96, 97, 128, 143, 144, 145, 200})
            for (const std::size_t bad_room : {1, 2, 64}) {
                feeding f;
                f.out_room = room;
                f.bad_room = bad_room;
                f.options.policy = policy;
                ASSERT_TRUE(same_as_portable(input, f,
                                             "policy " + std::to_string(static_cast<int>(policy)) + " room " +
                                                 std::to_string(room) + " records " + std::to_string(bad_room)));
            }
}

TEST_P(EncodePaths, EverySyllable)
{
    std::string input;
    for (std::uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp) {
        input += utf8_of(cp);
        if (cp % 7 == 0)
            input += ' ';
        if (cp % 61 == 0)
            input += '\n';
    }
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1000}, std::size_t{SIZE_MAX}}) {
        feeding f;
        f.piece = piece;
        f.out_room = 1 << 17;
        ASSERT_TRUE(same_as_portable(input, f, "pieces of " + std::to_string(piece)));
    }
    // Every syllable once more, with no space between them.
    std::string dense;
    for (std::uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp)
        dense += utf8_of(cp);
    feeding f;
    f.out_room = 1 << 17;
    ASSERT_TRUE(same_as_portable(dense, f, "syllables alone"));
}

// Every character of U+0800-U+FFFF (surrogates left out), in runs long
// enough for the kernels' windows: those with a code and those without,
// in one text, by each policy.
TEST_P(EncodePaths, EveryThreeByteCharacter)
{
    std::string input;
    for (std::uint32_t cp = 0x800; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        input += utf8_of(cp);
        if (cp % 13 == 0)
            input += ' ';
        if (cp % 97 == 0)
            input += '\n';
    }
    for (const encode_policy policy : {encode_policy::skip, encode_policy::replace, encode_policy::ncr}) {
        feeding f;
        f.piece = 1 << 12;
        f.out_room = 1 << 16;
        f.bad_room = 1 << 12;
        f.options.policy = policy;
        ASSERT_TRUE(same_as_portable(input, f, "policy " + std::to_string(static_cast<int>(policy))));
    }
}

TEST_P(EncodePaths, ByteOrderMarkAndJamoAtTheStart)
{
    const std::string tail = prose(300, 5);
    for (const auto& head : {std::string("\xEF\xBB\xBF"), std::string("\xEF\xBB\xBF\n"), utf8_of(0x1100),
                             utf8_of(0x1100) + utf8_of(0x1161), std::string("\xEF\xBB"), std::string("\n\n")})
        for (const bool compose : {true, false})
            for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
                feeding f;
                f.cuts = {cut};
                f.options.compose = compose;
                ASSERT_TRUE(same_as_portable(head + tail, f,
                                             "head of " + std::to_string(head.size()) + " bytes, cut " +
                                                 std::to_string(cut) + (compose ? ", composed" : "")));
            }
}

// Random mixes of every kind of unit, handed over in random pieces, to
// random room, by every policy.
TEST_P(EncodePaths, RandomMixes)
{
    std::mt19937 rng(949);
    std::vector<std::string> pool;
    for (const auto& [name, unit] : odd_units())
        pool.push_back(unit);
    for (int k = 0; k < 8; ++k)
        pool.push_back(" ");
    for (int k = 0; k < 3; ++k)
        pool.push_back("the ASCII run of a line, long enough to fill a window and more: 0123456789.");
    for (int round = 0; round < 1500; ++round) {
        std::string input;
        const unsigned units = rng() % 120;
        for (unsigned k = 0; k < units; ++k) {
            if (rng() % 2 == 0)
                input += utf8_of(0xAC00 + rng() % 11172);
            else
                input += pool[rng() % pool.size()];
        }
        feeding f;
        f.piece = rng() % 3 == 0 ? 1 + rng() % 200 : SIZE_MAX;
        f.out_room = rng() % 2 == 0 ? 16 + rng() % 200 : 1 << 14;
        f.bad_room = 1 + rng() % 4;
        f.options.policy = static_cast<encode_policy>(rng() % 4);
        f.options.compose = rng() % 4 != 0;
        ASSERT_TRUE(same_as_portable(input, f, "round " + std::to_string(round)));
    }
}

INSTANTIATE_FOR_EACH_PATH(EncodePaths);

}  // namespace
