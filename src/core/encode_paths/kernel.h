// SPDX-License-Identifier: MIT
// What every path's encoding kernel shares. A kernel converts the part of a
// span that the encoder can take in bulk: ASCII bytes and the Hangul
// syllables U+AC00-U+D7A3 (3-byte UTF-8 sequences led by 0xEA-0xED), all
// of which have codes and none of which is a record, a jamo or a byte
// order mark (avx512vbmi2's takes every other character of U+1000-U+FFFF
// with a code too, none of which is either). It takes 64-byte windows while a window's input and output
// fit, and stops before the first other unit, which the encoder's per-unit
// steps take; so its bytes are theirs. It counts the LF bytes and the
// characters after the last of them over what it read, as the encoder does
// for a span without records.
#pragma once

#include "core/cp949_tables.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace cp949 {

struct encode_span {
    const unsigned char* in;
    const unsigned char* in_end;
    unsigned char* out;
    unsigned char* out_end;
    std::uint64_t lines;  // LF bytes read
    std::int64_t column;  // characters since the last LF
};

// Moves s.in and s.out on by what it converted; lines and column with them.
using encode_kernel = void (*)(encode_span& s);

// The first bytes of the 3-byte sequences a kernel may take, from which the
// encoder hands it the span (ASCII too, always): each header gives its
// own as encode_leads.
struct lead_range {
    unsigned char first, last;
};
inline constexpr lead_range hangul_leads{0xEA, 0xED};  // U+A000-U+DFFF

// A window reads 64 bytes and, copying ASCII 16 bytes at a time, up to 16
// past them; it stores up to 16 bytes past what it writes (at most 64).
inline constexpr std::size_t encode_in_reach = 80;
inline constexpr std::size_t encode_out_reach = 80;

// The four masks of a window (bit i for byte i).
struct encode_masks {
    std::uint64_t high;  // 0x80 and above
    std::uint64_t lf;    // 0x0A
    std::uint64_t lead;  // the first bytes of the sequences the kernel may take
    std::uint64_t cont;  // 0x80-0xBF: continuation bytes
};

// The bits below place k (0 to 64).
inline std::uint64_t below(unsigned k)
{
    return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
}

// The set bits of x: by POPCNT where the path has it (Popcnt), else by
// adding in ever wider fields (g++ would call a function for it).
template <bool Popcnt>
inline unsigned bit_count(std::uint64_t x)
{
    if constexpr (Popcnt) {
        return static_cast<unsigned>(std::popcount(x));
    } else {
        x -= x >> 1 & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
    }
}

// The bits above the highest set bit of lf, or all where lf is 0. A line
// break in most windows of text and in none of others would leave a branch
// on it to guessing, so there is none.
inline std::uint64_t after_last_lf(std::uint64_t lf)
{
    // bsr of a value that is never 0 (clz of lf | 1 is that of lf but for 0).
    const auto last = static_cast<unsigned>(63 ^ __builtin_clzll(lf | 1));
    const std::uint64_t through = (std::uint64_t{2} << last) - 1;  // bits 0 to last (all for 63)
    return lf == 0 ? ~std::uint64_t{0} : ~through;
}

// Counts a window's bytes [0, k): its LF bytes `lf` and characters `chars`
// (the bytes that are no continuation bytes), both within [0, k).
template <bool Popcnt>
inline void count_window(encode_span& s, std::uint64_t lf, std::uint64_t chars)
{
    s.lines += bit_count<Popcnt>(lf);
    const std::int64_t before = lf == 0 ? s.column : 0;
    s.column = before + bit_count<Popcnt>(chars & after_last_lf(lf));
}

// The same for a window of 64 ASCII bytes, every one a character.
template <bool Popcnt>
inline void count_ascii_window(encode_span& s, std::uint64_t lf)
{
    s.lines += bit_count<Popcnt>(lf);
    const auto last = static_cast<unsigned>(63 ^ __builtin_clzll(lf | 1));
    s.column = lf == 0 ? s.column + 64 : static_cast<std::int64_t>(63 - last);
}

