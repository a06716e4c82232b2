// SPDX-License-Identifier: MIT
// The avx2 path: whole 64-byte windows of codes and ASCII by AVX2 and BMI2,
// with no loop over the lead bytes; and the two masks of a 64-byte chunk,
// two 32-byte loads each, the same bits as portable.h, for the chunks with
// a unit that is no code. Compiled for AVX2 whatever the build's flags, and
// run only where the processor has it.
//
// A window starts with a whole unit, or with the trail byte of a lead byte
// last in the window before, which wrote its code (the carry). Its lead
// bytes come from its high bytes as on every path (leads_of). The window is
// cut into 32 cells of 2 bytes, x and y. No two lead bytes share a cell, and
// what a cell writes takes at most 4 bytes, so that each cell gets a 32-bit
// slot: x, then its pair's 2 or 3 UTF-8 bytes where it has a lead byte, or
// y. Each 8 cells take their x, y and pair (the 16-bit pair at x, or at y
// where the lead byte is there) by byte shuffles of their bytes, the
// pair's from a table indexed by their lead bytes at y; their records come
// from one gather, masked to the cells with a lead byte (a lead byte at y,
// last in the window, takes its trail byte from past it, and the next
// window starts with that trail byte carried). A record of a pair with no
// code has a length of no_code or more: then the window is left, nothing
// stored, to the exact path. Otherwise a slot writes x where it is an ASCII
// byte, and the code or y after it; each 4 slots (16 bytes) are packed by
// one byte shuffle from a table of those ways of writing them, stored whole
// where the bytes of the slots before them end (a popcount).
#pragma once

#include "core/cp949_tables.h"
#include "core/paths/chunk_units.h"
#include "core/paths/portable.h"

#ifndef CP949_X86_64_KERNELS
#define CP949_LOOP_avx2
CP949_PATH_NOT_BUILT(avx2)
#else

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

// What the AVX2 path's functions are compiled for: AVX2, and BMI1, BMI2 and
// POPCNT for the loop over the masks (processor_has asks for each).
#define CP949_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
// Its chunk loop, compiled whole for them.
#define CP949_LOOP_avx2 CP949_TARGET_AVX2 __attribute__((flatten))

namespace cp949::avx2 {

inline constexpr bool built_in = true;

// libgcc and compiler-rt count AVX and AVX-512 in only where the system
// saves their registers (XGETBV).
inline bool processor_has()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt");
}

// Clears the upper halves of the vector registers. The path's loop calls
// code of every path, compiled for SSE2 (chunk_with_errors); run with those
// halves in use, each SSE instruction waits to merge them, which made the
// loop on random bytes four times slower. g++ puts no vzeroupper before
// those calls itself, as the masks are inlined into the loop.
CP949_TARGET_AVX2 inline void clean_upper()
{
    _mm256_zeroupper();
}

// Bit i set where byte p[i] is 0x80 or above: the top bits of two loads.
CP949_TARGET_AVX2 inline std::uint64_t high_bytes(const unsigned char* p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
    clean_upper();
    return mask;
}

// lead_bytes for the 32 bytes at p: as in sse2.h, the bytes
// compared as signed with their top bit flipped.
CP949_TARGET_AVX2 inline std::uint32_t lead_bytes_32(const unsigned char* p)
{
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i s = _mm256_xor_si256(v, flip);
    const __m256i in_range =
        _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_setzero_si256()), _mm256_cmpgt_epi8(_mm256_set1_epi8(126), s));
    const __m256i c9 = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xC9)));
    const __m256i fe = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xFE)));
    const __m256i n = _mm256_xor_si256(next, flip);
    const __m256i user_trail =
        _mm256_and_si256(_mm256_cmpgt_epi8(n, _mm256_set1_epi8(32)), _mm256_cmpgt_epi8(_mm256_set1_epi8(127), n));
    const __m256i user_pair = _mm256_and_si256(_mm256_or_si256(c9, fe), user_trail);
    const __m256i lead = _mm256_or_si256(_mm256_andnot_si256(c9, in_range), user_pair);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lead));
}

