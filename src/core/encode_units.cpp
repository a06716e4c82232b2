// SPDX-License-Identifier: MIT
// encode_units: runs of ASCII narrowed 8 units at a time, every other
// character found by the encoding table's two loads.
#include "core/encode_units.h"

#include "core/cp949_tables.h"
#include "core/jamo.h"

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

// One-byte units: 16 bytes checked and copied at a time.
template <>
inline std::size_t ascii_units(const std::uint8_t* in, std::size_t n, unsigned char* out)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    std::size_t k = 0;
    while (n - k >= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, in + k, 8);
        std::memcpy(&b, in + k + 8, 8);
        if (((a | b) & high_bits) != 0)
            break;
        std::memcpy(out + k, in + k, 16);
        k += 16;
    }
    while (k != n && in[k] < 0x80) {
        out[k] = in[k];
        ++k;
    }
    return k;
}

inline void put_code(unsigned code, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(code >> 8);
    out[1] = static_cast<unsigned char>(code);
}

}  // namespace

// Four ASCII units in a row start a run, copied whole; otherwise ASCII and
// pairs go through one step without a branch between them, each unit
// stored as two bytes and the output advanced by its length: in Korean
// prose a space every few syllables would otherwise be a branch
// mispredicted as often.
template <class Unit>
units_result encode_units(const Unit* in, std::size_t n, bool compose, bool last, unsigned char* out)
{
    std::size_t i = 0, o = 0;
    while (i != n) {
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
        if (compose && is_l(c)) {
            if (i + 1 == n)
                return {i, o, last ? units_status::lacking : units_status::waiting};
            const std::uint32_t v = in[i + 1];
            if (!is_v(v))
                return {i, o, units_status::lacking};
            std::uint32_t t = 0;
            if (i + 2 == n) {
                if (!last)
                    return {i, o, units_status::waiting};
            } else if (is_t(in[i + 2])) {
                t = in[i + 2];
            }
            put_code(code_of(syllable(c, v, t)), out + o);
            o += 2;
            i += t == 0 ? 2 : 3;
            continue;
        }
        return {i, o, units_status::lacking};
    }
    return {i, o, units_status::done};
}

template units_result encode_units(const std::uint8_t*, std::size_t, bool, bool, unsigned char*);
template units_result encode_units(const std::uint16_t*, std::size_t, bool, bool, unsigned char*);
template units_result encode_units(const std::uint32_t*, std::size_t, bool, bool, unsigned char*);

}  // namespace cp949
