// SPDX-License-Identifier: MIT
// Runs libcp949's C interface on bytes in memory, the input cut into pieces
// and the rooms of dst and bad as given, and checks each call's answer as it
// comes: no more read, written or recorded than there was, whole characters
// only, progress whenever there is room for it. Shared by the fuzzer, the
// test that replays its corpus, and the C interface's own test.
#pragma once

#include "conversion_check.h"

#include "cp949/cp949.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace c_api_check {

using conversion_check::run_result;

// How the input is handed over: the pieces end at `cuts` (ascending), each
// call has `dst_room` bytes and `bad_room` records; with `last_in_piece` the
// last piece says that the input ends, else an empty call after it does.
// `mode` is set with `replacement` (NULL where `default_replacement`) unless
// it is SKIP with the default. A room below what a step needs is grown
// after CP949_ROOM_TOO_SMALL to 3 bytes (4 for a replacement with a 4-byte
// character) and 1 record.
struct feeding {
    std::vector<size_t> cuts;
    size_t dst_room;
    size_t bad_room;
    bool last_in_piece = false;
    cp949_on_error mode = CP949_ON_ERROR_SKIP;
    std::string replacement = "\xEF\xBF\xBD";
    bool default_replacement = true;
};

// Where a call returned CP949_STOPPED: the output and records handed out so
// far, and the input read.
struct stop_point {
    size_t out, records, read;
};

struct api_result {
    std::string out;
    std::vector<cp949_bad_unit> bad;
    size_t calls = 0;
    std::string failure;  // the first thing a call got wrong, or ""
    std::vector<stop_point> stops;
    size_t too_small = 0;  // calls that returned CP949_ROOM_TOO_SMALL
};

struct decoder_deleter {
    void operator()(cp949_decoder* d) const { cp949_decoder_free(d); }
};
using decoder_ptr = std::unique_ptr<cp949_decoder, decoder_deleter>;

// Feeds `input` to `d` as `f` says, the end included, and gathers what it
// hands out.
inline api_result decode_with(cp949_decoder* d, const std::string& input, const feeding& f)
{
    api_result r;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    std::vector<size_t> ends = f.cuts;
    ends.push_back(input.size());
    size_t from = 0;
    auto fail = [&](const std::string& what) {
        if (r.failure.empty())
            r.failure = "call " + std::to_string(r.calls) + " at input byte " + std::to_string(from) + ": " + what;
    };
    if (f.mode != CP949_ON_ERROR_SKIP || !f.default_replacement) {
        const auto* text = reinterpret_cast<const std::uint8_t*>(f.replacement.data());
        if (cp949_decoder_set_on_error(d, f.mode, f.default_replacement ? nullptr : text, f.replacement.size()) != 0) {
            fail("cp949_decoder_set_on_error refused a valid replacement");
            return r;
        }
    }
    size_t need = 3;
    if (f.mode == CP949_ON_ERROR_REPLACE)
        for (const char c : f.replacement)
            need = static_cast<unsigned char>(c) >= 0xF0 ? 4 : need;
    // Buffers of exactly the room given, so that a sanitizer sees any store
    // past them.
    std::vector<std::uint8_t> dst(f.dst_room);
    std::vector<cp949_bad_unit> bad(f.bad_room);
    // One piece [from, to), with `last` or not, to its end.
    auto feed = [&](size_t to, int last) {
        for (;;) {
            size_t n = to - from, o = dst.size(), b = bad.size();
            const cp949_status s = cp949_decode(d, data + from, &n, dst.data(), &o, bad.data(), &b, last);
            ++r.calls;
            if (n > to - from || o > dst.size() || b > bad.size())
                return fail("more read, written or recorded than there was");
            const std::string chunk(reinterpret_cast<const char*>(dst.data()), o);
            if (conversion_check::utf8_error(chunk))
                return fail("a character split across calls: " + hex(chunk));
            r.out += chunk;
            r.bad.insert(r.bad.end(), bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(b));
            from += n;
            if (s == CP949_INPUT_EMPTY) {
                if (from != to)
                    return fail("CP949_INPUT_EMPTY with input left");
                return;
            }
            if (s == CP949_STOPPED) {
                if (f.mode != CP949_ON_ERROR_STOP)
                    return fail("CP949_STOPPED without CP949_ON_ERROR_STOP");
                if (b == 0)
                    return fail("CP949_STOPPED without the unit's record");
                r.stops.push_back({r.out.size(), r.bad.size(), from});
                continue;
            }
            if (s == CP949_ROOM_TOO_SMALL) {
                if (n != 0 || o != 0 || b != 0)
                    return fail("CP949_ROOM_TOO_SMALL after reading or writing");
                if (dst.size() >= need && bad.size() >= 1)
                    return fail("CP949_ROOM_TOO_SMALL with the room to go on");
                ++r.too_small;
                dst.resize(std::max(dst.size(), need));
                bad.resize(std::max(bad.size(), size_t{1}));
                continue;
            }
            if (s != CP949_OUTPUT_FULL)
                return fail("an unknown status");
            if (n == 0 && o == 0 && b == 0)
                return fail("CP949_OUTPUT_FULL without progress");
            // Each call hands out a character or a record at least, and a
            // replacement may stand for each byte.
            const size_t replaced = f.mode == CP949_ON_ERROR_REPLACE ? (input.size() + 1) * f.replacement.size() : 0;
            if (r.calls > 4 * input.size() + 100 + replaced)
                return fail("too many calls");
        }
    };
    for (size_t k = 0; k < ends.size(); ++k)
        feed(ends[k], f.last_in_piece && k + 1 == ends.size());
    if (!f.last_in_piece)
        feed(from, 1);
    return r;
}