// Bit i set where byte p[i] starts a pair.
CP949_TARGET_AVX2 inline std::uint64_t lead_bytes(const unsigned char* p)
{
    const std::uint64_t mask = lead_bytes_32(p) | static_cast<std::uint64_t>(lead_bytes_32(p + 32)) << 32;
    clean_upper();
    return mask;
}

// ---- Whole windows.

// A window reads its 64 bytes and the one after it.
inline constexpr int window_reach = 65;

// A slot holds x in byte 0, then the UTF-8 bytes of its cell's pair (2 or
// 3), or y where the cell has no lead byte. It writes byte 0 where x is an
// ASCII byte (a), and bytes 1 to 1 + l + t, l where the cell has a lead
// byte and t where its code takes 3 bytes: 1 + a + l + t bytes. For 4 slots,
// whose bits a, l and t are bits 0-3, 4-7 and 8-11 of an index, the shuffle
// that packs the bytes they write at the front.
using packing = std::array<std::uint8_t, 16>;

constexpr std::array<packing, 4096> make_packings()
{
    std::array<packing, 4096> t{};
    for (unsigned index = 0; index < 4096; ++index) {
        unsigned n = 0;
        for (unsigned slot = 0; slot < 4; ++slot) {
            const unsigned ascii = index >> slot & 1;
            const unsigned lead = index >> (4 + slot) & 1;
            const unsigned three = index >> (8 + slot) & 1;
            for (unsigned b = 1 - ascii; b <= 1 + lead + three; ++b)
                t[index][n++] = static_cast<std::uint8_t>(4 * slot + b);
        }
        for (; n < 16; ++n)
            t[index][n] = 0x80;  // a zero byte
    }
    return t;
}

alignas(64) inline constexpr std::array<packing, 4096> packings = make_packings();

// For 8 cells whose lead bytes at y are the bits of the index, the shuffle
// that takes each cell's pair (at x, or at y where its lead byte is there)
// as a 32-bit number from the cells' bytes: cells 0-3 from a 16-byte lane
// of their bytes 0-15, cells 4-7 from one of bytes 1-16.
constexpr std::array<std::array<std::uint8_t, 32>, 256> make_pair_shuffles()
{
    std::array<std::array<std::uint8_t, 32>, 256> t{};
    for (unsigned index = 0; index < 256; ++index) {
        for (unsigned cell = 0; cell < 8; ++cell) {
            const unsigned at = 2 * cell + (index >> cell & 1) - (cell < 4 ? 0 : 1);
            t[index][4 * cell] = static_cast<std::uint8_t>(at);
            t[index][4 * cell + 1] = static_cast<std::uint8_t>(at + 1);
            t[index][4 * cell + 2] = t[index][4 * cell + 3] = 0x80;
        }
    }
    return t;
}

alignas(64) inline constexpr std::array<std::array<std::uint8_t, 32>, 256> pair_shuffles = make_pair_shuffles();

// A window's 32 slots, 8 to a vector, and how to pack them.
struct window {
    __m256i slots[4];
    // 16-bit field g: where the entry of packings for slots 4g to 4g + 3
    // starts, in bytes (its index times 16); the bits set in it are how many
    // bytes past 4 those slots write.
    std::uint64_t places[2];
    unsigned carry;    // 1 where a lead byte is last: the next window starts with its trail byte
    bool has_no_code;  // whether a pair is no code
};

// Lane k of the vector set where bit 8g + k of `bits` is: its top bit, which
// is all that a gather reads of its mask.
CP949_TARGET_AVX2 inline __m256i lanes_of(__m256i bits, int g)
{
    return _mm256_sllv_epi32(bits,
                             _mm256_setr_epi32(31 - 8 * g, 30 - 8 * g, 29 - 8 * g, 28 - 8 * g, 27 - 8 * g, 26 - 8 * g,
                                               25 - 8 * g, 24 - 8 * g));
}

