// SPDX-License-Identifier: MIT
// encode_units: runs of ASCII narrowed 8 units at a time, every other
// character found by the encoding table's two loads. Where the processor
// has AVX-512 with VBMI2 (and CP949_PATH names no other path), a kernel
// takes 16 units at a time first: both loads as gathers, the codes'
// bytes and the ASCII bytes packed by one compress; a block with a
// character it cannot take at once (one CP949 lacks, a jamo) goes to the
// loop.
#include "core/encode_units.h"

#include "core/ascii_run.h"
#include "core/cp949_tables.h"
#include "core/jamo.h"
#include "core/paths.h"
#include "core/paths/instruction_sets.h"

#include <bit>
#include <cstring>

namespace cp949 {

namespace {

// Copies the ASCII units at the start of in[0, n) to out as bytes; returns
// how many.
template <class Unit>
inline std::size_t ascii_units(const Unit* in, std::size_t n, unsigned char* out)
{
    std::size_t k = 0;
    while (n - k >= 8) {
        unsigned any = 0;
        for (std::size_t j = 0; j < 8; ++j)
            any |= static_cast<unsigned>(in[k + j]);
        if (any >= 0x80)
            break;
        for (std::size_t j = 0; j < 8; ++j)
            out[k + j] = static_cast<unsigned char>(in[k + j]);
        k += 8;
    }
    while (k != n && in[k] < 0x80) {
        out[k] = static_cast<unsigned char>(in[k]);
        ++k;
    }
    return k;
}

// One-byte units: ASCII words checked and copied 16 and 8 bytes at a time.
template <>
inline std::size_t ascii_units(const std::uint8_t* in, std::size_t n, unsigned char* out)
{
    return ascii_run(in, n, out, n);
}

inline void put_code(unsigned code, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(code >> 8);
    out[1] = static_cast<unsigned char>(code);
}

#ifdef CP949_X86_64_KERNELS
// g++ 12 takes the undefined vectors that AVX-512 intrinsics pass through
// for lanes they do not mask for uninitialized values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define CP949_UNITS_BLOCKS __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// 16 units as 32-bit lanes.
CP949_UNITS_BLOCKS inline __m512i load_16(const std::uint8_t* p)
{
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
CP949_UNITS_BLOCKS inline __m512i load_16(const std::uint16_t* p)
{
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
CP949_UNITS_BLOCKS inline __m512i load_16(const std::uint32_t* p)
{
    return _mm512_loadu_si512(p);
}

// Blocks of 16 units from in[i] on, while 16 remain and every unit of the
// block is ASCII or a character with a code. Each code is two gathers of
// 32-bit words, at 32-bit places within the tables (so that no load
// reaches past them): the block of the high byte, then the code, each
// shifted out of its word. Stores 32 bytes at out + o, within the room
// of the units read (2 bytes a unit, o <= 2 i). Moves i and o on.
template <class Unit>
CP949_UNITS_BLOCKS void encode_blocks(const Unit* in, std::size_t n, unsigned char* out, std::size_t& i_ref,
                                      std::size_t& o_ref)
{
    std::size_t i = i_ref, o = o_ref;
    const int* const blocks_of_high = reinterpret_cast<const int*>(cp949_block_of_high);
    const int* const codes = reinterpret_cast<const int*>(&cp949_code_blocks[0][0]);
    const __m512i ascii_end = _mm512_set1_epi32(0x80), bmp_end = _mm512_set1_epi32(0x10000);
    const __m512i byte = _mm512_set1_epi32(0xFF), half = _mm512_set1_epi32(0xFFFF);
    while (n - i >= 16) {
        const __m512i c = load_16(in + i);
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(c, ascii_end);
        if (ascii == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm512_cvtepi32_epi8(c));
            i += 16;
            o += 16;
            continue;
        }
        const __mmask16 look = static_cast<__mmask16>(~ascii) & _mm512_cmplt_epu32_mask(c, bmp_end);
        const __m512i hi = _mm512_srli_epi32(c, 8);
        const __m512i hi_words =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), look, _mm512_srli_epi32(hi, 2), blocks_of_high, 4);
        const __m512i block = _mm512_and_si512(
            _mm512_srlv_epi32(hi_words, _mm512_slli_epi32(_mm512_and_si512(hi, _mm512_set1_epi32(3)), 3)), byte);
        const __m512i at = _mm512_or_si512(_mm512_slli_epi32(block, 8), _mm512_and_si512(c, byte));
        const __m512i code_words =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), look, _mm512_srli_epi32(at, 1), codes, 4);
        const __m512i code = _mm512_and_si512(
            _mm512_srlv_epi32(code_words, _mm512_slli_epi32(_mm512_and_si512(at, _mm512_set1_epi32(1)), 4)), half);
        if ((_mm512_test_epi32_mask(code, code) | ascii) != 0xFFFF)
            break;  // a unit with no code: the loop takes this block
        // Each unit as 16 bits, its first byte first: a code's lead and
        // trail bytes, or an ASCII byte and 0; the 0 bytes packed out.
        const __m512i swapped =
            _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi32(code, 8), _mm512_slli_epi32(code, 8)), half);
        const __m256i words = _mm512_cvtepi32_epi16(_mm512_mask_blend_epi32(ascii, swapped, c));
        const auto keep =
            static_cast<__mmask32>(0x55555555u | _pdep_u32(static_cast<unsigned>(~ascii) & 0xFFFF, 0xAAAAAAAAu));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm256_maskz_compress_epi8(keep, words));
        i += 16;
        o += static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(keep)));
    }
    i_ref = i;
    o_ref = o;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Asked of the processor once, as the program or library is loaded.
