// SPDX-License-Identifier: MIT
// Runs the decoding core on bytes in memory and checks what it wrote
// against properties that hold for any input, with glibc's iconv as the
// reference for what each byte pair means, and that every path and any
// cutting into spans give the same bytes. Shared by the fuzzer and by the
// test that replays its seed and regression inputs.
#pragma once

#include "core/decode.h"
#include "core/paths.h"
#include "driver/diagnostic_lines.h"
#include "diagnostic_text.h"
#include "hex.h"
#include "iconv_oracle.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace conversion_check {

using namespace cp949;

struct run_result {
    std::string out, err;
};

// Decodes `input` through the core in spans that end at `cuts` (ascending),
// then the rest, and formats the diagnostics with the input named "in". Each
// call's output and record buffers hold exactly the room the core asks for,
// so a sanitizer sees any store past them.
inline run_result decode_spans(const std::string& input, const std::vector<size_t>& cuts = {},
                               decode_path path = active_path())
{
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    decode_state state;
    run_result r;
    auto take_lines = [&](const std::vector<bad_unit>& bad, size_t count, std::uint64_t span) {
        std::vector<unsigned char> line(longest_line(2));
        for (size_t k = 0; k < count; ++k) {
            const unsigned char* end = format_line(line.data(), bad[k], span, "in");
            r.err.append(reinterpret_cast<const char*>(line.data()), static_cast<size_t>(end - line.data()));
        }
    };
    size_t from = 0;
    auto feed = [&](size_t to) {
        const size_t n = to - from;
        std::vector<unsigned char> out(decode_out_room(n));
        std::vector<bad_unit> bad(decode_bad_room(n));
        const std::uint64_t span = state.offset;
        const decode_result d = decode(state, data + from, n, out.data(), bad.data(), path);
        r.out.append(reinterpret_cast<const char*>(out.data()), d.written);
        take_lines(bad, d.bad, span);
        from = to;
    };
    for (size_t cut : cuts)
        feed(cut);
    feed(input.size());
    std::vector<bad_unit> last(1);
    take_lines(last, decode_end(state, last.data()), state.offset);
    return r;
}

// A unit that is no code, as the whole input decoded in one span tells it,
// and where it stands in the output as decoding up to its first byte tells
// it (the core gives the same bytes however the input is cut), not as the
// core's places say.
struct unit_ref {
    size_t first;  // offset of its first byte
    size_t end;    // offset of the byte after it (an ASCII byte after a lead byte is not part of it)
    size_t place;  // the output's length before it
};

inline std::vector<unit_ref> units_of(const std::string& input, decode_path path = active_path())
{
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::vector<unit_ref> units;
    {
        decode_state state;
        std::vector<unsigned char> out(decode_out_room(n));
        std::vector<bad_unit> bad(decode_bad_room(n) + 1);
        const decode_result d = decode(state, data, n, out.data(), bad.data(), path);
        const size_t k = d.bad + decode_end(state, bad.data() + d.bad);
        for (size_t i = 0; i < k; ++i) {
            const bad_unit& u = bad[i];
            const bool ended = i == d.bad;  // the record of the end: at counts from n
            const std::int64_t at = std::int64_t{u.at} + (ended ? static_cast<std::int64_t>(n) : 0);
            if (u.kind == bad_kind::lone_byte) {
                units.push_back({static_cast<size_t>(at), static_cast<size_t>(at) + 1, 0});
            } else {
                const auto first = static_cast<size_t>(at - 1);
                units.push_back({first, ended ? n : u.second < 0x80 ? first + 1 : first + 2, 0});
            }
        }
    }
    // The output before each unit: the input decoded in spans cut at each
    // unit's first byte.
    decode_state state;
    size_t from = 0, written = 0;
    for (unit_ref& u : units) {
        const size_t len = u.first - from;
        std::vector<unsigned char> out(decode_out_room(len));
        std::vector<bad_unit> bad(decode_bad_room(len));
        written += decode(state, data + from, len, out.data(), bad.data(), path).written;
        from = u.first;
        u.place = written;
    }
    return units;
}

// The output with each unit replaced by `r`: the skipping output `out`
// with `r` put at each unit's place.
inline std::string replaced(const std::string& out, const std::vector<unit_ref>& units, const std::string& r)
{
    std::string s;
    size_t from = 0;
    for (const unit_ref& u : units) {
        s += out.substr(from, u.place - from) + r;
        from = u.place;
    }
    return s + out.substr(from);
}