// The window at p, whose high bytes are `high` (carry: its first byte is a
// trail byte, already written): its slots, or has_no_code.
CP949_TARGET_AVX2 inline window look(const unsigned char* p, std::uint64_t high, unsigned carry)
{
    constexpr std::uint64_t at_x = 0x5555555555555555u;
    window w;
    const std::uint64_t leads = leads_of(high & ~std::uint64_t{carry});
    const std::uint64_t alone = ~(leads | leads << 1 | carry);  // ASCII bytes, each a unit of its own
    // By cell: a lead byte at y; at x or y; x an ASCII byte.
    const auto lead_at_y = static_cast<std::uint32_t>(_pext_u64(leads, ~at_x));
    const auto lead = static_cast<std::uint32_t>(_pext_u64(leads | leads >> 1, at_x));
    const auto ascii_x = static_cast<std::uint32_t>(_pext_u64(alone, at_x));
    w.carry = static_cast<unsigned>(leads >> 63);
    const __m256i lead_bits = _mm256_set1_epi32(static_cast<int>(lead));
    const auto* const records = reinterpret_cast<const int*>(utf8_of_pair.data());
    __m256i lengths[4];  // by cell: its code's length, 0 where it has no lead byte
    // The shuffles that take each cell's x, and its y, to the low byte of
    // its lane from the bytes below (the others zero).
    const __m256i zeros = _mm256_set1_epi32(static_cast<int>(0x80808000u));
    const __m256i x_bytes = _mm256_or_si256(zeros, _mm256_setr_epi32(0, 2, 4, 6, 7, 9, 11, 13));
    const __m256i y_bytes = _mm256_or_si256(zeros, _mm256_setr_epi32(1, 3, 5, 7, 8, 10, 12, 14));
    for (int g = 0; g < 4; ++g) {
        // Bytes 0-15 of the cells, and 1-16; each cell's x and y, and its pair.
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g + 1)), 1);
        const __m256i x = _mm256_shuffle_epi8(bytes, x_bytes);
        const __m256i y = _mm256_shuffle_epi8(bytes, y_bytes);
        const __m256i pair = _mm256_shuffle_epi8(
            bytes,
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pair_shuffles[lead_at_y >> (8 * g) & 0xFF].data())));
        // Where there is no lead byte, the gather leaves y.
        const __m256i r = _mm256_mask_i32gather_epi32(y, records, pair, lanes_of(lead_bits, g), 4);
        lengths[g] = _mm256_srli_epi32(r, 24);
        // x, then the code's bytes or y (the length shifted out).
        w.slots[g] = _mm256_or_si256(_mm256_slli_epi32(r, 8), x);
    }
    // The 32 lengths as bytes, in the order of the cells (the packs work by
    // 16-byte lane: the 4-byte groups come out as cells 0-3, 8-11, 16-19,
    // 24-27, then 4-7, ...). Bit 0 of a code's length (3 or 2) and bit 6
    // (no_code) are moved to the top of each byte by one 16-bit shift each.
    const __m256i packed = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(lengths[0], lengths[1]), _mm256_packus_epi32(lengths[2], lengths[3])),
        _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const auto three = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(packed, 7)));
    static_assert(no_code == 0x40 && kept_byte < 0x80, "bit 6 of the length byte marks a pair with no code");
    w.has_no_code = _mm256_movemask_epi8(_mm256_slli_epi16(packed, 1)) != 0;
    // The bits a, l and t of each 4 slots, at bits 4-7, 8-11 and 12-15 of
    // their field.
    constexpr std::uint64_t a_bits = 0x00F000F000F000F0u;
    w.places[0] = _pdep_u64(ascii_x, a_bits) | _pdep_u64(lead, a_bits << 4) | _pdep_u64(three, a_bits << 8);
    w.places[1] =
        _pdep_u64(ascii_x >> 16, a_bits) | _pdep_u64(lead >> 16, a_bits << 4) | _pdep_u64(three >> 16, a_bits << 8);
    return w;
}

