// SPDX-License-Identifier: MIT
// The kind of a whole file (CP949, UTF-8, neither, binary) by the rule of
// driver/text_kind, with what its CP949 reading costs: the converter's
// --check and --in-place judge a file by it before they list or convert it.
#pragma once

#include "driver/streams.h"
#include "driver/text_kind.h"

#include <cstddef>
#include <cstdint>

namespace cp949 {

// A file that can be read again from its start: `rewind` goes back there,
// returning 0 or the errno value of its failure. `length` is the bytes from
// the start to the end, where known, else UINT64_MAX.
struct rereadable {
    input_stream in;
    int (*rewind)(void* self) noexcept;
    void* self;
    std::uint64_t length = UINT64_MAX;
};

struct file_judgement {
    text_kind kind = text_kind::cp949;
    bool ascii_only = false;      // nothing above ASCII: UTF-8 as it is
    bool counted = false;         // bad_units is known
    std::uint64_t bad_units = 0;  // units of its CP949 reading that are no code
    int read_error = 0;           // the errno value of a read that failed, 0 if none
};

// How many of the n bytes at p are 0xC0 or above: in UTF-8, the first
// bytes of the characters above ASCII.
std::uint64_t utf8_leads(const unsigned char* p, std::size_t n) noexcept;

// Judges the file from its start; it is left at no particular place. Bytes
// that are no UTF-8 are judged by their conversion, whose units are then
// counted; UTF-8 by its scan, and by a CP949 reading where that decides.
file_judgement judge_file(converter& c, const rereadable& f);

// Counts the units of the file's CP949 reading where judge_file did not
// (reading it again from its start): false, with read_error set, where a
// read failed.
bool count_units(converter& c, const rereadable& f, file_judgement& j);

}  // namespace cp949
