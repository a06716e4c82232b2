// SPDX-License-Identifier: MIT
// Whole 64-byte windows of codes and ASCII by AVX-512 (F, BW, VL, VBMI,
// VBMI2) and BMI2, with no loop over the lead bytes. Compiled for those
// whatever the build's flags, and run only where the processor has them
// (chunk_masks.h).
//
// A window starts with a whole unit, or with the trail byte of a lead byte
// last in the window before, which wrote its code (the carry). Its lead
// bytes come from its high bytes as on every path (leads_of); the lead and
// trail bytes are packed (vpcompressb) and paired (vpermt2b) into the
// indices of the pairs' records in utf8_of_pair, which one or two 16-lane
// gathers load. A record of a pair with no code has
// a length of no_code or more: then the window is left, nothing stored, to
// the exact path. Otherwise each input byte gets a 16-bit slot: an ASCII
// byte its own, a lead byte its record's first two bytes, a trail byte the
// third and the length (vpexpandw puts the records' halves in the slots of
// the pairs in order). Kept are the ASCII slots' low bytes and every byte
// 0x80 or above: the UTF-8 bytes of the codes, not the length (2 or 3), nor
// the third byte of a 2-byte code (0). So each half of the window's slots is
// packed (vpcompressb) into a full store, and the output moves on by the
// count of kept bytes. A lead byte in the window's last place takes its trail
// byte from past it; its third byte is added after, and the next window
// starts 64 bytes on with that trail byte carried.
#pragma once

#include "chunk_units.h"
#include "cp949_tables.h"

#include <immintrin.h>

#include <cstdint>

#define CP949_TARGET_AVX512VBMI2                                                                                       \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace cp949::avx512vbmi2 {

// A window reads its 64 bytes and the one after it.
inline constexpr int window_reach = 65;

// The records of the pairs whose lead and trail bytes `lead_bytes` and
// `trail_bytes` hold, packed, from byte `from` on, in the lanes `lanes`.
CP949_TARGET_AVX512VBMI2 inline __m512i records(__m512i lead_bytes, __m512i trail_bytes, int from, __mmask16 lanes)
{
    // Lane k: lead byte from + k, trail byte from + k (64 on in the pair of
    // vectors), then two zero bytes.
    const __m512i pick =
        _mm512_add_epi32(_mm512_set_epi32(0x4F0F, 0x4E0E, 0x4D0D, 0x4C0C, 0x4B0B, 0x4A0A, 0x4909, 0x4808, 0x4707,
                                          0x4606, 0x4505, 0x4404, 0x4303, 0x4202, 0x4101, 0x4000),
                         _mm512_set1_epi32(from * 0x101));
    const __m512i pairs = _mm512_maskz_permutex2var_epi8(0x3333333333333333u, lead_bytes, pick, trail_bytes);
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, pairs, utf8_of_pair.data(), 4);
}

// Lanes whose record's length byte is no_code or above.
CP949_TARGET_AVX512VBMI2 inline __mmask16 no_code_lanes(__m512i records, __mmask16 lanes)
{
    static_assert(no_code == 0x40 && kept_byte < 0x80, "bit 6 of the length byte marks a pair with no code");
    return _mm512_mask_test_epi32_mask(lanes, records, _mm512_set1_epi32(0x40 << 24));
}

// Packs the 32 slots `slots` (their bytes kept as above; `ascii` marks the
// ASCII slots) to `out`, storing 64 bytes; returns how many count.
CP949_TARGET_AVX512VBMI2 inline unsigned pack_slots(unsigned char* out, __m512i slots, std::uint32_t ascii)
{
    const std::uint64_t keep = _mm512_movepi8_mask(slots) | _pdep_u64(ascii, 0x5555555555555555u);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, slots));
    return static_cast<unsigned>(_mm_popcnt_u64(keep));
}

// A window's bytes, its lead bytes and its pairs' records, looked up.
// `carry` is 1 where its first byte is the trail byte of a lead byte last
// in the window before, whose code that window wrote.
struct window {
    __m512i bytes;
    std::uint64_t leads;
    __m512i first, second;  // the records of its first 16 pairs, and of the others
    bool has_no_code;       // whether a pair (or a byte) is no code
};

