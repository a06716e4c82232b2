// SPDX-License-Identifier: MIT
// Whole 64-byte windows of codes and ASCII by AVX-512 F, BW and VL with
// BMI2, for the processors that lack VBMI2 (no byte compress or expand), by
// 32-bit slots. Compiled for those whatever the build's flags, and run only
// where the processor has them. The chunks with a unit that is no code go
// by avx2's masks.
//
// A window starts with a whole unit, or with the trail byte of a lead byte
// last in the window before, which wrote its code (the carry). Its lead
// bytes come from its high bytes as on every path (leads_of). Each quarter
// of 16 bytes widens every byte to a 32-bit slot and every byte with the one
// after it to the index of their pair's record in utf8_of_pair; one gather,
// masked to the lead bytes, puts each record in its lead byte's slot. A
// record of a pair with no code has a length of no_code or more: then the
// window is left, nothing stored, to the exact path. Otherwise an ASCII
// slot writes its byte, a lead byte's slot its record's 2 or 3 bytes (its
// bytes 0x80 and above: not the length, nor the third byte 0 of a 2-byte
// code), a trail byte's slot nothing. Each 4 slots (16 bytes) are packed by
// one byte shuffle from a table of the 256 ways of 0 to 3 bytes in each,
// stored whole, and the output moves on by their count.
#pragma once

#include "core/cp949_tables.h"
#include "core/paths/avx2.h"
#include "core/paths/chunk_units.h"

#ifndef CP949_X86_64_KERNELS
#define CP949_LOOP_avx512
CP949_PATH_NOT_BUILT(avx512)
#else

#include <immintrin.h>

#include <array>
#include <cstdint>

#define CP949_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2,popcnt")))
#define CP949_LOOP_avx512 CP949_TARGET_AVX512 __attribute__((flatten))

namespace cp949::avx512 {

inline constexpr bool built_in = true;
inline bool processor_has()
{
    return avx2::processor_has() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl");
}
using avx2::high_bytes;
using avx2::lead_bytes;

// For 4 slots that write c0 to c3 bytes (index c0 | c1 << 2 | c2 << 4 |
// c3 << 6), the shuffle that packs those bytes at the front, and their count.
struct packing {
    std::array<std::array<std::uint8_t, 16>, 256> shuffle;
    std::array<std::uint8_t, 256> count;
};

constexpr packing make_packing()
{
    packing t{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned n = 0;
        for (unsigned slot = 0; slot < 4; ++slot)
            for (unsigned b = 0; b < ((index >> (2 * slot)) & 3); ++b)
                t.shuffle[index][n++] = static_cast<std::uint8_t>(4 * slot + b);
        t.count[index] = static_cast<std::uint8_t>(n);
        for (; n < 16; ++n)
            t.shuffle[index][n] = 0x80;  // a zero byte
    }
    return t;
}

inline constexpr packing packings = make_packing();

// A window's bytes and lead bytes, and the records of its pairs in their
// lead bytes' slots, by quarter.
struct window {
    std::uint64_t leads;
    __m512i records[4];
    bool has_no_code;
};

CP949_TARGET_AVX512 inline __m512i widened(const unsigned char* p)
{
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

CP949_TARGET_AVX512 inline window look(const unsigned char* p, unsigned carry)
{
    window w;
    const std::uint64_t high = _mm512_movepi8_mask(_mm512_loadu_si512(p));
    w.leads = leads_of(high & ~std::uint64_t{carry});
    __mmask16 bad = 0;
    for (int q = 0; q < 4; ++q) {
        const auto leads = static_cast<__mmask16>(w.leads >> (16 * q));
        const __m512i pairs = _mm512_or_si512(widened(p + 16 * q), _mm512_slli_epi32(widened(p + 16 * q + 1), 8));
        w.records[q] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), leads, pairs, utf8_of_pair.data(), 4);
        static_assert(no_code == 0x40 && kept_byte < 0x80, "bit 6 of the length byte marks a pair with no code");
        bad |= _mm512_mask_test_epi32_mask(leads, w.records[q], _mm512_set1_epi32(0x40 << 24));
    }
    w.has_no_code = bad != 0;
    return w;
}

// Stores the UTF-8 form of the window `w` at p to `o`; returns the end of
// what it wrote. A lead byte's slot holds its whole code, also where the
// trail byte is past the window.
CP949_TARGET_AVX512 inline unsigned char* put(const window& w, const unsigned char* p, unsigned carry, unsigned char* o)
{
    const std::uint64_t trails = w.leads << 1 | carry;
    const std::uint64_t ascii = ~(w.leads | trails);
    constexpr std::uint64_t nibbles = 0x1111111111111111u;
    for (int q = 0; q < 4; ++q) {
        const auto leads = static_cast<__mmask16>(w.leads >> (16 * q));
        const auto trail_slots = static_cast<__mmask16>(trails >> (16 * q));
        const __m512i slots = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~trail_slots),
                                                     _mm512_mask_mov_epi32(widened(p + 16 * q), leads, w.records[q]));
        // Each slot's kept bytes (those 0x80 and above, and an ASCII
        // slot's first) are the first 0 to 3 of its 4; their count, 2 bits
        // a slot, indexes each 4 slots' packing.
        const std::uint64_t keep =
            _mm512_movepi8_mask(slots) | _pdep_u64(static_cast<std::uint16_t>(ascii >> (16 * q)), nibbles);
        const std::uint64_t counts = (keep & nibbles) + (keep >> 1 & nibbles) + (keep >> 2 & nibbles);
        const std::uint64_t index = _pext_u64(counts, 0x3333333333333333u);
        alignas(64) unsigned char lanes[64];
        _mm512_store_si512(lanes, slots);
        for (int k = 0; k < 4; ++k) {
            const auto i = static_cast<std::uint8_t>(index >> (8 * k));
            const __m128i lane = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * k));
            const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packings.shuffle[i].data()));
            // Where it goes, by the kept bytes before it, not by the
            // stores before it: those would chain each store to the last.
            const auto before = static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(keep, 16 * k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + before), _mm_shuffle_epi8(lane, shuffle));
        }
        o += _mm_popcnt_u64(keep);
    }
    return o;
}

// As avx512vbmi2::windows. A window reads 65 bytes; it is given the chunk
// loop's reach, with which it was measured.
inline constexpr int window_reach = 64 + 17;
CP949_TARGET_AVX512 inline const unsigned char* windows(const unsigned char* p, const unsigned char* last,
                                                        unsigned char*& out)
{
    static_assert(sizeof(utf8_code) == 4 && offsetof(utf8_code, len) == 3);
    unsigned char* o = out;
    unsigned carry = 0;
    for (; p <= last; p += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + 2048, _MM_HINT_T0);
        const __m512i bytes = _mm512_loadu_si512(p);
        if (carry == 0 && _mm512_movepi8_mask(bytes) == 0) {  // all ASCII
            _mm512_storeu_si512(o, bytes);
            o += 64;
            continue;
        }
        const window w = look(p, carry);
        if (w.has_no_code)
            break;
        o = put(w, p, carry, o);
        carry = static_cast<unsigned>(w.leads >> 63);
    }
    out = o;
    _mm256_zeroupper();  // as in avx2.h
    return p + carry;
}

}  // namespace cp949::avx512

#endif
