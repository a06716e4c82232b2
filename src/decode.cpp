// SPDX-License-Identifier: MIT
// How the core works
//
// CP949 text is runs of ASCII bytes (0x00-0x7F), each a character of its own,
// and runs of double-byte codes: a lead byte 0x81-0xFD and a trail byte,
// which is 0x80 or above but for some 0x41-0x7A. A loop that asks of every
// byte "ASCII or lead?" mispredicts that branch at every word boundary of
// Korean prose. So the fast path looks at 64 bytes at a time (a chunk):
//
// 1. High-byte mask: one bit per byte of the chunk that is 0x80 or above
//    (SSE2: the top bits of four 16-byte loads; portable: of eight 8-byte
//    words, gathered by a multiplication).
// 2. Lead mask: inside a run of high bytes the lead bytes stand at even
//    distances from the run's start (a pair is two high bytes, or a high
//    byte and the ASCII byte after it). One addition over the mask tells
//    the runs that start at an even place from those that start at an odd
//    one, and so where the lead bytes are (leads_of).
// 3. Pair store: the lead bytes are taken lowest first (bsf, or count
//    trailing zeros). The code's UTF-8 form comes from utf8_of_pair,
//    indexed by the lead and trail byte: all four bytes of the record are
//    stored, and the output moves on by its length. Then the ASCII bytes
//    after the pair are copied by one unconditional 16-byte store; the next
//    code's store overwrites what it wrote past them. Runs of ASCII longer
//    than 16 bytes take more: where they stand only before the first pair
//    and after the last, as in a line of source code with a comment in
//    Korean, four unconditional stores each; elsewhere a loop. A lead byte
//    in the chunk's last place takes its trail byte from past the chunk,
//    and the next chunk starts after it. Within a chunk, nothing here
//    branches on the bytes but the loop over the lead bytes (and the copy
//    loop of a long run between two pairs).
//    Three bytes first: where the bytes after a code go waits for the load
//    of its record, and the loop is faster when it need not. Every Hangul
//    syllable and Hanja is 3 bytes long in UTF-8, so the loop first takes
//    each code for 3 bytes and checks after it that each was; a chunk with
//    a code of another length (some symbols are 2 bytes long) is written
//    again by the lengths of the records, and so are the span's next 64
//    chunks: text with such codes has them in most chunks. (So are they
//    after a chunk with trouble.)
// 4. Trouble: a pair that is no code has a record whose length is the
//    marker no_code (64). So has a byte that is no lead byte (0x80, 0xC9,
//    0xFE, 0xFF) where the mask put a lead byte, which is the only way the
//    lead mask can go wrong. The chunk's codes can make its output at most
//    33 bytes longer than its input; a marker makes it far longer, so one
//    check per chunk finds either. (Where the codes are taken for 3 bytes,
//    the check is on the lengths and-ed together, 3 only if each length is
//    3: the markers' two low bits are not both set.)
// 5. Chunks with errors: such a chunk is written again by its lead bytes
//    proper (0x81-0xFD but 0xC9, and 0xC9 or 0xFE before a byte 0xA1-0xFE,
//    the user-defined area) instead of its high bytes: these start pairs,
//    by the same even-distance rule, and any other high byte stands alone. Every unit's record says what it writes, bad or not (nothing,
//    or an ASCII byte after a lead byte, which is kept), so the loop over
//    the units has no branch on the bytes, which matters where a bad unit
//    is no rarer than a good one; it notes the bad ones, and their lines
//    are written after it. So are the next few chunks, for where there is
//    one bad byte there are often more.
// 6. The exact path takes a byte or a pair at a time. It takes the last
//    bytes of a span, too few for a chunk and its 16-byte loads, and a lead
//    byte whose trail byte comes in the next span.
#include "decode.h"

#include "cp949_tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#ifdef CP949_SSE2
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t chunk = 64;
// A chunk reads up to 16 bytes past its end: the last gap's 16-byte load,
// which starts one byte late after a lead byte in the chunk's last place.
constexpr std::size_t chunk_reach = chunk + 17;

// Where the core stands in one call.
struct cursor {
    const unsigned char* p;  // next input byte
    const unsigned char* begin;
    const unsigned char* end;
    unsigned char* out;
    unsigned char* diag;
    unsigned char* diag_end;
    decode_state& state;
    std::string_view name;

