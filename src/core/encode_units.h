// SPDX-License-Identifier: MIT
// Characters to CP949 from an array of code units, one character a unit:
// the 1-, 2- or 4-byte units in which Python stores a str, read in place.
// Conjoining jamo L V (T) are composed as encode() composes them; a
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
    waiting,  // stopped at in[read]: an L or L V that ends the input, which may go on
};

struct units_result {
    std::size_t read;     // units taken; with lacking or waiting the index where it stopped
    std::size_t written;  // bytes written
    units_status status;
};

// The output room that encode_units never writes past for n units: no
// character's code is longer than two bytes.
constexpr std::size_t encode_units_out_room(std::size_t n)
{
    return 2 * n;
}

// Encodes in[0, n) to out (room: encode_units_out_room(n)) up to the end or
// the first character CP949 lacks. With `compose`, L V and L V T are one
// syllable; an L or L V at the end waits (status waiting) unless `last`,
// where L V is its syllable and a lone L a character CP949 lacks. Unit is
// std::uint8_t, std::uint16_t or std::uint32_t.
template <class Unit>
units_result encode_units(const Unit* in, std::size_t n, bool compose, bool last, unsigned char* out);

extern template units_result encode_units(const std::uint8_t*, std::size_t, bool, bool, unsigned char*);
extern template units_result encode_units(const std::uint16_t*, std::size_t, bool, bool, unsigned char*);
extern template units_result encode_units(const std::uint32_t*, std::size_t, bool, bool, unsigned char*);

}  // namespace cp949