inline api_result decode_api(const std::string& input, const feeding& f)
{
    const decoder_ptr d(cp949_decoder_new());
    if (!d)
        return {"", {}, 0, "cp949_decoder_new failed", {}, 0};
    return decode_with(d.get(), input, f);
}

// The lines the converter writes for `bad`, the input named "in", as
// printf formats them.
inline std::string lines_of(const std::vector<cp949_bad_unit>& bad)
{
    std::string s;
    for (const cp949_bad_unit& u : bad)
        s += u.is_pair != 0 ? trail_diagnostic(u.first, u.second, static_cast<long long>(u.offset), "in")
                            : lead_diagnostic(u.first);
    return s;
}

// Each record names the bytes that stand at its offset in `input`, and the
// offsets ascend. Returns what is wrong, or "".
inline std::string records_match_input(const std::string& input, const std::vector<cp949_bad_unit>& bad)
{
    const size_t n = input.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(input[i]); };
    std::uint64_t after = 0;  // where the next record may stand, at the earliest
    for (size_t k = 0; k < bad.size(); ++k) {
        const cp949_bad_unit& u = bad[k];
        const std::string which = "record " + std::to_string(k) + " at offset " + std::to_string(u.offset);
        if (u.offset < after)
            return which + ": offsets do not ascend";
        if (u.is_pair == 1) {
            const bool ended = u.offset == n && u.second == 0xFF;
            if (u.offset == 0 || u.offset > n || at(u.offset - 1) != u.first ||
                (!ended && (u.offset == n || at(u.offset) != u.second)))
                return which + ": not the pair " + hex(input.substr(u.offset - (u.offset != 0), 2));
            after = u.offset + 1;
        } else if (u.is_pair == 0) {
            if (u.offset >= n || at(u.offset) != u.first || u.second != 0)
                return which + ": not the lone byte there";
            after = u.offset + 1;
        } else {
            return which + ": is_pair is neither 0 nor 1";
        }
    }
    return "";
}

// Checks a run in a mode other than skipping against the core skipping
// (`skip`) and the units as conversion_check::units_of finds them: replaced,
// the replacement at each unit's place; stopped, a stop after each unit with
// the output before it, its record last and the input read to its end, and
// in all the skipping output. The records are the core's either way.
// Returns what is wrong, or "".
inline std::string against_reference(const std::string& input, const feeding& f, const api_result& r,
                                     const run_result& skip, const std::vector<conversion_check::unit_ref>& units)
{
    if (!r.failure.empty())
        return r.failure;
    if (const std::string lines = lines_of(r.bad); lines != skip.err)
        return "lines differ from the core's at byte " + std::to_string(first_difference(lines, skip.err));
    if (const std::string wrong = records_match_input(input, r.bad); !wrong.empty())
        return wrong;
    const std::string expected = f.mode == CP949_ON_ERROR_REPLACE
        ? conversion_check::replaced(skip.out, units, f.default_replacement ? "\xEF\xBF\xBD" : f.replacement)
        : skip.out;
    if (r.out != expected)
        return "output differs at byte " + std::to_string(first_difference(r.out, expected)) + ": " +
            hex(r.out.substr(first_difference(r.out, expected), 8)) + " instead of " +
            hex(expected.substr(first_difference(r.out, expected), 8));
    const size_t stops = f.mode == CP949_ON_ERROR_STOP ? units.size() : 0;
    if (r.stops.size() != stops)
        return std::to_string(r.stops.size()) + " stops instead of " + std::to_string(stops);
    for (size_t k = 0; k < stops; ++k) {
        const stop_point& p = r.stops[k];
        if (p.out != units[k].place || p.records != k + 1 || p.read != units[k].end)
            return "stop " + std::to_string(k) + ": output " + std::to_string(p.out) + ", records " +
                std::to_string(p.records) + ", read " + std::to_string(p.read) + " instead of " +
                std::to_string(units[k].place) + ", " + std::to_string(k + 1) + ", " + std::to_string(units[k].end);
    }
    return "";
}

