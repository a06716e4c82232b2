// SPDX-License-Identifier: MIT
// The encoding kernels, one header for each path of the list (core/paths.h):
// each gives cp949::<path>::encode_windows, the path's kernel (kernel.h), or
// nullptr where the path has none or the build lacks it; the encoder then
// takes its per-unit loop alone.
#pragma once

#include "core/encode_paths/avx2.h"
#include "core/encode_paths/avx512.h"
#include "core/encode_paths/avx512vbmi2.h"
#include "core/encode_paths/neon.h"
#include "core/encode_paths/portable.h"
#include "core/encode_paths/sse2.h"