const bool blocks_here = avx512vbmi2::processor_has();
#endif

}  // namespace

// Four ASCII units in a row start a run, copied whole; otherwise ASCII and
// pairs go through one step without a branch between them, each unit
// stored as two bytes and the output advanced by its length: in Korean
// prose a space every few syllables would otherwise be a branch
// mispredicted as often.
template <class Unit>
units_result encode_units(const Unit* in, std::size_t n, unsigned char* out)
{
    std::size_t i = 0, o = 0;
    // With the kernel (where the active path is the one whose instructions
    // it uses, so that CP949_PATH keeps it off too): the loop takes one
    // unit (or a run, or a syllable) at a time until `stop`, the end of the
    // block the kernel could not take, and then the kernel goes on.
#ifdef CP949_X86_64_KERNELS
    const bool blocks = blocks_here && active_path() == decode_path::avx512vbmi2;
    std::size_t stop = 0;
#endif
    while (i != n) {
#ifdef CP949_X86_64_KERNELS
        if (blocks && i >= stop && n - i >= 16) {
            encode_blocks(in, n, out, i, o);
            stop = n - i >= 16 ? i + 16 : n;
            continue;
        }
#endif
        // Four ASCII units: a run, copied whole (one check for the four,
        // rarely true in prose, where the branch would otherwise be
        // mispredicted at every space).
        if (n - i >= 16 && (static_cast<std::uint32_t>(in[i]) | in[i + 1] | in[i + 2] | in[i + 3]) < 0x80) {
            const std::size_t k = ascii_units(in + i, n - i, out + o);
            i += k;
            o += k;
            continue;
        }
        const std::uint32_t c = in[i];
        const unsigned code = code_of(c);
        const unsigned ascii = c < 0x80;
        if ((code | ascii) != 0) {
            // Two bytes stored either way, by arithmetic rather than a
            // branch: an ASCII byte and any byte, or a code's lead and
            // trail bytes. The second after an ASCII byte is written over
            // by what follows (or lies past the result).
            const unsigned pair = 0u - (ascii ^ 1u);  // all ones for a code, 0 for ASCII
            out[o] = static_cast<unsigned char>((code >> 8 & pair) | (c & ~pair));
            out[o + 1] = static_cast<unsigned char>(code);
            o += 2 - ascii;
            ++i;
            continue;
        }
        if (is_l(c) && n - i >= 2 && is_v(in[i + 1])) {
            const std::uint32_t t = n - i >= 3 && is_t(in[i + 2]) ? static_cast<std::uint32_t>(in[i + 2]) : 0;
            put_code(code_of(syllable(c, in[i + 1], t)), out + o);
            o += 2;
            i += t == 0 ? 2 : 3;
            continue;
        }
        return {i, o, units_status::lacking};
    }
    return {i, o, units_status::done};
}

template units_result encode_units(const std::uint8_t*, std::size_t, unsigned char*);
template units_result encode_units(const std::uint16_t*, std::size_t, unsigned char*);
template units_result encode_units(const std::uint32_t*, std::size_t, unsigned char*);

}  // namespace cp949