    std::uint64_t offset_of(const unsigned char* at) const
    {
        return state.offset + static_cast<std::uint64_t>(at - begin);
    }
    bool room_for_line() const
    {
        return static_cast<std::size_t>(diag_end - diag) >= decode_diag_room(name.size());
    }
};

// The place of the lowest set bit of m, which is not 0. On x86-64 with the
// SSE2 path one bsf: for countr_zero g++ adds a sign extension and a guard
// against a false dependency, two instructions more for each code. (32-bit
// x86 has SSE2 too, but no 64-bit bsf.)
inline std::uint64_t lowest_bit(std::uint64_t m)
{
#if defined(CP949_SSE2) && defined(__x86_64__)
    std::uint64_t place;
    // "r", not "rm": given the choice, clang puts m in memory, and each mask
    // then goes through the stack.
    asm("bsf %1, %0" : "=r"(place) : "r"(m) : "cc");
    return place;
#else
    return static_cast<unsigned>(std::countr_zero(m));
#endif
}

inline void copy16(unsigned char* to, const unsigned char* from)
{
    std::memcpy(to, from, 16);
}

// The length byte of a utf8_code record loaded as a 32-bit word.
inline unsigned length_of(std::uint32_t record)
{
    static_assert(offsetof(utf8_code, len) == 3);
    return std::endian::native == std::endian::little ? record >> 24 : record & 0xFF;
}

// The user-defined area of CP949: 0xC9 and 0xFE with a trail byte
// 0xA1-0xFE. The table holds no code there, but such a pair is one unit,
// reported as a pair with no code, so that the text after it stays in step.
// Before any other byte, 0xC9 and 0xFE stand alone.
constexpr bool is_user_defined_lead(unsigned b)
{
    return b == 0xC9 || b == 0xFE;
}
constexpr bool is_user_defined_trail(unsigned b)
{
    return b >= 0xA1 && b <= 0xFE;
}

// ---- Diagnostics, formatted by hand: a few stores each, no printf.

constexpr unsigned char hex_digits[] = "0123456789abcdef";

// Two characters per step: "00" to "99", and "00" to "ff".
constexpr auto decimal_pairs = [] {
    std::array<unsigned char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<unsigned char>('0' + i / 10);
        t[2 * i + 1] = static_cast<unsigned char>('0' + i % 10);
    }
    return t;
}();
constexpr auto hex_pairs = [] {
    std::array<unsigned char, 512> t{};
    for (int i = 0; i < 256; ++i) {
        t[2 * i] = hex_digits[i >> 4];
        t[2 * i + 1] = hex_digits[i & 0xF];
    }
    return t;
}();

