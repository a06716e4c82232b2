// SPDX-License-Identifier: MIT
// The decoding core: CP949 bytes in, UTF-8 and diagnostics out, over buffers
// of the caller's. It knows no stream and keeps no state of its own: what
// carries from one span of the input to the next is in decode_state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// SSE2 is part of every x86-64 processor; CP949_NO_SIMD leaves it out.
#if defined(__SSE2__) && !defined(CP949_NO_SIMD)
#define CP949_SSE2 1
#endif

// What one span leaves to the next.
struct decode_state {
    std::uint64_t offset = 0;  // input offset of the next span's first byte
    int pending_lead = -1;     // a lead byte that ended the previous span, its trail
                               // byte still to come; -1 if none
};

struct decode_result {
    std::size_t consumed;  // input bytes used: all, unless the diagnostics ran out of room
    std::size_t written;   // UTF-8 bytes written to the output
    std::size_t reported;  // bytes of diagnostic lines written
};

// The two ways through the input; they give the same bytes. The portable one
// runs on any processor, and sse2 falls back to it where there is no SSE2.
enum class decode_path { portable, sse2 };
#ifdef CP949_SSE2
inline constexpr decode_path fastest_path = decode_path::sse2;
#else
inline constexpr decode_path fastest_path = decode_path::portable;
#endif

// Room the output must have for a span of n bytes: 3 bytes for each pair at
// most, and some to spare: the core stores 16 bytes at a time, and writes a
// chunk that holds a pair with no code further on than it keeps.
constexpr std::size_t decode_out_room(std::size_t n)
{
    return n + n / 2 + 2176;
}

// Room for the longest diagnostic line, naming the input `name_len` bytes long.
constexpr std::size_t decode_diag_room(std::size_t name_len)
{
    return 128 + name_len;
}

// Converts the span in[0, n) that follows what `state` has seen: its UTF-8
// goes to `out`, which has decode_out_room(n) bytes, and a line for every
// byte that is not CP949 to `diag`, which has `diag_room` bytes, at least
// decode_diag_room(name.size()); `name` names the input in them. It stops
// early only when the next line would not fit in `diag`: the caller then
// makes room and calls again with the rest. A lead byte at the end of the
// span waits in `state` for its trail byte.
decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                     unsigned char* diag, std::size_t diag_room, std::string_view name,
                     decode_path path = fastest_path);

// The input has ended: a lead byte still waiting is reported with the trail
// byte ff at the input's length. Reports 0 bytes when the line does not fit.
decode_result decode_end(decode_state& state, unsigned char* diag, std::size_t diag_room, std::string_view name);
