// SPDX-License-Identifier: MIT
// The code-point loop. It takes 64 bytes at a time (a chunk), as the UTF-8
// loop does: a chunk of ASCII is widened whole; otherwise its lead bytes
// come from its mask of high bytes (leads_of), every byte that is no trail
// byte starts a unit, and each unit's value is one load from ucs2_of_pair by
// the unit's two bytes, which gives ASCII bytes as themselves. The loop over
// the units has no branch on the bytes (where a quarter of the chunk is
// ASCII, that quarter is widened whole); a unit that is no code (the marker
// no_ucs2) sends the whole chunk, from its first byte, to the exact path, a
// byte or a pair at a time, which writes the records. That path also takes
// the bytes too few for a chunk at the end of a span, and a lead byte whose
// trail byte comes in the next span. Where the processor has AVX-512 with
// VBMI2, a kernel takes whole windows of 64 bytes first (ucs2_windows), the
// chunk loop a window with a unit that is no code.
#include "core/decode_ucs2.h"
#include "core/paths.h"

#include "core/cp949_tables.h"
#include "core/exact_loop.h"
#include "core/paths/chunk_units.h"
#include "core/paths/instruction_sets.h"

#include <bit>
#include <cstring>

namespace cp949 {

namespace {

constexpr std::size_t chunk = 64;
// A chunk reads one byte past its end: the trail byte of a lead byte in its
// last place, and the second byte of the load for its last unit.
constexpr std::size_t chunk_reach = chunk + 1;

struct cursor {
    const unsigned char* p;
    const unsigned char* begin;
    const unsigned char* end;
    std::uint16_t* out;
    bad_unit* bad;
    decode_state& state;

    std::int32_t place_of(const unsigned char* at) const { return static_cast<std::int32_t>(at - begin); }
    void record(const bad_unit& unit) { *bad++ = unit; }
    void lone_byte(const unsigned char* at) { record({place_of(at), at[0], 0, bad_kind::lone_byte}); }