template <std::size_t N>
unsigned char* put_text(unsigned char* p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// Eight decimal digits of v < 10^8, the first in the lowest byte.
inline std::uint64_t eight_decimal_digits(std::uint64_t v)
{
    const auto hi = static_cast<std::uint32_t>(v / 10000), lo = static_cast<std::uint32_t>(v % 10000);
    unsigned char d[8];
    std::memcpy(d, &decimal_pairs[2 * (hi / 100)], 2);
    std::memcpy(d + 2, &decimal_pairs[2 * (hi % 100)], 2);
    std::memcpy(d + 4, &decimal_pairs[2 * (lo / 100)], 2);
    std::memcpy(d + 6, &decimal_pairs[2 * (lo % 100)], 2);
    std::uint64_t w;
    std::memcpy(&w, d, 8);
    return w;
}

// "%8llu": right-aligned in 8 characters, wider if it needs more digits.
unsigned char* put_decimal8(unsigned char* p, std::uint64_t v)
{
    if (v < 100000000 && std::endian::native == std::endian::little) {
        // Eight digits, and the leading zeros but the last turned to blanks:
        // '0' - 0x10 is ' '.
        const std::uint64_t digits = eight_decimal_digits(v);
        const int zeros = std::countr_zero((digits ^ 0x3030303030303030u) | 1ull << 56) / 8;
        const std::uint64_t text = digits - (0x1010101010101010u & ((1ull << (8 * zeros)) - 1));
        std::memcpy(p, &text, 8);
        return p + 8;
    }
    unsigned char tmp[20];
    unsigned char* d = tmp + 20;  // filled from the right
    while (v >= 100) {
        d -= 2;
        std::memcpy(d, &decimal_pairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, &decimal_pairs[2 * v], 2);
    } else {
        *--d = static_cast<unsigned char>('0' + v);
    }
    while (d > tmp + 12)
        *--d = ' ';
    const auto len = static_cast<std::size_t>(tmp + 20 - d);
    std::memcpy(p, d, len);
    return p + len;
}

// "%08llx": at least 8 lower-case hexadecimal digits.
unsigned char* put_hex8(unsigned char* p, std::uint64_t v)
{
    if (v <= 0xFFFFFFFF && std::endian::native == std::endian::little) {
        // Each of the eight digits into a byte of its own, the last digit in
        // the lowest byte, then to text: past 9, 'a' - '0' - 10 more.
        std::uint64_t x = v;
        x = (x | x << 16) & 0x0000FFFF0000FFFFu;
        x = (x | x << 8) & 0x00FF00FF00FF00FFu;
        x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
        const std::uint64_t past_nine = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
        const std::uint64_t text = __builtin_bswap64(x + 0x3030303030303030u + past_nine * ('a' - '0' - 10));
        std::memcpy(p, &text, 8);
        return p + 8;
    }
    int digits = 8;
    while (digits < 16 && (v >> (4 * digits)) != 0)
        ++digits;
    if (digits % 2 != 0)
        *p++ = hex_digits[(v >> (4 * --digits)) & 0xF];
    for (; digits > 0; digits -= 2) {
        std::memcpy(p, &hex_pairs[2 * ((v >> (4 * (digits - 2))) & 0xFF)], 2);
        p += 2;
    }
    return p;
}

// "ERROR: %d is not defined in CP949.\n" for a byte 128-255 that starts no code.
void report_lead(cursor& c, unsigned lead)
{
    unsigned char* p = put_text(c.diag, "ERROR: ");
    *p++ = static_cast<unsigned char>('0' + lead / 100);
    std::memcpy(p, &decimal_pairs[2 * (lead % 100)], 2);
    c.diag = put_text(p + 2, " is not defined in CP949.\n");
}

// "error: character %02x %02x at %8llu(%08llx) in %s is not defined in cp949.\n"
// for a lead byte and the trail byte at `position` that form no code.
void report_pair(cursor& c, unsigned lead, unsigned trail, std::uint64_t position)
{
    unsigned char* p = put_text(c.diag, "error: character ");
    std::memcpy(p, &hex_pairs[2 * lead], 2);
    p[2] = ' ';
    std::memcpy(p + 3, &hex_pairs[2 * trail], 2);
    p = put_text(p + 5, " at ");
    p = put_decimal8(p, position);
    *p++ = '(';
    p = put_hex8(p, position);
    p = put_text(p, ") in ");
    std::memcpy(p, c.name.data(), c.name.size());
    c.diag = put_text(p + c.name.size(), " is not defined in cp949.\n");
}

// ---- The exact path: one byte or pair at a time.

// Stores a code's record whole; the output moves on by its length.
inline unsigned char* put_code(unsigned char* out, const utf8_code& code)
{
    std::memcpy(out, &code, sizeof code);
    return out + code.len;
}

// The trail byte of the lead byte that ended the previous span, first in
// this one. False if its diagnostic finds no room.
bool finish_pending(cursor& c)
{
    const auto lead = static_cast<unsigned char>(c.state.pending_lead);
    const unsigned char trail = *c.p;
    if (is_user_defined_lead(lead) && !is_user_defined_trail(trail)) {
        // It stands alone after all; the byte after it is read afresh.
        if (!c.room_for_line())
            return false;
        report_lead(c, lead);
    } else if (const utf8_code& code = utf8_at(lead, trail); is_code(code)) {
        c.out = put_code(c.out, code);
        ++c.p;
    } else {
        if (!c.room_for_line())
            return false;
        report_pair(c, lead, trail, c.offset_of(c.p));
        if (trail >= 0x80)  // an ASCII byte is no trail: it is kept
            ++c.p;
    }
    c.state.pending_lead = -1;
    return true;
}

// Converts from c.p to the span's end, where a lead byte waits in the
// state. False if a diagnostic finds no room; c.p is then the byte it is
// about.
bool exact(cursor& c)
{
    while (c.p < c.end) {
        const unsigned char b = *c.p;
        if (b < 0x80) {
            *c.out++ = b;
            ++c.p;
            continue;
        }
        const bool user_defined = is_user_defined_lead(b);
        if (lead_position[b] == no_lead && !user_defined) {
            if (!c.room_for_line())
                return false;
            report_lead(c, b);
            ++c.p;
            continue;
        }
        if (c.p + 1 == c.end) {
            c.state.pending_lead = b;
            ++c.p;
            continue;
        }
        const unsigned char trail = c.p[1];
        if (const utf8_code& code = utf8_at(b, trail); is_code(code)) {
            c.out = put_code(c.out, code);
            c.p += 2;
            continue;
        }
        if (!c.room_for_line())
            return false;
        if (user_defined && !is_user_defined_trail(trail)) {
            report_lead(c, b);
            ++c.p;
            continue;
        }
        report_pair(c, b, trail, c.offset_of(c.p + 1));
        c.p += trail < 0x80 ? 1 : 2;  // an ASCII byte is no trail: it is kept
    }
    return true;
}

// ---- The fast path: a chunk of 64 bytes at a time.

// Bit i set where byte p[i] is 0x80 or above.
inline std::uint64_t high_bytes_portable(const unsigned char* p)
{
    std::uint64_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * k, 8);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        // The top bit of each byte down to bit 0 of it, then all eight
        // gathered into the top byte by one multiplication.
        const std::uint64_t tops = (w >> 7) & 0x0101010101010101u;
        mask |= (tops * 0x0102040810204080u >> 56) << (8 * k);
    }
    return mask;
}

