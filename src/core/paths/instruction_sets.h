// SPDX-License-Identifier: MIT
// The instruction-set switch: which kernels the build has, one header each.
// Every header gives, in namespace cp949::<path>, the same few names:
// built_in; processor_has(), whether this processor runs it (asked once, by
// decode.cpp); high_bytes and lead_bytes, the masks of a 64-byte chunk;
// windows, a kernel of whole windows or nullptr, and the bytes it reads from
// where a window starts (window_reach); and the macro CP949_LOOP_<path>, the
// attributes the path's chunk loop is compiled with.
#pragma once

#include "core/paths/chunk_units.h"
#include "core/paths/portable.h"

// SSE2 is part of every x86-64 processor; CP949_NO_SIMD leaves it out.
#if defined(__SSE2__) && !defined(CP949_NO_SIMD)
#define CP949_SSE2 1
#endif
// AVX2 and AVX-512 are compiled for by function, whatever the build's
// flags, on x86-64 with g++ or clang; which runs is asked at run time.
#if defined(CP949_SSE2) && defined(__x86_64__) && defined(__GNUC__)
#define CP949_X86_64_KERNELS 1
#endif

#include "core/paths/sse2.h"
#include "core/paths/avx2.h"
#include "core/paths/avx512.h"
#include "core/paths/avx512vbmi2.h"

namespace cp949 {

// The lowest set bit of a mask, for the loop over the lead bytes.
#if defined(CP949_SSE2) && defined(__x86_64__)
using sse2::lowest_bit;
#else
using portable::lowest_bit;
#endif

}  // namespace cp949
