// SPDX-License-Identifier: MIT
// The avx512 path's encoding kernel is avx2's: a processor with AVX-512 F,
// BW and VL has AVX2, and without VBMI2's byte compress and expand a window
// is written as avx2 writes it.
#pragma once

#include "core/encode_paths/avx2.h"

namespace cp949::avx512 {
inline constexpr encode_kernel encode_windows = avx2::encode_windows;
inline constexpr lead_range encode_leads = avx2::encode_leads;
inline constexpr line_counter encode_count_lines = avx2::encode_count_lines;
inline constexpr lf_counter encode_count_lf = avx2::encode_count_lf;
}  // namespace cp949::avx512
