// SPDX-License-Identifier: MIT
// Whole 64-byte windows of codes and ASCII by AVX-512 (F, BW, VL, VBMI,
// VBMI2) and BMI2, with no loop over the lead bytes. Compiled for those
// whatever the build's flags, and run only where the processor has them
// The chunks with a unit that is no code go by avx2's masks.
//
// A window starts with a whole unit, or with the trail byte of a lead byte
// last in the window before, which wrote its code (the carry). Its lead
// bytes come from its high bytes as on every path (leads_of); one byte
// compress (vpcompressb) packs each lead byte with its trail byte, which
// makes the 16-bit index of the pair's record in utf8_of_pair, and one or
// two 16-lane gathers load those records, a window ahead of the stores. A
// lead byte in the window's last place, whose trail byte is past it, has
// its record loaded alone. A record of a pair with no code has a length of
// no_code or more: then the window is left, nothing stored, to the exact
// path. Otherwise each input byte gets a 16-bit slot: an ASCII byte its own,
// a lead byte its record's first two bytes, a trail byte the third and the
// length (vpexpandw puts the records' halves in the slots of the pairs in
// order). Kept are the ASCII slots' low bytes and every byte 0x80 or above:
// the UTF-8 bytes of the codes, not the length (2 or 3), nor the third byte
// of a 2-byte code (0). So each half of the window's slots is packed
// (vpcompressb) into a full store, and the output moves on by the count of
// kept bytes; the code of a lead byte last is stored after them, whole (4
// bytes, of which its length count), and the next window starts 64 bytes on
// with that trail byte carried. Left out of the slots (blank) are that lead
// byte and a trail byte carried into the window.
#pragma once

#include "core/cp949_tables.h"
#include "core/paths/avx512.h"
#include "core/paths/chunk_units.h"

#ifndef CP949_X86_64_KERNELS
#define CP949_LOOP_avx512vbmi2
CP949_PATH_NOT_BUILT(avx512vbmi2)
#else

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#define CP949_TARGET_AVX512VBMI2                                                                                       \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#define CP949_LOOP_avx512vbmi2 CP949_TARGET_AVX512VBMI2 __attribute__((flatten))

namespace cp949::avx512vbmi2 {

inline constexpr bool built_in = true;
inline bool processor_has()
{
    return avx512::processor_has() && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}
using avx2::high_bytes;
using avx2::lead_bytes;

// A window reads its 64 bytes and the one after it.
inline constexpr int window_reach = 65;

// Whether a record's length byte is no_code or above (lanes not gathered
// are 0).
CP949_TARGET_AVX512VBMI2 inline bool has_no_code(__m512i records)
{
    static_assert(no_code == 0x40 && kept_byte < 0x80, "bit 6 of the length byte marks a pair with no code");
    return _mm512_test_epi32_mask(records, _mm512_set1_epi32(0x40 << 24)) != 0;
}

// Packs the 32 slots `slots` to `out`, storing 64 bytes: their bytes 0x80
// and above, and the low bytes of the slots `ascii`, but for the slots
// `blank`, whose bytes are another's to write. Returns how many it kept.
CP949_TARGET_AVX512VBMI2 inline unsigned pack_slots(unsigned char* out, __m512i slots, std::uint32_t ascii,
                                                    std::uint32_t blank)
{
    constexpr std::uint64_t low_bytes = 0x5555555555555555u;
    const std::uint64_t keep =
        (_mm512_movepi8_mask(slots) | _pdep_u64(ascii, low_bytes)) & ~_pdep_u64(blank, low_bytes);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, slots));
    return static_cast<unsigned>(_mm_popcnt_u64(keep));
}

// A window's bytes, its lead bytes and its pairs' records, looked up.
// `carry` is 1 where its first byte is the trail byte of a lead byte last
// in the window before, whose code that window wrote.
struct window {
    __m512i bytes;
    std::uint64_t leads;    // but one in the last place
    std::uint32_t last;     // the record of a lead byte in the last place, else 0
    unsigned carry;         // 1 where there is one: the next window starts with its trail byte
    __m512i first, second;  // the records of its first 16 pairs, and of the others
    bool has_no_code;       // whether a pair is no code
};

// Looks up the records of the pairs `w.leads` marks; `w.has_no_code` is
// set where one is no code.
CP949_TARGET_AVX512VBMI2 inline void gather(window& w)
{
    w.first = w.second = _mm512_setzero_si512();
    if (w.leads == 0)
        return;
    // The pairs' bytes packed in order, each pair a 16-bit index of its
    // record (lead byte low), zero-extended to 32 bits for the gathers.
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(w.leads));
    const __m512i pairs = _mm512_maskz_compress_epi8(w.leads | w.leads << 1, w.bytes);
    const auto first_lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count));
    w.first = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), first_lanes,
                                          _mm512_cvtepu16_epi32(_mm512_castsi512_si256(pairs)), utf8_of_pair.data(), 4);
    if (count > 16) {
        const auto second_lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count - 16));
        w.second = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), second_lanes,
                                               _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(pairs, 1)),
                                               utf8_of_pair.data(), 4);
    }
    w.has_no_code |= has_no_code(_mm512_or_si512(w.first, w.second));
}

