// SPDX-License-Identifier: MIT
// The decoding core: CP949 bytes in, UTF-8 out and a record for every unit
// that is not CP949, over buffers of the caller's. It knows no stream and no
// text; what carries from one span of the input to the next is in
// decode_state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp949 {

// What a unit of the input that is no CP949 code is.
enum class bad_kind : std::uint8_t {
    lone_byte = 0,  // a byte that starts no code; it is skipped alone
    pair = 1,       // a lead byte and the byte after it form no code
};

// One unit that is no code, 8 bytes: a span full of bad bytes has a record
// for nearly every byte.
struct bad_unit {
    std::int32_t at;      // where the lone byte, or the pair's second byte, stands, from the
                          // span's first byte (-1: a lead byte that waited from the span before)
    std::uint8_t first;   // the lone byte, or the lead byte
    std::uint8_t second;  // the pair's second byte (0xFF where the input ended); not
                          // used for a lone byte
    bad_kind kind;
};
static_assert(sizeof(bad_unit) == 8);

// The longest span: a record's place within it fits its 32 bits.
inline constexpr std::size_t longest_span = std::size_t{1} << 30;

// What one span leaves to the next.
struct decode_state {
    std::uint64_t offset = 0;  // input offset of the next span's first byte
    int pending_lead = -1;     // a lead byte that ended the previous span, its trail
                               // byte still to come; -1 if none
};

struct decode_result {
    std::size_t written;  // UTF-8 bytes written to the output
    std::size_t bad;      // records written
};

// Room the output must have for a span of n bytes: 3 bytes for each pair at
// most (1.5 a byte), and what the core may store past its last byte before
// it knows a chunk holds a pair with no code: each of a chunk's 32 pairs at
// most moves the output on by that record's length, 64, less the 2 bytes it
// takes (1984 bytes), then come a 16-byte store and the 81 bytes a chunk may
// read, 2081 in all; decode.cpp holds each path's stores to this in
// static_asserts.
constexpr std::size_t decode_out_room(std::size_t n)
{
    return n + n / 2 + 2176;
}

// Records needed for a span of n bytes: one a byte at most, and one for a
// lead byte that waited from the span before.
constexpr std::size_t decode_bad_room(std::size_t n)
{
    return n + 1;
}

// Converts the span in[0, n) (n at most longest_span) that follows what
// `state` has seen, all of it: its UTF-8 to `out`, which has
// decode_out_room(n) bytes, and a record for each unit that is no code to
// `bad`, which has decode_bad_room(n); their places count from the span's
// first byte, at input offset state.offset before the call. A lead byte at
// the end of the span waits in `state` for its trail byte.
decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad);

// As decode, and for each record written to `bad`, where its unit stands in
// the output, in `places` (decode_bad_room(n) of them): the bytes of `out`
// that come before it, which is where a replacement of the unit goes, or
// where the output ends when the conversion stops at it. A lead byte that
// waited from the span before stands at 0.
decode_result decode_placed(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                            bad_unit* bad, std::uint32_t* places);

// The input has ended: a lead byte still waiting becomes a record (a pair
// with the second byte 0xFF at the input's length, place 0, or 0xC9 or 0xFE
// alone, place -1), its places counted from state.offset, the input's
// length. Returns the number of records written to `bad`, 0 or 1.
std::size_t decode_end(decode_state& state, bad_unit* bad);

}  // namespace cp949
