// SPDX-License-Identifier: MIT
// The decoding core's code-point form: CP949 bytes in, one 16-bit unit for
// each character out (every CP949 character is in the Basic Multilingual
// Plane, so these are UCS-2 and UTF-16 alike), and the same records of bad
// units as decode() writes, over the same decode_state: the two may even
// take turns on one input.
#pragma once

#include "core/decode.h"

#include <cstddef>
#include <cstdint>

namespace cp949 {

// Room the output must have for a span of n bytes, in units: a byte gives
// one unit at most (a lead byte that waited from the span before gives its
// unit with this span's first byte), and the loop stores nothing past its
// last unit.
constexpr std::size_t decode_ucs2_out_room(std::size_t n)
{
    return n;
}

// Converts the span in[0, n) (n at most longest_span) that follows what
// `state` has seen, all of it, as decode() does, but to code points in `out`,
// which has decode_ucs2_out_room(n) units; the records to `bad`, which has
// decode_bad_room(n). decode_result::written counts units. decode_end()
// ends the input. It takes the AVX-512 windows below where the active path
// (core/paths.h) is avx512vbmi2.
decode_result decode_ucs2(decode_state& state, const unsigned char* in, std::size_t n, std::uint16_t* out,
                          bad_unit* bad);

// The same, with `wide` false by the chunk loop alone (plain C++ and SSE2);
// with `wide` true, whole 64-byte windows of codes and
// ASCII by AVX-512 (VBMI2) where the processor has it. For the tests and
// callers that choose a path.
decode_result decode_ucs2(decode_state& state, const unsigned char* in, std::size_t n, std::uint16_t* out,
                          bad_unit* bad, bool wide);

// Whether this processor has the AVX-512 kernel of decode_ucs2.
bool has_ucs2_windows();

}  // namespace cp949