// How many bytes from a window's start are ASCII bytes and whole sequences
// of a lead byte (m.lead) and two continuation bytes (their code points
// not yet checked); `stopped` where a unit of another kind ends them, not
// the window's end or a sequence that it cuts.
inline unsigned clean_prefix(const encode_masks& m, bool& stopped)
{
    const std::uint64_t follow = m.lead << 1 | m.lead << 2;
    // A high byte that is neither a lead byte nor in its place after one,
    // or a byte in such a place that is no continuation byte.
    const std::uint64_t bad = (m.high & ~m.lead & ~follow) | (follow & ~m.cont);
    // A lead byte in one of the last two places: its sequence is cut.
    const std::uint64_t cut = m.lead >> 62;
    unsigned k = cut == 0 ? 64 : 62 + static_cast<unsigned>(std::countr_zero(cut));
    stopped = false;
    if (bad != 0) {
        auto b = static_cast<unsigned>(std::countr_zero(bad));
        // A byte after a lead byte: the sequence ends at that lead byte.
        if (const std::uint64_t before = m.lead & below(b); before != 0) {
            const auto l = static_cast<unsigned>(63 - std::countl_zero(before));
            if (l + 2 >= b)
                b = l;
        }
        if (b <= k) {
            k = b;
            stopped = true;
        }
    }
    return k;
}

// Asks for the input 4 KiB ahead of a window: without it the kernels
// waited for their input in a third or more of their time.
inline void prefetch_ahead(const unsigned char* p)
{
    __builtin_prefetch(p + 4096);
}

// The code point of the 3-byte sequence at p.
inline unsigned code_point3(const unsigned char* p)
{
    return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
}

// Copies n bytes (at most 64) 16 at a time: reads and stores up to 16
// bytes past them. The first 16 are copied whatever n is, with no branch:
// between syllables there are mostly fewer.
inline void copy_by_16(unsigned char* out, const unsigned char* in, unsigned n)
{
    std::memcpy(out, in, 16);
    for (unsigned k = 16; k < n; k += 16)
        std::memcpy(out + k, in + k, 16);
}

// The kernel of the paths that find a window's masks by vector compares
// (`Masks`) and write its sequences one at a time: a window of ASCII is
// copied whole, another walks its lead bytes, copying the ASCII between
// them and writing each syllable's code from hangul_codes.
template <encode_masks (*AsciiMasks)(const unsigned char*), void (*SequenceMasks)(const unsigned char*, encode_masks&),
          bool Popcnt>
inline void walk_windows(encode_span& span)
{
    // A copy of its own, which the stores of the output (unsigned char) cannot
    // alias, so that it stays in registers.
    encode_span s = span;
    while (static_cast<std::size_t>(s.in_end - s.in) >= encode_in_reach &&
           static_cast<std::size_t>(s.out_end - s.out) >= encode_out_reach) {
        const unsigned char* p = s.in;
        prefetch_ahead(p);
        encode_masks m = AsciiMasks(p);
        if (m.high == 0) {
            std::memcpy(s.out, p, 64);
            count_ascii_window<Popcnt>(s, m.lf);
            s.in += 64;
            s.out += 64;
            continue;
        }
        SequenceMasks(p, m);
        bool stopped;
        unsigned k = clean_prefix(m, stopped);
        unsigned char* o = s.out;
        unsigned at = 0;
        for (std::uint64_t leads = m.lead & below(k); leads != 0; leads &= leads - 1) {
            const auto j = static_cast<unsigned>(std::countr_zero(leads));
            const unsigned index = code_point3(p + j) - hangul_first;
            if (index >= hangul_count) {
                k = j;  // another character of U+A000-U+DFFF, or a surrogate
                stopped = true;
                break;
            }
            copy_by_16(o, p + at, j - at);
            o += j - at;
            std::memcpy(o, &hangul_codes[2 * index], 2);
            o += 2;
            at = j + 3;
        }
        copy_by_16(o, p + at, k - at);
        o += k - at;
        count_window<Popcnt>(s, m.lf & below(k), ~m.cont & below(k));
        s.in += k;
        s.out = o;
        if (stopped)
            break;
    }
    span = s;
}

}  // namespace cp949
