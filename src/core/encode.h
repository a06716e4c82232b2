// SPDX-License-Identifier: MIT
// The encoding core: UTF-8 in, CP949 out, and a record for every unit that
// CP949 cannot take (a maximal subpart of invalid UTF-8, or a character
// CP949 lacks), over buffers of the caller's. It allocates nothing and
// knows no stream; what carries from one span of the input to the next (a
// UTF-8 sequence cut by the span's end, conjoining jamo waiting for the
// next, the offset, the line and column) is in encode_state.
#pragma once

#include "core/paths.h"

#include <cstddef>
#include <cstdint>

namespace cp949 {

// What becomes of a unit that CP949 cannot take; each has its record.
enum class encode_policy : std::uint8_t {
    skip,     // left out
    replace,  // the replacement's CP949 bytes written in its place
    ncr,      // an HTML numeric character reference: "&#233;", "&#65533;" for invalid UTF-8
    stop,     // the call ends after its record, the output holding everything before it
};

// The longest replacement, in CP949 bytes.
inline constexpr std::size_t longest_encode_replacement = 16;

struct encode_options {
    encode_policy policy = encode_policy::skip;
    // A conjoining-jamo sequence L V or L V T becomes its precomposed
    // syllable before the table is asked; off, the jamo are characters
    // CP949 lacks.
    bool compose = true;
    std::uint8_t replacement_len = 1;
    unsigned char replacement[longest_encode_replacement] = {'?'};
};

// One unit that CP949 cannot take.
struct encode_bad {
    std::uint64_t offset;      // input offset of the unit's first byte
    std::uint64_t line;        // 1-based: LF bytes before it, plus 1
    std::uint64_t column;      // 1-based, in characters of the input since the line's start (a
                               // unit of invalid UTF-8 is one; a dropped BOM none)
    std::uint32_t code_point;  // the character CP949 lacks; 0 for invalid UTF-8
    std::uint8_t bytes[3];     // invalid UTF-8: its bytes
    std::uint8_t byte_count;   // invalid UTF-8: 1-3; a character: 0
};

// What one span leaves to the next.
struct encode_state {
    std::uint64_t offset = 0;       // input offset of the next span's first byte
    std::uint64_t lines = 0;        // LF bytes before it
    std::int64_t column = 0;        // units of the input between the last LF and it (a dropped BOM -1)
    std::uint64_t jamo_offset = 0;  // where the first waiting jamo starts
    std::uint16_t jamo[2] = {};     // with compose: an L, or an L and a V, waiting for what follows
    std::uint8_t jamo_count = 0;
    std::uint8_t partial[3] = {};  // the first bytes of a UTF-8 sequence cut by the span's end
    std::uint8_t partial_len = 0;
};

enum class encode_status : std::uint8_t {
    input_read,   // all of the span read (and with last, what waited handled)
    output_full,  // the output had no room for the next unit's bytes, or the records none for its record
    stopped,      // encode_policy::stop: stopped after a unit's record
};

struct encode_result {
    std::size_t read;     // bytes of the span read (taken into the state included)
    std::size_t written;  // bytes written to the output
    std::size_t records;  // records written
    encode_status status;
};

// The longest output of one unit: an NCR of the largest code point,
// "&#1114111;", or a replacement.
inline constexpr std::size_t longest_unit_output = longest_encode_replacement;

// Converts what it can of in[0, n), which follows what `state` has seen:
// CP949 to out (room: out_room bytes), a record of each unit CP949 cannot
// take to bad (room: bad_room). A unit is taken whole or not at all: it
// stops before a unit whose bytes or record do not fit (output_full), or
// after the record of a unit with encode_policy::stop (stopped); read says
// how far it got, and a further call goes on from there. Never stores past
// out_room. The first bytes of a UTF-8 sequence at the span's end, and with
// compose an L or L V at its end, wait in `state` (they count as read); with
// `last` the input ends after the span, and what waits is handled (a cut
// sequence is invalid UTF-8). A U+FEFF at input offset 0 is dropped without
// a record.
encode_result encode(encode_state& state, const encode_options& options, const unsigned char* in, std::size_t n,
                     bool last, unsigned char* out, std::size_t out_room, encode_bad* bad, std::size_t bad_room);

// encode by the path given (core/paths.h): its kernel takes the runs of
// ASCII and Hangul syllables (avx512vbmi2's also the other characters of
// U+1000-U+FFFF with codes, and those of two bytes between them), the
// portable loop the rest; the output, the records, the state and the result
// are the portable path's. A path this processor lacks takes the portable
// one. encode() without a path takes the active one (active_path()).
encode_result encode(encode_state& state, const encode_options& options, const unsigned char* in, std::size_t n,
                     bool last, unsigned char* out, std::size_t out_room, encode_bad* bad, std::size_t bad_room,
                     decode_path path);

// Output room with which one encode call (skip or stop) reads all of n
// bytes: a character's CP949 code is never longer than its UTF-8 form, and
// what waited from before (L V, or a cut sequence completed by one byte)
// adds at most 4 bytes.
constexpr std::size_t encode_out_room(std::size_t n)
{
    return n + 4;
}

}  // namespace cp949
