// SPDX-License-Identifier: MIT
// Runs the encoding core on bytes in memory and checks it against a plain
// reference written here: UTF-8 read by the table of well-formed byte
// sequences, each maximal subpart of invalid UTF-8 one unit, conjoining
// jamo composed by the Unicode algorithm, and every character's CP949 code
// as the iconv oracle decodes the pairs (not the encoder's own table). Every
// path, and the input cut into spans with the rooms squeezed, must give the
// reference's bytes and records. Shared by the fuzzer and by the test that
// replays its seed and regression inputs.
#pragma once

#include "core/encode.h"
#include "core/paths.h"
#include "iconv_oracle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace encode_check {

using namespace cp949;

// The CP949 code of every code point below 0x10000 (0: none), from the
// oracle's reading of every pair.
inline const std::vector<std::uint16_t>& codes_by_oracle()
{
    static const std::vector<std::uint16_t> codes = [] {
        std::vector<std::uint16_t> c(0x10000, 0);
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
                const auto utf8 = iconv_pair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
                if (!utf8 || utf8->size() < 2 || utf8->size() > 3)
                    continue;  // every pair's character is in the BMP, above ASCII
                const auto* u = reinterpret_cast<const unsigned char*>(utf8->data());
                const unsigned cp = utf8->size() == 2 ? (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu)
                                                      : (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
                c[cp] = static_cast<std::uint16_t>(lead << 8 | trail);
            }
        }
        return c;
    }();
    return codes;
}

// One unit of the input as the reference reads it.
struct ref_unit {
    std::size_t offset, len;
    std::uint32_t cp;  // a character; invalid UTF-8 has len bytes and no character
    bool invalid;
};

