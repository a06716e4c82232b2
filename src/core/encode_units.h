// SPDX-License-Identifier: MIT
// Characters to CP949 from an array of code units, one character a unit:
// the 1-, 2- or 4-byte units in which Python stores a str, read in place.
// Conjoining jamo L V (T) are composed as encode() composes them (with its
// default, compose); a
// character CP949 lacks (a lone surrogate among them) ends the call with
// its index, so that the caller decides what becomes of it and goes on
// after it. Allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp949 {

enum class units_status : std::uint8_t {
    done,     // every unit encoded
    lacking,  // stopped at in[read], a character CP949 lacks (one unit)
};

struct units_result {
    std::size_t read;     // units taken; with lacking the index where it stopped
    std::size_t written;  // bytes written
    units_status status;
};

// The output room that encode_units never writes past for n units: no
// character's code is longer than two bytes.
constexpr std::size_t encode_units_out_room(std::size_t n)
{
    return 2 * n;
}

// Encodes in[0, n), the whole of a text, to out (room:
// encode_units_out_room(n)) up to the end or the first character CP949
// lacks. L V and L V T are one syllable; an L that starts none (a lone L,
// or one that ends the text) is a character CP949 lacks. Unit is
// std::uint8_t, std::uint16_t or std::uint32_t.
template <class Unit>
units_result encode_units(const Unit* in, std::size_t n, unsigned char* out);

extern template units_result encode_units(const std::uint8_t*, std::size_t, unsigned char*);
extern template units_result encode_units(const std::uint16_t*, std::size_t, unsigned char*);
extern template units_result encode_units(const std::uint32_t*, std::size_t, unsigned char*);

}  // namespace cp949
