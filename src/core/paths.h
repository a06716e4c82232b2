// SPDX-License-Identifier: MIT
// The core's ways through the input, for the tests, the fuzzer and the
// benchmark: they give the same bytes and the same records. The portable one
// runs on any processor; the others where the build has them and the
// processor has their instructions, which is asked once, as the program or
// the library is loaded. decode() without a path takes the active one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cp949 {

// Of decode.h, which the tests include beside this.
struct decode_state;
struct decode_result;
struct bad_unit;

// Every path, in the order decode() prefers them: X(name, instruction sets).
// Each has its kernel, namespace cp949::name in core/paths/name.h, which
// says whether the build has it and asks the processor for those
// instruction sets. By default decode() takes the first path in this list
// that the build and the processor have. avx512 stands after avx2: a
// processor with its instructions has avx2's too, so it is taken only where
// named (it was no faster than sse2 on mixed text and prose). Adding a path
// is a line here and its header (included by core/paths/instruction_sets.h).
#define CP949_DECODE_PATHS(X)                                                                                          \
    X(avx512vbmi2, "AVX-512 F, BW, VL, VBMI and VBMI2, BMI1, BMI2, POPCNT")                                            \
    X(avx2, "AVX2, BMI1, BMI2, POPCNT")                                                                                \
    X(avx512, "AVX-512 F, BW and VL, BMI1, BMI2, POPCNT")                                                              \
    X(sse2, "SSE2")                                                                                                    \
    X(neon, "NEON")                                                                                                    \
    X(portable, "none")

enum class decode_path {
#define CP949_PATH_ENUM(name, needs) name,
    CP949_DECODE_PATHS(CP949_PATH_ENUM)
#undef CP949_PATH_ENUM
};

inline constexpr decode_path all_decode_paths[] = {
#define CP949_PATH_VALUE(name, needs) decode_path::name,
    CP949_DECODE_PATHS(CP949_PATH_VALUE)
#undef CP949_PATH_VALUE
};
inline constexpr std::size_t path_count = std::size(all_decode_paths);

// Its name, as in the list: "avx512vbmi2", "avx2", ...
const char* name_of(decode_path path);

// The instruction sets it needs, as in the list.
const char* needs_of(decode_path path);

// The paths built in and runnable on this processor, in the list's order.
std::span<const decode_path> supported_paths();

// Whether `path` is among them.
bool is_supported(decode_path path);

// The path decode() takes without one: the one CP949_PATH in the
// environment names, as the program or library was loaded, else the first
// supported one of the list.
decode_path active_path();

// What CP949_PATH asked for.
enum class path_request {
    none,         // unset or empty: the first supported path of the list
    taken,        // a supported path, now the active one
    unknown,      // no path has that name
    unsupported,  // a path that the build or the processor lacks
};
struct path_choice {
    path_request request;
    decode_path path;  // the path taken: the one named, else the default
};

// How `requested` (CP949_PATH's value, or nullptr where it is unset) is
// taken on this processor; where it names no supported path, the default.
path_choice choose_path(const char* requested);

// What was wrong with CP949_PATH as the program or the library was loaded,
// for a program to print and stop ("unknown path 'x' (known: ...)"); the
// core then took the default. nullptr where nothing was wrong. The core
// prints nothing itself.
const char* path_problem();

// decode by the path given; a path this processor lacks takes the portable one.
decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad,
                     decode_path path);

// decode_placed (decode.h) by the path given, as above.
decode_result decode_placed(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                            bad_unit* bad, std::uint32_t* places, decode_path path);

}  // namespace cp949
