// SPDX-License-Identifier: MIT
// The instruction-set switch: which of the chunk masks and kernels are built
// in, and whether this processor can run them. The core dispatches on what
// this says, in one place.
#pragma once

#include "core/paths/portable.h"

// SSE2 is part of every x86-64 processor; CP949_NO_SIMD leaves it out.
#if defined(__SSE2__) && !defined(CP949_NO_SIMD)
#define CP949_SSE2 1
#include "core/paths/sse2.h"
#endif
// AVX2 and AVX-512 are compiled for by function, whatever the build's
// flags, on x86-64 with g++ or clang; which runs is asked at run time.
#if defined(CP949_SSE2) && defined(__x86_64__) && defined(__GNUC__)
#define CP949_X86_64_KERNELS 1
#include "core/paths/avx512.h"
#include "core/paths/avx512vbmi2.h"
#include "core/paths/avx2.h"
#endif

#include <cstdint>

namespace cp949 {

// The lowest set bit of a mask, for the loop over the lead bytes.
#if defined(CP949_SSE2) && defined(__x86_64__)
using sse2::lowest_bit;
#else
using portable::lowest_bit;
#endif

// What the processor has, asked once.
struct instruction_sets {
    bool sse2 = false;
    bool avx2 = false;         // with BMI1, BMI2 and POPCNT
    bool avx512 = false;       // F, BW and VL, with what avx2 asks for
    bool avx512vbmi2 = false;  // and VBMI and VBMI2
};

inline instruction_sets processor_has()
{
    instruction_sets has;
#ifdef CP949_SSE2
    has.sse2 = true;
#endif
#ifdef CP949_X86_64_KERNELS
    // libgcc and compiler-rt count AVX and AVX-512 in only where the system
    // saves their registers (XGETBV).
    __builtin_cpu_init();
    has.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt");
    has.avx512 = has.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl");
    has.avx512vbmi2 = has.avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
#endif
    return has;
}

}  // namespace cp949
