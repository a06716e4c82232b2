// SPDX-License-Identifier: MIT
// The portable path has no encoding kernel: its per-unit loop is the one
// every other path's output is held to.
#pragma once

#include "core/encode_paths/kernel.h"

namespace cp949::portable {
inline constexpr encode_kernel encode_windows = nullptr;
inline constexpr lead_range encode_leads = hangul_leads;
inline constexpr line_counter encode_count_lines = nullptr;
inline constexpr lf_counter encode_count_lf = nullptr;
}  // namespace cp949::portable