#ifdef CP949_SSE2
inline std::uint64_t high_bytes_sse2(const unsigned char* p)
{
    auto sixteen = [p](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)));
    };
    return sixteen(0) | sixteen(1) << 16 | sixteen(2) << 32 | sixteen(3) << 48;
}
#endif

// Bit i set where byte p[i] starts a pair: a lead byte, or a byte of the
// user-defined area before its trail byte (p[64] is read for the last place).
inline std::uint64_t lead_bytes_portable(const unsigned char* p)
{
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < chunk; ++i) {
        const bool pair = lead_position[p[i]] != no_lead ||
                          (is_user_defined_lead(p[i]) && is_user_defined_trail(p[i + 1]));
        mask |= static_cast<std::uint64_t>(pair) << i;
    }
    return mask;
}

#ifdef CP949_SSE2
// The lead bytes are 0x81-0xFD but 0xC9; 0xC9 and 0xFE start a pair before a
// byte 0xA1-0xFE. With the top bit flipped, bytes compare as signed:
// 0x81-0xFD become 1-125, 0xA1-0xFE 33-126.
inline std::uint64_t lead_bytes_sse2(const unsigned char* p)
{
    auto sixteen = [p](int k) {
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        const __m128i s = _mm_xor_si128(v, flip);
        const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(s, _mm_setzero_si128()),
                                               _mm_cmplt_epi8(s, _mm_set1_epi8(126)));
        const __m128i c9 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC9)));
        const __m128i fe = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFE)));
        const __m128i n = _mm_xor_si128(next, flip);
        const __m128i user_trail = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(32)),
                                                 _mm_cmplt_epi8(n, _mm_set1_epi8(127)));
        const __m128i user_pair = _mm_and_si128(_mm_or_si128(c9, fe), user_trail);
        const __m128i lead = _mm_or_si128(_mm_andnot_si128(c9, in_range), user_pair);
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(lead)));
    };
    return sixteen(0) | sixteen(1) << 16 | sixteen(2) << 32 | sixteen(3) << 48;
}
#endif

// The lead bytes among the high bytes of a chunk that starts with a whole
// unit: in each run of high bytes, those at even distances from its start.
// Adding the first bit of each run that starts at an even place carries
// through that run and clears it, so `high + even starts` is 0 over those
// runs and 1 over the others; flipping its even bits gives 1 on the lead
// bytes of both.
inline std::uint64_t leads_of(std::uint64_t high)
{
    constexpr std::uint64_t even = 0x5555555555555555u;
    const std::uint64_t starts = high & ~(high << 1);
    return high & ((high + (starts & even)) ^ even);
}

