// SPDX-License-Identifier: MIT
// The conversion of one input stream to an output stream, reading through
// the byte reader and decoding through the core; apart from main, so that
// tests can drive it.
#pragma once

#include <cstdio>

// What went wrong in a conversion, if anything.
struct convert_outcome {
    bool read;      // the input was read to its end without a read error
    bool written;   // every output byte was written (else the input is left
                    // unread from the failed write on)
    bool reported;  // every diagnostic reached `err`
};

// Converts `in` (CP949) to `out` (UTF-8) up to the end of the input, writing
// a diagnostic to `err` for each byte that is not CP949; `in_path` names the
// input in them. Reads `in` through the reader (getBlock), so the reader
// must be at the start of `in`. A failing `err` does not stop the
// conversion. When `err` is a terminal, the diagnostics of each input block
// are written before the next block is read.
convert_outcome convert(std::FILE* in, std::FILE* out, std::FILE* err, const char* in_path);
