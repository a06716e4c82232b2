// SPDX-License-Identifier: MIT
// The core's ways through the input, for the tests, the fuzzer and the
// benchmark: they give the same bytes and the same records. The portable one
// runs on any processor; the others where the processor has their
// instructions, which is asked once, when the program starts. decode()
// without a path takes the active one, the fastest this processor has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cp949 {

// Of decode.h, which the tests include beside this.
struct decode_state;
struct decode_result;
struct bad_unit;

enum class decode_path {
    portable,     // plain C++
    sse2,         // the chunk masks by SSE2 (every x86-64 processor)
    avx2,         // the chunk masks by AVX2, the loop with BMI1 and BMI2
    avx512,       // whole chunks by AVX-512 F, BW and VL with BMI2, in 32-bit slots; the rest as avx2
    avx512vbmi2,  // whole chunks by AVX-512 with VBMI and VBMI2 too, in 16-bit slots
};

// Its name: "portable", "sse2", "avx2", "avx512", "avx512vbmi2".
const char* name_of(decode_path path);

// The paths built in and runnable on this processor, in the order above.
std::span<const decode_path> supported_paths();

// Whether `path` is among them.
bool is_supported(decode_path path);

// The path decode() takes without one: the fastest of them (avx512vbmi2,
// else avx2 or sse2; avx512 only where named).
decode_path active_path();

// decode by the path given; a path this processor lacks takes the portable one.
decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad,
                     decode_path path);

// decode_placed (decode.h) by the path given, as above.
decode_result decode_placed(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                            bad_unit* bad, std::uint32_t* places, decode_path path);

}  // namespace cp949