// The units of `in`: the well-formed sequences of the Unicode standard's
// table (first byte, then the range of the second byte, then 80-BF), and
// otherwise the longest start of one (at least a byte) as one unit.
inline std::vector<ref_unit> units_of(const std::string& in)
{
    struct form {
        unsigned first_lo, first_hi, second_lo, second_hi, len;
    };
    static const form forms[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    std::vector<ref_unit> units;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    for (std::size_t i = 0; i < in.size();) {
        const form* f = nullptr;
        for (const form& x : forms)
            if (p[i] >= x.first_lo && p[i] <= x.first_hi)
                f = &x;
        std::size_t good = 1;  // bytes that may stand where they are
        if (f != nullptr) {
            while (good < f->len && i + good < in.size()) {
                const unsigned lo = good == 1 ? f->second_lo : 0x80, hi = good == 1 ? f->second_hi : 0xBF;
                if (p[i + good] < lo || p[i + good] > hi)
                    break;
                ++good;
            }
        }
        if (f != nullptr && good == f->len) {
            std::uint32_t cp = f->len == 1 ? p[i] : p[i] & (0x7Fu >> f->len);
            for (std::size_t k = 1; k < f->len; ++k)
                cp = cp << 6 | (p[i + k] & 0x3Fu);
            units.push_back({i, good, cp, false});
        } else {
            units.push_back({i, good, 0, true});
        }
        i += good;
    }
    return units;
}

struct encoded {
    std::string out;
    std::vector<encode_bad> bad;
};

inline bool operator==(const encode_bad& a, const encode_bad& b)
{
    return a.offset == b.offset && a.line == b.line && a.column == b.column && a.code_point == b.code_point &&
        a.byte_count == b.byte_count && std::equal(a.bytes, a.bytes + a.byte_count, b.bytes);
}

// `in` encoded by the reference. With encode_policy::stop it reads on after
// each stop: the same as skip.
inline encoded reference(const std::string& in, const encode_options& opt)
{
    const auto& codes = codes_by_oracle();
    const std::vector<ref_unit> units = units_of(in);
    encoded e;
    struct placed {
        ref_unit u;
        std::uint64_t line, column;
    };
    std::vector<placed> ps;
    std::uint64_t line = 1, column = 1;
    for (const ref_unit& u : units) {
        if (!u.invalid && u.cp == 0xFEFF && u.offset == 0)
            continue;  // a byte order mark: dropped, and no column
        ps.push_back({u, line, column});
        if (!u.invalid && u.cp == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    auto bad = [&](const placed& p) {
        encode_bad b{p.u.offset, p.line,
                     p.column,   p.u.invalid ? 0 : p.u.cp,
                     {0, 0, 0},  static_cast<std::uint8_t>(p.u.invalid ? p.u.len : 0)};
        // A maximal subpart is at most 3 bytes (a whole sequence is a character).
        for (std::size_t k = 0; p.u.invalid && k < p.u.len && k < sizeof b.bytes; ++k)
            b.bytes[k] = static_cast<std::uint8_t>(in[p.u.offset + k]);
        e.bad.push_back(b);
        if (opt.policy == encode_policy::replace)
            e.out.append(reinterpret_cast<const char*>(opt.replacement), opt.replacement_len);
        else if (opt.policy == encode_policy::ncr)
            e.out += "&#" + std::to_string(p.u.invalid ? 0xFFFD : p.u.cp) + ";";
    };
    auto code = [&](std::uint32_t cp) {
        e.out += static_cast<char>(codes[cp] >> 8);
        e.out += static_cast<char>(codes[cp] & 0xFF);
    };
    auto is = [&](std::size_t k, std::uint32_t lo, std::uint32_t hi) {
        return k < ps.size() && !ps[k].u.invalid && ps[k].u.cp >= lo && ps[k].u.cp <= hi;
    };
    for (std::size_t k = 0; k < ps.size(); ++k) {
        if (opt.compose && is(k, 0x1100, 0x1112) && is(k + 1, 0x1161, 0x1175)) {
            const std::uint32_t lv = 0xAC00 + ((ps[k].u.cp - 0x1100) * 21 + ps[k + 1].u.cp - 0x1161) * 28;
            if (is(k + 2, 0x11A8, 0x11C2)) {
                code(lv + ps[k + 2].u.cp - 0x11A7);
                k += 2;
            } else {
                code(lv);
                k += 1;
            }
            continue;
        }
        const ref_unit& u = ps[k].u;
        if (u.invalid)
            bad(ps[k]);
        else if (u.cp < 0x80)
            e.out += static_cast<char>(u.cp);
        else if (u.cp < 0x10000 && codes[u.cp] != 0)
            code(u.cp);
        else
            bad(ps[k]);
    }
    return e;
}

// A small generator for the cuts and rooms, seeded by the input.
struct steps {
    std::uint64_t x;
    std::size_t next(std::size_t below)
    {
        x = x * 6364136223846793005u + 1442695040888963407u;
        return below == 0 ? 0 : static_cast<std::size_t>(x >> 33) % below;
    }
};

// `in` through the core by `path`, in spans that `cuts` chooses (none: one
// call), with output rooms of at least `least_room` bytes and record rooms
// of at least one, each buffer exactly as large as the room given so that
// a sanitizer sees any store past it. A stop is read on from. Returns a
// failure, or "".
inline std::string run(const std::string& in, const encode_options& opt, decode_path path, steps* cuts, encoded& e)
{
    encode_state state;
    const auto* data = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t from = 0, end = in.size();
    int idle = 0;
    // One call's rooms: the whole run's, made once; or squeezed, made anew
    // for each call.
    std::size_t room = in.size() * 16 + 16, bad_room = in.size() + 1;
    auto out = std::make_unique<unsigned char[]>(room);
    auto bad = std::make_unique<encode_bad[]>(bad_room);
    while (true) {
        const std::size_t span_end = cuts == nullptr ? end : std::min(end, from + cuts->next(70));
        const bool last = span_end == end;
        if (cuts != nullptr) {
            room = longest_unit_output + cuts->next(40);
            bad_room = 1 + cuts->next(3);
            out = std::make_unique<unsigned char[]>(room);
            bad = std::make_unique<encode_bad[]>(bad_room);
        }
        const std::size_t n = span_end - from;
        const encode_result r = encode(state, opt, data + from, n, last, out.get(), room, bad.get(), bad_room, path);
        if (r.read > n || r.written > room || r.records > bad_room)
            return "a call went past its span or rooms";
        if (r.status == encode_status::stopped && (opt.policy != encode_policy::stop || r.records == 0))
            return "a stop without a unit of encode_policy::stop";
        if (r.status == encode_status::input_read && r.read != n)
            return "input_read with the span not read";
        e.out.append(reinterpret_cast<const char*>(out.get()), r.written);
        e.bad.insert(e.bad.end(), bad.get(), bad.get() + r.records);
        from += r.read;
        if (last && from == end && r.status == encode_status::input_read)
            return "";
        // Progress whenever there is room for the next unit.
        idle = r.read == 0 && r.written == 0 && r.records == 0 && r.status != encode_status::input_read ? idle + 1 : 0;
        if (idle > 2)
            return "no progress with room for a unit";
    }
}

inline std::string hex_of(const std::string& s)
{
    std::string h;
    char b[4];
    for (const unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

// Where two encodings part, told.
inline std::string differ(const encoded& want, const encoded& got, const char* how)
{
    if (want.out != got.out)
        return std::string(how) + ": bytes " + hex_of(got.out) + ", the reference's " + hex_of(want.out);
    if (want.bad.size() != got.bad.size())
        return std::string(how) + ": " + std::to_string(got.bad.size()) + " records, the reference " +
            std::to_string(want.bad.size());
    for (std::size_t k = 0; k < want.bad.size(); ++k) {
        const encode_bad &w = want.bad[k], &g = got.bad[k];
        if (!(w == g))
            return std::string(how) + ": record " + std::to_string(k) + " at " + std::to_string(g.offset) + " line " +
                std::to_string(g.line) + " column " + std::to_string(g.column) + " U+" + std::to_string(g.code_point) +
                " bytes " + std::to_string(g.byte_count) + "; the reference's at " + std::to_string(w.offset) +
                " line " + std::to_string(w.line) + " column " + std::to_string(w.column) + " U+" +
                std::to_string(w.code_point) + " bytes " + std::to_string(w.byte_count);
    }
    return "";
}

// The options the input's first byte chooses, the rest being the text.
inline encode_options options_of(unsigned char choice)
{
    encode_options o;
    o.policy = static_cast<encode_policy>(choice & 3);
    o.compose = (choice & 4) == 0;
    if ((choice & 8) != 0) {
        // A replacement of two pairs: the ideographic space and a bullet.
        const unsigned char r[] = {0xA1, 0xA1, 0xA1, 0xDC};
        std::copy(r, r + 4, o.replacement);
        o.replacement_len = 4;
    }
    return o;
}

// Every property for `input`: "" where all hold, else the first broken.
inline std::string check(const std::string& input)
{
    if (input.empty())
        return "";
    const encode_options opt = options_of(static_cast<unsigned char>(input[0]));
    const std::string text = input.substr(1);
    const encoded want = reference(text, opt);
    for (const decode_path path : supported_paths()) {
        const std::string name = name_of(path);
        encoded whole;
        if (std::string f = run(text, opt, path, nullptr, whole); !f.empty())
            return name + ", one call: " + f;
        if (std::string f = differ(want, whole, (name + ", one call").c_str()); !f.empty())
            return f;
        steps s{std::hash<std::string>{}(input)};
        encoded cut;
        if (std::string f = run(text, opt, path, &s, cut); !f.empty())
            return name + ", cut: " + f;
        if (std::string f = differ(want, cut, (name + ", cut and squeezed").c_str()); !f.empty())
            return f;
    }
    return "";
}

}  // namespace encode_check