CP949_TARGET_AVX512VBMI2 inline window look(const unsigned char* p, unsigned carry)
{
    window w;
    w.bytes = _mm512_loadu_si512(p);
    const std::uint64_t leads = leads_of(_mm512_movepi8_mask(w.bytes) & ~std::uint64_t{carry});
    // A lead byte in the last place: its record alone, by a scalar load.
    std::uint32_t last;
    std::memcpy(&last, &utf8_at(p[63], p[64]), sizeof last);
    w.carry = static_cast<unsigned>(leads >> 63);
    w.last = last & (0 - w.carry);
    w.leads = leads & ~(std::uint64_t{1} << 63);
    w.has_no_code = (w.last & 0x40u << 24) != 0;
    gather(w);
    return w;
}

// Stores the UTF-8 form of the window `w` at p, all codes and ASCII, to
// `o`, but for its bytes `outside` (past the span's end); returns the end of
// what it wrote.
CP949_TARGET_AVX512VBMI2 inline unsigned char* put(const window& w, const unsigned char* p, unsigned carry,
                                                   unsigned char* o, std::uint64_t outside = 0)
{
    const std::uint32_t last = w.carry;
    if (w.leads == 0 && last == 0 && outside == 0) {
        _mm512_storeu_si512(o, _mm512_loadu_si512(p + carry));
        return o + 64 - carry;
    }
    // The slots that take a record's half: each lead byte's and the byte's
    // after it. Blank: the first slot where it holds a trail byte carried,
    // and the last where it holds a lead byte, whose code is stored after.
    const std::uint64_t taken = w.leads | w.leads << 1;
    const auto low_taken = static_cast<std::uint32_t>(taken);
    const auto high_taken = static_cast<std::uint32_t>(taken >> 32);
    const __m512i low_bytes = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(w.bytes));
    const __m512i low_slots = _mm512_mask_expand_epi16(low_bytes, low_taken, w.first);
    o += pack_slots(o, low_slots, ~low_taken, carry | static_cast<std::uint32_t>(outside));
    // The records' halves the high slots take start after those the low
    // slots took, within the 64 halves of both gathers.
    const __m512i word_places = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                                 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i from =
        _mm512_add_epi16(word_places, _mm512_set1_epi16(static_cast<short>(_mm_popcnt_u32(low_taken))));
    const __m512i rest = _mm512_permutex2var_epi16(w.first, from, w.second);
    const std::uint32_t last_slot = last << 31;
    const __m512i high_bytes = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(w.bytes, 1));
    const __m512i high_slots = _mm512_mask_expand_epi16(high_bytes, high_taken, rest);
    o += pack_slots(o, high_slots, ~high_taken, last_slot | static_cast<std::uint32_t>(outside >> 32));
    // The code of a lead byte last (4 bytes stored, its length counted).
    std::memcpy(o, &w.last, sizeof w.last);
    return o + (w.last >> 24);
}

// The last n bytes of the span (1 to 64) from p, as a window whose bytes
// past the end are left out: stores them to `o` and moves it on, unless a
// unit is no code or a lead byte is last, whose trail byte is in the next
// span; then returns false, having stored nothing.
CP949_TARGET_AVX512VBMI2 inline bool put_tail(const unsigned char* p, unsigned n, unsigned carry, unsigned char*& o)
{
    window w;
    const std::uint64_t inside = _bzhi_u64(~std::uint64_t{0}, n);
    w.bytes = _mm512_maskz_loadu_epi8(inside, p);
    w.leads = leads_of(_mm512_movepi8_mask(w.bytes) & ~std::uint64_t{carry});
    if ((w.leads >> (n - 1) & 1) != 0)
        return false;
    w.last = w.carry = 0;
    w.has_no_code = false;
    gather(w);
    if (w.has_no_code)
        return false;
    o = put(w, p, carry, o, ~inside);
    return true;
}

// Converts the windows from p on, while each is all codes and ASCII and
// starts at `last` or before, and then the bytes after them to the span's
// end, `last` + window_reach, as a window cut short (fewer than
// window_reach); stops at the first one with a unit that is no code, or a
// lead byte whose trail byte is past the end, having stored nothing for
// it. Returns where it stopped (past a trail byte carried into that
// window); `out` moves on by what it wrote. It stores up to 64 bytes past
// that. The windows follow each other every 64 bytes, so that where one
// starts does not wait for the lead bytes of the one before, only its
// carry does.
CP949_TARGET_AVX512VBMI2 inline const unsigned char* windows(const unsigned char* p, const unsigned char* last,
                                                             unsigned char*& out)
{
    static_assert(sizeof(utf8_code) == 4 && offsetof(utf8_code, len) == 3);
    unsigned char* o = out;
    unsigned carry = 0;
    if (p <= last) {
        window w = look(p, carry);
        while (!w.has_no_code) {
            // From the lead bytes, not from the record loaded: where the
            // next window starts waits for no load of the table.
            const unsigned next_carry = w.carry;
            const bool more = p + 64 <= last;
            _mm_prefetch(reinterpret_cast<const char*>(p) + 2048, _MM_HINT_T0);
            window ahead;
            if (more)
                ahead = look(p + 64, next_carry);
            o = put(w, p, carry, o);
            p += 64;
            carry = next_carry;
            if (!more) {
                const auto n = static_cast<unsigned>(last + window_reach - p);
                if (put_tail(p, n, carry, o)) {
                    p += n;
                    carry = 0;
                }
                break;
            }
            w = ahead;
        }
    }
    out = o;
    _mm256_zeroupper();  // as in avx2.h
    return p + carry;
}

}  // namespace cp949::avx512vbmi2

#endif
