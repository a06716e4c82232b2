// SPDX-License-Identifier: MIT
// The core's code-point form against its UTF-8 form on any input, for the
// fuzzer and its corpus: by the chunk loop and by the AVX-512 kernel (where
// the processor has it), in one piece and cut where the input's first byte
// says, the units are the characters of the UTF-8 (read back here) and the
// records the same. Returns what broke, or nothing.
#pragma once

#include "core/decode.h"
#include "core/decode_ucs2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ucs2_check {

struct result {
    std::u16string units;
    std::vector<cp949::bad_unit> bad;  // places from the input's start
};

// The input in two spans cut at `cut`, by decode_ucs2 (`wide` as it takes
// it) or, with `utf8`, by decode, its UTF-8 read back into units.
inline result run(const std::string& input, std::size_t cut, bool utf8, bool wide)
{
    result r;
    cp949::decode_state state;
    std::string text;
    for (const auto& [from, to] : {std::pair{std::size_t{0}, cut}, std::pair{cut, input.size()}}) {
        const std::size_t n = to - from;
        const auto* in = reinterpret_cast<const unsigned char*>(input.data() + from);
        std::vector<cp949::bad_unit> bad(cp949::decode_bad_room(n));
        const auto base = static_cast<std::int64_t>(state.offset);
        cp949::decode_result d;
        if (utf8) {
            std::vector<unsigned char> out(cp949::decode_out_room(n));
            d = cp949::decode(state, in, n, out.data(), bad.data());
            text.append(reinterpret_cast<const char*>(out.data()), d.written);
        } else {
            std::vector<std::uint16_t> out(cp949::decode_ucs2_out_room(n));
            d = cp949::decode_ucs2(state, in, n, out.data(), bad.data(), wide);
            r.units.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(d.written));
        }
        for (std::size_t k = 0; k < d.bad; ++k) {
            bad[k].at = static_cast<std::int32_t>(base + bad[k].at);
            r.bad.push_back(bad[k]);
        }
    }
    cp949::bad_unit end;
    if (cp949::decode_end(state, &end) != 0) {
        end.at = static_cast<std::int32_t>(static_cast<std::int64_t>(state.offset) + end.at);
        r.bad.push_back(end);
    }
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        unsigned cp = len == 1 ? b : len == 2 ? b & 0x1Fu : b & 0x0Fu;
        for (std::size_t k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        r.units += static_cast<char16_t>(cp);
        i += len;
    }
    return r;
}

inline std::string check(const std::string& input)
{
    const std::size_t cut = input.empty() ? 0 : static_cast<unsigned char>(input[0]) * input.size() / 256;
    const result want = run(input, 0, true, false);
    for (const bool wide : {false, true})
        for (const std::size_t at : {std::size_t{0}, cut}) {
            const result got = run(input, at, false, wide);
            const char* how = wide ? " (AVX-512 kernel)" : " (chunk loop)";
            if (got.units != want.units)
                return "code points differ from the UTF-8 form, cut at " + std::to_string(at) + how;
            if (got.bad.size() != want.bad.size())
                return "record count differs from the UTF-8 form, cut at " + std::to_string(at) + how;
            for (std::size_t k = 0; k < got.bad.size(); ++k) {
                const cp949::bad_unit &g = got.bad[k], &w = want.bad[k];
                if (g.at != w.at || g.first != w.first || g.kind != w.kind ||
                    (g.kind == cp949::bad_kind::pair && g.second != w.second))
                    return "record " + std::to_string(k) + " differs from the UTF-8 form, cut at " +
                        std::to_string(at) + how;
            }
        }
    return {};
}

}  // namespace ucs2_check
