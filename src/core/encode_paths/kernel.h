// SPDX-License-Identifier: MIT
// What every path's encoding kernel shares. A kernel converts the part of a
// span that the encoder can take in bulk: ASCII bytes and the Hangul
// syllables U+AC00-U+D7A3 (3-byte UTF-8 sequences led by 0xEA-0xED), all
// of which have codes and none of which is a record, a jamo or a byte
// order mark (avx512vbmi2's takes every other character of U+1000-U+FFFF
// with a code too, and a lone character of two bytes with a code where its
// windows stop, none of which is either). It takes 64-byte windows while a
// window's input and output fit, and stops before the first other unit,
// which the encoder's per-unit steps take; so its bytes are theirs. It counts the LF bytes it reads,
// with no branch; the encoder counts the characters after the last LF once
// a call has read what it reads, and the rest of the span's LF bytes, by
// the path's counters (count_lf_by and count_lines_by below).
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
};

// Moves s.in and s.out on by what it converted, and adds the LF bytes of
// what it read to s.lines.
using encode_kernel = void (*)(encode_span& s);

// Adds the LF bytes of p[0, n) to `lines`, and sets `column` to the
// characters after the last of them (adds those of p[0, n) where it has
// none): the characters are the bytes that are no UTF-8 continuation bytes.
using line_counter = void (*)(const unsigned char* p, std::size_t n, std::uint64_t& lines, std::int64_t& column);

// The LF bytes of p[0, n).
using lf_counter = std::size_t (*)(const unsigned char* p, std::size_t n);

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

// The bytes of a window that end its clean prefix (below): a high byte
// that is neither a lead byte nor in its place after one, or a byte in such
// a place that is no continuation byte.
inline std::uint64_t unclean(const encode_masks& m)
{
    const std::uint64_t follow = m.lead << 1 | m.lead << 2;
    return (m.high & ~m.lead & ~follow) | (follow & ~m.cont);
}

// How many bytes from a window's start are ASCII bytes and whole sequences
// of a lead byte (m.lead) and two continuation bytes (their code points
// not yet checked); `stopped` where a unit of another kind ends them, not
// the window's end or a sequence that it cuts.
inline unsigned clean_prefix(const encode_masks& m, bool& stopped)
{
    const std::uint64_t bad = unclean(m);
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
            s.lines += bit_count<Popcnt>(m.lf);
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
        s.lines += bit_count<Popcnt>(m.lf & below(k));
        s.in += k;
        s.out = o;
        if (stopped)
            break;
    }
    span = s;
}

// A path's LF counter (lf_counter), by its LfCount, the LF bytes of a
// number of whole windows.
template <std::size_t (*LfCount)(const unsigned char*, std::size_t)>
inline std::size_t count_lf_by(const unsigned char* p, std::size_t n)
{
    const std::size_t whole = n & ~std::size_t{63};
    std::size_t lf = LfCount(p, whole / 64);
    for (std::size_t k = whole; k != n; ++k)
        lf += p[k] == '\n';
    return lf;
}

// A path's line counter (line_counter), by its LF counter and its masks of
// a window: Lf sets bit i where byte i is a LF, Chars where it is no
// continuation byte. The characters are counted only after the last LF,
// found from the end.
template <std::size_t (*LfCount)(const unsigned char*, std::size_t), std::uint64_t (*Lf)(const unsigned char*),
          std::uint64_t (*Chars)(const unsigned char*), bool Popcnt>
inline void count_lines_by(const unsigned char* p, std::size_t n, std::uint64_t& lines, std::int64_t& column)
{
    const std::size_t whole = n & ~std::size_t{63};
    const std::size_t lf = count_lf_by<LfCount>(p, n);
    // The characters from `from` on.
    auto chars_from = [&](std::size_t from) {
        std::size_t c = 0, k = from;
        for (; n - k >= 64; k += 64)
            c += bit_count<Popcnt>(Chars(p + k));
        for (; k != n; ++k)
            c += (p[k] & 0xC0) != 0x80;
        return static_cast<std::int64_t>(c);
    };
    if (lf == 0) {
        column += chars_from(0);
        return;
    }
    lines += lf;
    // The last LF: in the bytes after the last whole window, or in the
    // last window that has one.
    std::size_t e = n;
    while (e != whole && p[e - 1] != '\n')
        --e;
    if (e == whole) {
        std::uint64_t m = 0;
        while ((m = Lf(p + e - 64)) == 0)
            e -= 64;
        e = e - 64 + static_cast<std::size_t>(64 - std::countl_zero(m));
    }
    column = chars_from(e);
}

// LfCount's windows are counted in byte lanes, each the LF bytes at its
// place in up to this many windows before the lanes are summed.
inline constexpr std::size_t lane_windows = 255;

}  // namespace cp949