// Whether some run of ASCII bytes in the chunk may be longer than 16, which
// one 16-byte store cannot copy: such a run holds 8 ASCII bytes that start
// at a multiple of 8, a zero byte of the mask. A cheap test that sometimes
// says yes to shorter runs, which are then copied with more stores than
// they need.
inline bool has_long_gap(std::uint64_t high)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    return ((high - ones) & ~high & ones << 7) != 0;
}

// Whether a run of ASCII bytes longer than 16 may stand between two high
// bytes of the chunk, rather than only before the first or after the last,
// as where a line of source code holds a comment in Korean.
inline bool has_long_inner_gap(std::uint64_t high)
{
    const std::uint64_t before_first = (high & (0 - high)) - 1;
    const std::uint64_t after_last = ~std::uint64_t{1} << (63 - std::countl_zero(high));
    return has_long_gap(high | before_first | after_last);
}

// How long the runs of ASCII bytes of a chunk may be, which says how they
// are copied.
enum class gaps {
    short_runs,  // none longer than 16: one 16-byte store each
    at_edges,    // only the first and the last: four stores each, one for the others
    anywhere,    // a loop of stores for each
};

// Where a chunk's output goes. The output place of an input byte x is
// x + shift, and each unit moves shift on by what it writes less what it
// takes; so the ASCII bytes before a unit are copied without counting them.
template <gaps G>
struct chunk_output {
    std::uintptr_t shift;

    chunk_output(const unsigned char* in, unsigned char* out)
        : shift(reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(in))
    {
    }
    unsigned char* at(const unsigned char* x) const
    {
        return reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(x) + shift);
    }
    // Copies the ASCII bytes [from, to): one store, a loop only if any gap
    // may be long.
    void copy_gap(const unsigned char* from, const unsigned char* to) const
    {
        copy16(at(from), from);
        if constexpr (G == gaps::anywhere)
            for (std::ptrdiff_t k = 16; k < to - from; k += 16)
                copy16(at(from + k), from + k);
    }
    // Copies the chunk at p whole, by four stores: the ASCII bytes before
    // its first code, with no branch on how many there are.
    void copy_chunk(const unsigned char* p) const
    {
        for (std::size_t k = 0; k < chunk; k += 16)
            copy16(at(p + k), p + k);
    }
    // Copies the ASCII bytes from `from` to the start of the next chunk,
    // `next`, in four stores with no branch on how many bytes there are:
    // none starts past `next`, and what they write from there on is the next
    // chunk's to overwrite.
    void copy_to_next(const unsigned char* from, const unsigned char* next) const
    {
        for (int k = 0; k < 4; ++k) {
            const unsigned char* const q = std::min(from + 16 * k, next);
            copy16(at(q), q);
        }
    }
};

// The chunk at c.p by its lead mask (not 0). Returns where the next chunk
// starts, or nullptr if a lead byte and its trail byte form no code, or, if
// `three_bytes` (each code is taken for 3 bytes long), if one is not. The
// ASCII bytes after each code are copied once it is stored, and the next
// code's store overwrites what that copy wrote past them.
template <gaps G, bool three_bytes>
inline const unsigned char* chunk_by_leads(cursor& c, std::uint64_t leads)
{
    const unsigned char* const p = c.p;
    const unsigned char* const chunk_end = p + chunk;
    chunk_output<G> o(p, c.out);
    const std::uintptr_t shift_at_start = o.shift;
    const unsigned char* after = p;  // the first byte after the last code
    // With three_bytes, the records and-ed together, as they are stored:
    // their lengths too, which should all be 3.
    std::uint32_t records = ~std::uint32_t{0};
    // The first lead byte of `rest`, or the chunk's end if there is none.
    auto next_lead = [p, chunk_end](std::uint64_t rest) { return rest != 0 ? p + lowest_bit(rest) : chunk_end; };
    // A lead byte in the chunk's last place takes one byte more.
    const unsigned char* const next = chunk_end + (leads >> (chunk - 1));
    if constexpr (G == gaps::short_runs)
        o.copy_gap(p, next_lead(leads));
    else
        o.copy_chunk(p);
    do {
        const unsigned char* const lead = p + lowest_bit(leads);
        leads &= leads - 1;
        const utf8_code& code = utf8_at(lead[0], lead[1]);
        std::uint32_t record;
        std::memcpy(&record, &code, sizeof record);
        std::memcpy(o.at(lead), &record, sizeof record);
        if constexpr (three_bytes) {
            o.shift += 1;
            records &= record;
        } else {
            // Summed at the width of shift: `shift += len - 2u` would wrap at
            // 32 bits first and cost an instruction more for each code.
            o.shift = o.shift + code.len - 2;
        }
        o.copy_gap(lead + 2, next_lead(leads));
        if constexpr (G == gaps::at_edges)
            after = lead + 2;
    } while (leads != 0);
    if constexpr (G == gaps::at_edges)
        o.copy_to_next(after, next);
    // At most 33 codes of 3 bytes moved shift on by 33; one pair with no
    // code moved it by no_code - 2 alone.
    if (three_bytes ? length_of(records) != 3 : o.shift - shift_at_start > chunk / 2 + 1)
        return nullptr;
    c.out = o.at(next);
    return next;
}