// Stores the UTF-8 form of the window `w` to `o`; returns the end of what it
// wrote. Each store writes 16 bytes, of which the next store overwrites
// those past its count.
CP949_TARGET_AVX2 inline unsigned char* put(const window& w, unsigned char* o)
{
    // Where each 4 slots' bytes go: 4 bytes a group of 4 slots, and those
    // counted by the bits of the places before it; each found apart from
    // the others, so that no store waits for the one before.
    const auto* const table = reinterpret_cast<const unsigned char*>(packings.data());
    for (int g = 0; g < 4; ++g) {
        for (int h = 0; h < 2; ++h) {
            const int k = 2 * g + h;
            const std::uint64_t q = w.places[k / 4];
            const unsigned shift = 16 * (k % 4);
            const auto before = static_cast<unsigned>((k >= 4 ? _mm_popcnt_u64(w.places[0]) : 0) +
                                                      (shift == 0 ? 0 : _mm_popcnt_u64(_bzhi_u64(q, shift))));
            const auto place = static_cast<unsigned>(q >> shift & 0xFFFF);
            const __m128i four = h == 0 ? _mm256_castsi256_si128(w.slots[g]) : _mm256_extracti128_si256(w.slots[g], 1);
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(table + place));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * k + before), _mm_shuffle_epi8(four, shuffle));
        }
    }
    return o + 32 + _mm_popcnt_u64(w.places[0]) + _mm_popcnt_u64(w.places[1]);
}

// The window at p, with its high bytes looked up; a window all ASCII (no
// high byte, no trail byte carried) is `plain`, its bytes in its first two
// slot vectors.
CP949_TARGET_AVX2 inline window look_at(const unsigned char* p, unsigned carry, bool& plain)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
    plain = (high | carry) == 0;
    if (!plain)
        return look(p, high, carry);
    window w;
    w.slots[0] = a;
    w.slots[1] = b;
    w.carry = 0;
    w.has_no_code = false;
    return w;
}

// Converts the windows from p on, while each is all codes and ASCII and
// starts at `last` or before; stops at the first one with a unit that is no
// code, having stored nothing for it. Returns where it stopped (past a
// trail byte carried into that window); `out` moves on by what it wrote. It
// stores up to 16 bytes past that. Each window is looked at before the one
// before it is stored (its records gathered a window ahead of the stores,
// which took 0.85 to 0.9 of the time of looking at each just before storing
// it); where it starts waits only for the carry of the one before.
CP949_TARGET_AVX2 inline const unsigned char* windows(const unsigned char* p, const unsigned char* last,
                                                      unsigned char*& out)
{
    static_assert(sizeof(utf8_code) == 4 && offsetof(utf8_code, len) == 3);
    unsigned char* o = out;
    unsigned carry = 0;
    if (p <= last) {
        bool plain;
        window w = look_at(p, carry, plain);
        while (!w.has_no_code) {
            const unsigned next_carry = w.carry;
            const bool more = p + 64 <= last;
            // The input a page ahead: the processor's own prefetching stops
            // at the end of a page.
            _mm_prefetch(reinterpret_cast<const char*>(p) + 4096, _MM_HINT_T0);
            window ahead;
            bool ahead_plain = false;
            if (more)
                ahead = look_at(p + 64, next_carry, ahead_plain);
            if (plain) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), w.slots[0]);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), w.slots[1]);
                o += 64;
            } else {
                o = put(w, o);
            }
            p += 64;
            carry = next_carry;
            if (!more)
                break;
            w = ahead;
            plain = ahead_plain;
        }
    }
    out = o;
    clean_upper();
    return p + carry;
}

}  // namespace cp949::avx2

#endif