    // For the exact loop (core/exact_loop.h).
    void put_ascii(unsigned char b) { *out++ = b; }
    // The pair of `lead` and `second`, the second at `place`: its character,
    // or its record. Returns whether `second` is used up: an ASCII byte is no
    // trail byte, and is kept to be read afresh.
    bool take_pair(unsigned char lead, unsigned char second, std::int32_t place)
    {
        if (const std::uint16_t u = ucs2_of_pair[lead | second << 8]; u != no_ucs2) {
            *out++ = u;
            return true;
        }
        record({place, lead, second, bad_kind::pair});
        return second >= 0x80;
    }
};

// The 64 bytes at p, widened to units.
inline void widen_chunk(std::uint16_t* out, const unsigned char* p)
{
#ifdef CP949_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t k = 0; k < chunk; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpackhi_epi8(v, zero));
    }
#else
    for (std::size_t k = 0; k < chunk; ++k)
        out[k] = p[k];
#endif
}

inline std::uint64_t high_bytes(const unsigned char* p)
{
#ifdef CP949_SSE2
    return sse2::high_bytes(p);
#else
    return portable::high_bytes(p);
#endif
}

// 16 bytes at p, widened to units.
inline void widen16(std::uint16_t* out, const unsigned char* p)
{
#ifdef CP949_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
#else
    for (std::size_t k = 0; k < 16; ++k)
        out[k] = p[k];
#endif
}

// Stores the value of each unit that starts at a bit of `starts` of the
// chunk at p; or-s into `missing` bit 16 if one is no code.
inline std::uint16_t* units_of(std::uint16_t* out, const unsigned char* p, std::uint64_t starts, std::uint32_t& missing)
{
    while (starts != 0) {
        // countr_zero, not sse2::lowest_bit: a bsf into a register that the
        // last unit's load wrote would wait for that load.
        const unsigned char* const at = p + std::countr_zero(starts);
        starts &= starts - 1;
        const std::uint32_t u = ucs2_of_pair[at[0] | at[1] << 8];
        *out++ = static_cast<std::uint16_t>(u);
        missing |= u + 1;  // bit 16 set only by no_ucs2
    }
    return out;
}

// The quarters of a chunk (16 bytes each) that are ASCII and start with a
// unit (not the ASCII trail byte of a lead byte before them).
inline unsigned ascii_quarters(std::uint64_t high, std::uint64_t starts)
{
    unsigned quarters = 0;
    for (unsigned q = 0; q < 4; ++q)
        quarters |= static_cast<unsigned>((high >> 16 * q & 0xFFFF) == 0 && (starts >> 16 * q & 1) != 0) << q;
    return quarters;
}

// The chunk at c.p with high bytes: each unit's value stored in turn, in
// one loop over the chunk's units (one mispredicted exit a chunk, as in
// prose), or, where a quarter of it is ASCII (as in source code), a quarter
// at a time, the ASCII quarters widened whole. Returns false, having stored
// what may be overwritten, if a unit is no code; then nothing of the cursor
// has moved.
inline bool chunk_of_codes(cursor& c, std::uint64_t high)
{
    const unsigned char* const p = c.p;
    const std::uint64_t leads = leads_of(high);
    const std::uint64_t starts = ~(leads << 1);  // every byte that is no trail byte
    std::uint16_t* out = c.out;
    std::uint32_t missing = 0;
    if (const unsigned quarters = ascii_quarters(high, starts); quarters == 0) {
        out = units_of(out, p, starts, missing);
    } else {
        for (unsigned q = 0; q < 4; ++q) {
            if ((quarters >> q & 1) != 0) {
                widen16(out, p + 16 * q);
                out += 16;
            } else {
                out = units_of(out, p, starts & std::uint64_t{0xFFFF} << 16 * q, missing);
            }
        }
    }
    if ((missing & 0x10000) != 0)
        return false;
    c.out = out;
    c.p = p + chunk + (leads >> (chunk - 1));  // a pair may end past the chunk
    return true;
}

#ifdef CP949_X86_64_KERNELS
// g++ 12 takes the undefined vectors that AVX-512 intrinsics pass through
// for lanes they do not mask for uninitialized values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define CP949_UCS2_WINDOWS __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Whole 64-byte windows of codes and ASCII from p on, while they start at
// `last` or before (a window reads 65 bytes, and stores 64 units from where
// its output starts): the lead bytes from the high-byte mask, as in the
// chunk loop; each place's pair as a 16-bit word (its byte and the next);
// the pairs of the lead bytes packed and looked up by gathers; the codes
// expanded into the lead bytes' places among the bytes widened; every
// place that is no trail byte packed, a half (32 places) at a time.
// Returns where it stopped: `last` passed, or a window with a unit that is
// no code, which it leaves to the chunk loop; `out` moved on.
CP949_UCS2_WINDOWS const unsigned char* ucs2_windows(const unsigned char* p, const unsigned char* last,
                                                     std::uint16_t*& out_ref)
{
    std::uint16_t* out = out_ref;
    const __m512i all_ones = _mm512_set1_epi32(-1);
    const int* const table = reinterpret_cast<const int*>(ucs2_of_pair.data());
    while (p <= last) {
        const __m512i v = _mm512_loadu_si512(p);
        const std::uint64_t high = _mm512_movepi8_mask(v);
        const __m512i b0 = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
        const __m512i b1 = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
        if (high == 0) {
            _mm512_storeu_si512(out, b0);
            _mm512_storeu_si512(out + 32, b1);
            out += 64;
            p += 64;
            continue;
        }
        const std::uint64_t leads = leads_of(high);
        const std::uint64_t starts = ~(leads << 1);
        const __m512i v1 = _mm512_loadu_si512(p + 1);
        const __m512i w0 = _mm512_or_si512(b0, _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(v1)), 8));
        const __m512i w1 =
            _mm512_or_si512(b1, _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v1, 1)), 8));
        const auto l0 = static_cast<__mmask32>(leads), l1 = static_cast<__mmask32>(leads >> 32);
        const unsigned c0 = static_cast<unsigned>(std::popcount(static_cast<std::uint32_t>(l0)));
        const unsigned c = static_cast<unsigned>(std::popcount(leads));  // 32 at most
        const auto first_c = static_cast<__mmask32>((std::uint64_t{1} << c) - 1);
        // The lead bytes' pairs packed: the lower half's, then the upper's.
        __m512i pairs = _mm512_maskz_compress_epi16(l0, w0);
        pairs = _mm512_mask_expand_epi16(pairs, first_c & ~static_cast<__mmask32>((std::uint64_t{1} << c0) - 1),
                                         _mm512_maskz_compress_epi16(l1, w1));
        // Looked up 16 at a time, as 32-bit loads at the pairs' 16-bit
        // places; a pair FF FF, the table's last, is no code, and is not
        // loaded (its 32 bits would reach past the table).
        const __m512i i0 = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(pairs));
        const __m512i i1 = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(pairs, 1));
        const __m512i ffff = _mm512_set1_epi32(0xFFFF);
        const __mmask16 m0 = _mm512_cmpneq_epi32_mask(i0, ffff) & static_cast<__mmask16>(first_c);
        const __mmask16 m1 = _mm512_cmpneq_epi32_mask(i1, ffff) & static_cast<__mmask16>(first_c >> 16);
        const __m512i g0 = _mm512_mask_i32gather_epi32(all_ones, m0, i0, table, 2);
        const __m512i g1 = m1 != 0 ? _mm512_mask_i32gather_epi32(all_ones, m1, i1, table, 2) : all_ones;
        const __m512i codes =
            _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(g0)), _mm512_cvtepi32_epi16(g1), 1);
        if (_mm512_mask_cmpeq_epi16_mask(first_c, codes, all_ones) != 0)
            break;
        const __m512i units0 = _mm512_mask_expand_epi16(b0, l0, codes);
        const __m512i units1 = _mm512_mask_expand_epi16(
            b1, l1, _mm512_maskz_compress_epi16(~static_cast<__mmask32>((std::uint64_t{1} << c0) - 1), codes));
        const auto s0 = static_cast<__mmask32>(starts), s1 = static_cast<__mmask32>(starts >> 32);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(s0, units0));
        out += std::popcount(static_cast<std::uint32_t>(s0));
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(s1, units1));
        out += std::popcount(static_cast<std::uint32_t>(s1));
        p += chunk + (leads >> (chunk - 1));
    }
    out_ref = out;
    return p;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Asked of the processor once, as the program or library is loaded.