CP949_TARGET_AVX512VBMI2 inline window look(const unsigned char* p, unsigned carry)
{
    window w;
    w.bytes = _mm512_loadu_si512(p);
    w.leads = leads_of(_mm512_movepi8_mask(w.bytes) & ~std::uint64_t{carry});
    w.first = w.second = _mm512_setzero_si512();
    w.has_no_code = false;
    if (w.leads == 0)
        return w;
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(w.leads));
    const __m512i lead_bytes = _mm512_maskz_compress_epi8(w.leads, w.bytes);
    const __m512i trail_bytes = _mm512_maskz_compress_epi8(w.leads, _mm512_loadu_si512(p + 1));
    const auto first_lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count));
    w.first = records(lead_bytes, trail_bytes, 0, first_lanes);
    __mmask16 bad = no_code_lanes(w.first, first_lanes);
    if (count > 16) {
        const auto second_lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count - 16));
        w.second = records(lead_bytes, trail_bytes, 16, second_lanes);
        bad |= no_code_lanes(w.second, second_lanes);
    }
    w.has_no_code = bad != 0;
    return w;
}

// Stores the UTF-8 form of the window `w` at p, all codes and ASCII, to
// `o`; returns the end of what it wrote.
CP949_TARGET_AVX512VBMI2 inline unsigned char* put(const window& w, const unsigned char* p, unsigned carry,
                                                   unsigned char* o)
{
    if (w.leads == 0) {
        _mm512_storeu_si512(o, _mm512_loadu_si512(p + carry));
        return o + 64 - carry;
    }
    // The slots that take a record's half: each lead byte's and the byte's
    // after it (past the window for a lead byte in its last place). The
    // first slot is left empty (0) where it holds a trail byte carried.
    const std::uint64_t taken = w.leads | w.leads << 1;
    const auto low_taken = static_cast<std::uint32_t>(taken);
    const auto high_taken = static_cast<std::uint32_t>(taken >> 32);
    const __m512i low_bytes = _mm512_maskz_cvtepu8_epi16(~carry, _mm512_castsi512_si256(w.bytes));
    const __m512i low_slots = _mm512_mask_expand_epi16(low_bytes, low_taken, w.first);
    o += pack_slots(o, low_slots, ~low_taken & ~carry);
    // The records' halves the high slots take start after those the low
    // slots took, within the 64 halves of both gathers.
    const __m512i word_places = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                                 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i from =
        _mm512_add_epi16(word_places, _mm512_set1_epi16(static_cast<short>(_mm_popcnt_u32(low_taken))));
    const __m512i rest = _mm512_permutex2var_epi16(w.first, from, w.second);
    const __m512i high_slots =
        _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(w.bytes, 1)), high_taken, rest);
    o += pack_slots(o, high_slots, ~high_taken);
    if (w.leads >> 63) {  // the third byte of a code whose lead byte is last
        const utf8_code& code = utf8_at(p[63], p[64]);
        *o = code.bytes[2];
        o += code.len - 2;
    }
    return o;
}

// Converts the windows from p on, while each is all codes and ASCII and
// starts at `last` or before; stops at the first one with a unit that is no
// code, having stored nothing for it. Returns where it stopped (past a trail
// byte carried into that window); `out` moves on by what it wrote. It stores
// up to 64 bytes past that. The windows follow each other every 64 bytes, so
// that where one starts does not wait for the lead bytes of the one before,
// only its carry does.
CP949_TARGET_AVX512VBMI2 inline const unsigned char* windows(const unsigned char* p, const unsigned char* last,
                                                             unsigned char*& out)
{
    static_assert(sizeof(utf8_code) == 4 && offsetof(utf8_code, len) == 3);
    unsigned char* o = out;
    unsigned carry = 0;
    if (p <= last) {
        window w = look(p, carry);
        while (!w.has_no_code) {
            const auto next_carry = static_cast<unsigned>(w.leads >> 63);
            const bool more = p + 64 <= last;
            _mm_prefetch(reinterpret_cast<const char*>(p) + 2048, _MM_HINT_T0);
            window ahead;
            if (more)
                ahead = look(p + 64, next_carry);
            o = put(w, p, carry, o);
            p += 64;
            carry = next_carry;
            if (!more)
                break;
            w = ahead;
        }
    }
    out = o;
    _mm256_zeroupper();  // as in chunk_masks_avx2.h
    return p + carry;
}

}  // namespace cp949::avx512vbmi2