// The chunk at c.p by its high-byte mask (not 0), as chunk_by_leads.
template <bool three_bytes>
inline const unsigned char* chunk_by_high_bytes(cursor& c, std::uint64_t high)
{
    const std::uint64_t leads = leads_of(high);
    if (!has_long_gap(high))
        return chunk_by_leads<gaps::short_runs, three_bytes>(c, leads);
    return has_long_inner_gap(high) ? chunk_by_leads<gaps::anywhere, three_bytes>(c, leads)
                                    : chunk_by_leads<gaps::at_edges, three_bytes>(c, leads);
}

// The line for the unit at `at`, which is no code: a byte that starts none,
// or a lead byte and a next byte that is no trail byte of it.
void report_bad(cursor& c, const unsigned char* at)
{
    const unsigned char b = at[0];
    if (lead_position[b] == no_lead && !(is_user_defined_lead(b) && is_user_defined_trail(at[1])))
        report_lead(c, b);
    else
        report_pair(c, b, at[1], c.offset_of(at + 1));
}

// The chunk at c.p by its lead bytes, exactly, bad bytes and all. `high`
// marks its bytes 0x80 and above, `lead_bytes` those that are lead bytes.
// In a run of lead bytes, those at even distances from its start start a
// pair, and each takes the next byte with it: as its trail byte, or, if
// that is an ASCII byte that is no trail byte of it, to keep it as it is.
// Any other high byte starts no code and stands alone. So the units are
// known before any is looked at; the ASCII bytes before each are copied as
// on the fast path, a unit that is no code writes nothing (or the kept
// byte) and is noted, and the lines are written after the loop. Returns
// false if a line finds no room; c.p is then at its unit.
template <gaps G>
bool chunk_with_errors(cursor& c, std::uint64_t high, std::uint64_t lead_bytes)
{
    const unsigned char* const p = c.p;
    unsigned char* const out_at_start = c.out;
    chunk_output<G> o(p, c.out);
    // Each noted unit: its place in the chunk, and its output's place after
    // the chunk's output started (a chunk writes at most 99 bytes).
    std::array<std::uint8_t, chunk> bad_at;
    std::array<std::uint8_t, chunk> bad_out;
    std::size_t bad_count = 0;
    // Pairs, and the high bytes that are neither in a pair nor lead bytes.
    const std::uint64_t leads = leads_of(lead_bytes);
    std::uint64_t units = leads | (high & ~lead_bytes & ~(leads << 1));
    const unsigned char* ascii = p;  // first byte not yet written
    for (; units != 0; units &= units - 1) {
        const auto i = static_cast<unsigned>(lowest_bit(units));
        const unsigned char* const at = p + i;
        o.copy_gap(ascii, at);
        // The record says what the unit writes, bad or not: a kept ASCII
        // byte has a record of its own, and any other record with no code
        // a length that is 0 below no_code.
        const utf8_code& code = utf8_at(at[0], at[1]);
        unsigned char* const out = o.at(at);
        std::memcpy(out, &code, sizeof code);
        bad_at[bad_count] = static_cast<std::uint8_t>(i);
        bad_out[bad_count] = static_cast<std::uint8_t>(out - out_at_start);
        bad_count += !is_code(code);
        const std::uint32_t written = code.len % no_code;
        const auto pair = static_cast<std::uint32_t>(leads >> i) & 1;
        o.shift += static_cast<std::uintptr_t>(written) - 1 - pair;
        ascii = at + 1 + pair;
    }
    o.copy_gap(ascii, p + chunk);
    const unsigned char* const next = p + chunk + (leads >> (chunk - 1));  // a pair may end past the chunk
    for (std::size_t k = 0; k < bad_count; ++k) {
        if (!c.room_for_line()) {
            c.p = p + bad_at[k];
            c.out = out_at_start + bad_out[k];
            return false;
        }
        report_bad(c, p + bad_at[k]);
    }
    c.out = o.at(next);
    c.p = next;
    return true;
}