const bool windows_here = [] {
#ifdef CP949_X86_64_KERNELS
    return avx512vbmi2::processor_has();
#else
    return false;
#endif
}();

}  // namespace

bool has_ucs2_windows()
{
    return windows_here;
}

decode_result decode_ucs2(decode_state& state, const unsigned char* in, std::size_t n, std::uint16_t* out,
                          bad_unit* bad)
{
    // The windows where the active path is the one whose instructions they
    // use, so that CP949_PATH keeps this form off them too.
    return decode_ucs2(state, in, n, out, bad, active_path() == decode_path::avx512vbmi2);
}

decode_result decode_ucs2(decode_state& state, const unsigned char* in, std::size_t n, std::uint16_t* out,
                          bad_unit* bad, bool wide)
{
    static_assert(no_ucs2 == 0xFFFF, "the chunk loop finds the marker by the carry of u + 1");
    cursor c{in, in, in + n, out, bad, state};
    if (n != 0 && state.pending_lead >= 0)
        exact_loop::finish_pending(c);
    wide = wide && windows_here;
    while (static_cast<std::size_t>(c.end - c.p) >= chunk_reach) {
#ifdef CP949_X86_64_KERNELS
        if (wide) {
            c.p = ucs2_windows(c.p, c.end - chunk_reach, c.out);
            if (static_cast<std::size_t>(c.end - c.p) < chunk_reach)
                break;
        }
#endif
        const std::uint64_t high = high_bytes(c.p);
        if (high == 0) {
            widen_chunk(c.out, c.p);
            c.out += chunk;
            c.p += chunk;
        } else if (!chunk_of_codes(c, high)) {
            exact_loop::run(c, c.p + chunk);
        }
    }
    exact_loop::run(c, c.end);
    state.offset += n;
    return {static_cast<std::size_t>(c.out - out), static_cast<std::size_t>(c.bad - bad)};
}

}  // namespace cp949