// Where `s` first breaks UTF-8 (overlong forms, surrogates and code points
// past U+10FFFF included), or nothing if it is valid.
inline std::optional<size_t> utf8_error(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = b[i];
        size_t len;
        unsigned cp, min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return i;
        }
        if (n - i < len)
            return i;
        for (size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return i;
            cp = cp << 6 | (b[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::nullopt;
}

// What iconv makes of every lead byte and pair, looked up once.
struct reference {
    std::array<bool, 256> lead{};
    std::vector<std::optional<std::string>> pair = std::vector<std::optional<std::string>>(65536);

    reference()
    {
        for (int l = 0x80; l < 256; ++l) {
            for (int t = 0; t < 256; ++t) {
                pair[l << 8 | t] = iconv_pair(static_cast<unsigned char>(l), static_cast<unsigned char>(t));
                lead[l] = lead[l] || pair[l << 8 | t].has_value();
            }
        }
    }
};

inline const reference& ref()
{
    static const reference r;
    return r;
}

// Checks one conversion of `input` by `path`. Returns "" if every property
// holds, else what broke first, with the bytes around it.
inline std::string check(const std::string& input, decode_path path = active_path())
{
    const run_result r = decode_spans(input, {}, path);
    if (const auto at = utf8_error(r.out))
        return "output is not UTF-8 at byte " + std::to_string(*at) + ": " + hex(r.out.substr(*at, 4));

    // Every input byte, in order, must show up exactly once: copied, decoded
    // with the byte after it as iconv decodes the pair, or named on stderr.
    // A byte 0x00-0x7F after a lead byte is named with it and then copied.
    // 0xC9 or 0xFE before a byte 0xA1-0xFE (the user-defined area, which
    // iconv does not decode) is named as a pair; before any other, alone.
    const reference& k = ref();
    size_t out_at = 0, err_at = 0;
    auto expect = [](const std::string& got, size_t& at, const std::string& want) {
        if (got.compare(at, want.size(), want) != 0)
            return false;
        at += want.size();
        return true;
    };
    for (size_t i = 0; i < input.size();) {
        const auto b = static_cast<unsigned char>(input[i]);
        auto where = [&] { return "input byte " + std::to_string(i) + " (" + hex(input.substr(i, 2)) + "): "; };
        if (b < 0x80) {
            if (!expect(r.out, out_at, std::string(1, static_cast<char>(b))))
                return where() + "not copied; output at " + std::to_string(out_at) + ": " +
                    hex(r.out.substr(out_at, 4));
            ++i;
        } else if ((b == 0xC9 || b == 0xFE) && i + 1 < input.size() &&
                   static_cast<unsigned char>(input[i + 1]) >= 0xA1 &&
                   static_cast<unsigned char>(input[i + 1]) <= 0xFE) {
            // The user-defined area: a pair with no code, both bytes used up.
            const std::string want =
                trail_diagnostic(b, static_cast<unsigned char>(input[i + 1]), static_cast<long long>(i) + 1, "in");
            if (!expect(r.err, err_at, want))
                return where() + "expected " + want + "stderr at " + std::to_string(err_at) + ": " +
                    r.err.substr(err_at, 80);
            i += 2;
        } else if (!k.lead[b]) {
            if (!expect(r.err, err_at, lead_diagnostic(b)))
                return where() + "no lead diagnostic; stderr at " + std::to_string(err_at) + ": " +
                    r.err.substr(err_at, 80);
            ++i;
        } else {
            const bool last = i + 1 == input.size();
            const auto t = last ? 0xFFu : static_cast<unsigned char>(input[i + 1]);
            if (const auto& utf8 = k.pair[b << 8 | t]; utf8 && !last) {
                if (!expect(r.out, out_at, *utf8))
                    return where() + "expected " + hex(*utf8) + " at output byte " + std::to_string(out_at) + ", got " +
                        hex(r.out.substr(out_at, 4));
                i += 2;
            } else if (const std::string want = trail_diagnostic(b, t, static_cast<long long>(i) + 1, "in");
                       !expect(r.err, err_at, want)) {
                return where() + "expected " + want + "stderr at " + std::to_string(err_at) + ": " +
                    r.err.substr(err_at, 80);
            } else {
                i += last || t < 0x80 ? 1 : 2;  // an ASCII byte after it is copied next
            }
        }
    }
    if (out_at != r.out.size())
        return "output has " + std::to_string(r.out.size() - out_at) + " bytes more than the input accounts for";
    if (err_at != r.err.size())
        return "stderr has more than the input accounts for: " + r.err.substr(err_at, 80);

    // Input that iconv takes whole: its output exactly, and no diagnostic.
    if (const auto whole = iconv_whole(input)) {
        if (*whole != r.out)
            return "iconv takes the input whole, and its output differs";
        if (!r.err.empty())
            return "iconv takes the input whole, yet there are diagnostics";
    }

    // The same bytes by the portable path, and in three spans cut where the
    // input says.
    const size_t n = input.size();
    const size_t cut = n == 0 ? 0 : static_cast<unsigned char>(input[0]) % n;
    const struct {
        const char* what;
        run_result got;
    } others[] = {
        {"the portable path", decode_spans(input, {}, decode_path::portable)},
        {"three spans", decode_spans(input, {cut / 2, cut}, path)},
        {"the portable path in three spans", decode_spans(input, {n / 3, n - n / 3}, decode_path::portable)},
    };
    for (const auto& o : others) {
        if (o.got.out != r.out)
            return std::string(o.what) + ": output differs at byte " +
                std::to_string(first_difference(o.got.out, r.out));
        if (o.got.err != r.err)
            return std::string(o.what) + ": diagnostics differ at byte " +
                std::to_string(first_difference(o.got.err, r.err));
    }
    return "";
}

}  // namespace conversion_check