// After a chunk with trouble, this many more go straight to chunk_with_errors:
// in input full of bad bytes, trying the fast path first is wasted work.
constexpr int error_chunks_after_trouble = 3;

// After a chunk whose codes were not all 3 bytes long (or that held a pair
// with no code), this many more are written by the lengths of the records
// alone: trying 3 bytes first would mostly be wasted there.
constexpr int chunks_by_record_lengths = 64;

template <std::uint64_t (*high_bytes)(const unsigned char*), std::uint64_t (*lead_bytes)(const unsigned char*)>
bool decode_chunks(cursor& c)
{
    int error_chunks = 0;  // chunks still to go by chunk_with_errors, this one included
    int record_length_chunks = 0;  // chunks still to go by the records' lengths alone
    while (static_cast<std::size_t>(c.end - c.p) >= chunk_reach) {
        const std::uint64_t high = high_bytes(c.p);
        if (error_chunks == 0) {
            if (high == 0) {  // all ASCII
                for (std::size_t k = 0; k < chunk; k += 16)
                    copy16(c.out + k, c.p + k);
                c.out += chunk;
                c.p += chunk;
                continue;
            }
            const unsigned char* next = nullptr;
            if (record_length_chunks > 0)
                --record_length_chunks;
            else if ((next = chunk_by_high_bytes<true>(c, high)) == nullptr)
                record_length_chunks = chunks_by_record_lengths;
            if (next == nullptr)
                next = chunk_by_high_bytes<false>(c, high);
            if (next != nullptr) {
                c.p = next;
                continue;
            }
            error_chunks = 1 + error_chunks_after_trouble;
        }
        --error_chunks;
        const std::uint64_t lead_mask = lead_bytes(c.p);
        if (!(has_long_gap(high) ? chunk_with_errors<gaps::anywhere>(c, high, lead_mask)
                                 : chunk_with_errors<gaps::short_runs>(c, high, lead_mask)))
            return false;
    }
    return exact(c);
}

}  // namespace

decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                     unsigned char* diag, std::size_t diag_room, std::string_view name, decode_path path)
{
    cursor c{in, in, in + n, out, diag, diag + diag_room, state, name};
    if (n != 0 && (state.pending_lead < 0 || finish_pending(c))) {
#ifdef CP949_SSE2
        if (path == decode_path::sse2)
            decode_chunks<high_bytes_sse2, lead_bytes_sse2>(c);
        else
#endif
            decode_chunks<high_bytes_portable, lead_bytes_portable>(c);
    }
    (void)path;
    const auto consumed = static_cast<std::size_t>(c.p - in);
    state.offset += consumed;
    return {consumed, static_cast<std::size_t>(c.out - out), static_cast<std::size_t>(c.diag - diag)};
}

decode_result decode_end(decode_state& state, unsigned char* diag, std::size_t diag_room, std::string_view name)
{
    cursor c{nullptr, nullptr, nullptr, nullptr, diag, diag + diag_room, state, name};
    if (state.pending_lead >= 0 && c.room_for_line()) {
        const auto lead = static_cast<unsigned>(state.pending_lead);
        if (is_user_defined_lead(lead))
            report_lead(c, lead);
        else
            report_pair(c, lead, 0xFF, state.offset);
        state.pending_lead = -1;
    }
    return {0, 0, static_cast<std::size_t>(c.diag - diag)};
}
