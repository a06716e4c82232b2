// SPDX-License-Identifier: MIT
// The core's two ways through the input, for the tests and the fuzzer: they
// give the same bytes. The portable one runs on any processor; sse2 falls
// back to it where there is no SSE2. The program takes the fastest.
#pragma once

#include <cstddef>

// SSE2 is part of every x86-64 processor; CP949_NO_SIMD leaves it out.
#if defined(__SSE2__) && !defined(CP949_NO_SIMD)
#define CP949_SSE2 1
#endif

namespace cp949 {

// Of decode.h, which the tests include beside this.
struct decode_state;
struct decode_result;
struct bad_unit;

enum class decode_path { portable, sse2 };

#ifdef CP949_SSE2
inline constexpr decode_path fastest_path = decode_path::sse2;
#else
inline constexpr decode_path fastest_path = decode_path::portable;
#endif

// decode by the path given.
decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad,
                     decode_path path);

}  // namespace cp949