// Replacing and stopping on `input`, cut and squeezed as its first bytes
// say, rooms below what a step needs among them. Returns what broke first,
// or "".
inline std::string check_modes(const std::string& input)
{
    const size_t n = input.size();
    const run_result skip = conversion_check::decode_spans(input);
    const std::vector<conversion_check::unit_ref> units = conversion_check::units_of(input);
    auto byte = [&](size_t i) { return i < n ? static_cast<unsigned char>(input[i]) : size_t{0}; };
    const size_t cut = n == 0 ? 0 : byte(7) * 167 % (n + 1);
    const std::string replacements[] = {"?", "", "\xF0\x9F\x98\x80<bad>", std::string(16, '#')};
    std::vector<feeding> feedings;
    for (const cp949_on_error mode : {CP949_ON_ERROR_REPLACE, CP949_ON_ERROR_STOP}) {
        const std::vector<feeding> rooms = {
            {{}, cp949_max_utf8_length(n) + 16 * (n + 1), n + 1},
            {{cut}, 4 + byte(0) % 29, 1 + byte(1) % 5, byte(4) % 2 == 1},
            {{cut}, cp949_max_utf8_length(0) - 3 + byte(5) % 64, 1 + byte(6) % 3},
            {{}, byte(8) % 3, byte(9) % 2},
        };
        for (feeding f : rooms) {
            f.mode = mode;
            feedings.push_back(f);
            if (mode == CP949_ON_ERROR_REPLACE) {
                for (const std::string& text : replacements) {
                    f.replacement = text;
                    f.default_replacement = false;
                    feedings.push_back(f);
                }
            }
        }
    }
    for (const feeding& f : feedings) {
        const std::string how = std::string(f.mode == CP949_ON_ERROR_STOP ? "stopping" : "replacing by ") +
            (f.mode == CP949_ON_ERROR_STOP ? "" : hex(f.replacement)) + ", dst room " + std::to_string(f.dst_room) +
            ", bad room " + std::to_string(f.bad_room) + ", " + std::to_string(f.cuts.size()) + " cuts";
        const api_result r = decode_api(input, f);
        if (const std::string wrong = against_reference(input, f, r, skip, units); !wrong.empty())
            return how + ": " + wrong;
    }
    return "";
}

// The C interface on `input`: in one call at the room cp949_max_utf8_length
// promises, the core's bytes and lines at full room, its records the bytes
// they name; cut and squeezed as the input's first bytes say, the same
// again. Returns what broke first, or "".
inline std::string check(const std::string& input)
{
    const size_t n = input.size();
    const run_result core = conversion_check::decode_spans(input);
    const api_result one = decode_api(input, {{}, cp949_max_utf8_length(n), n + 1, true});
    if (!one.failure.empty())
        return "in one call: " + one.failure;
    if (one.calls != 1)
        return "the room of cp949_max_utf8_length took " + std::to_string(one.calls) + " calls";
    if (one.out != core.out)
        return "in one call: output differs from the core's at byte " +
            std::to_string(first_difference(one.out, core.out));
    if (const std::string lines = lines_of(one.bad); lines != core.err)
        return "in one call: lines differ from the core's at byte " + std::to_string(first_difference(lines, core.err));
    if (const std::string wrong = records_match_input(input, one.bad); !wrong.empty())
        return wrong;

    auto byte = [&](size_t i) { return i < n ? static_cast<unsigned char>(input[i]) : size_t{0}; };
    const size_t cut1 = n == 0 ? 0 : byte(2) * 131 % (n + 1), cut2 = n == 0 ? 0 : byte(3) * 251 % (n + 1);
    const feeding squeezed[] = {
        {{}, 3, 1},
        {{std::min(cut1, cut2), std::max(cut1, cut2)}, 3 + byte(0) % 29, 1 + byte(1) % 5, byte(4) % 2 == 1},
        {{cut1}, cp949_max_utf8_length(0) - 3 + byte(5) % 64, 1 + byte(6) % 3},
        {{n / 2}, cp949_max_utf8_length(n), n + 1},
    };
    for (const feeding& f : squeezed) {
        const api_result r = decode_api(input, f);
        const std::string how = "dst room " + std::to_string(f.dst_room) + ", bad room " + std::to_string(f.bad_room) +
            ", " + std::to_string(f.cuts.size()) + " cuts";
        if (!r.failure.empty())
            return how + ": " + r.failure;
        if (r.out != one.out)
            return how + ": output differs at byte " + std::to_string(first_difference(r.out, one.out));
        if (r.bad.size() != one.bad.size())
            return how + ": " + std::to_string(r.bad.size()) + " records instead of " + std::to_string(one.bad.size());
        for (size_t k = 0; k < r.bad.size(); ++k) {
            const cp949_bad_unit &a = r.bad[k], &b = one.bad[k];
            if (a.offset != b.offset || a.first != b.first || a.second != b.second || a.is_pair != b.is_pair)
                return how + ": record " + std::to_string(k) + " differs";
        }
    }
    return check_modes(input);
}

}  // namespace c_api_check
