// SPDX-License-Identifier: MIT
// The kind of a whole file (CP949, UTF-8, neither, binary) by the rule of
// driver/text_kind, with what its CP949 reading costs: the converter's
// --check and --in-place judge a file by it before they list or convert it.
#pragma once

#include "driver/convert.h"
#include "driver/streams.h"
#include "driver/text_kind.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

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
    bool lines_given = false;     // the judging conversion wrote every unit's line to `lines`
    int read_error = 0;           // the errno value of a read that failed, 0 if none
};

// Where the lines of a conversion that judges the file go (the caller holds
// them until the file is judged), and their form and name; without
// `lines`, the units are only counted. With on_error::stop in the policy
// the conversion still reads to the end: the first line is the stop's.
struct judging_lines {
    const output_stream* lines = nullptr;
    error_policy policy;
    std::string_view name = "";  // never a null pointer: the lines copy it
    // Whether binary is to be told from CP949, which the caller may treat
    // alike: if not, a NUL byte is looked for only where the units could
    // make the file neither (more than 8), and a file with one and fewer
    // units may be judged CP949.
    bool binary_matters = true;
};

// How many of the n bytes at p are 0x80 or above.
std::uint64_t high_bytes(const unsigned char* p, std::size_t n) noexcept;

// How many of the n bytes at p are 0xC0 or above: in UTF-8, the first
// bytes of the characters above ASCII.
std::uint64_t utf8_leads(const unsigned char* p, std::size_t n) noexcept;

// Bytes that are not UTF-8 (nor UTF-8 with a few stray bytes) read as
// neither CP949 nor UTF-8 when too many of their units are no CP949 code
// (not_cp949_text). A unit above ASCII has one or two of their `high`
// bytes above ASCII, so `high` alone tells but where a unit in 100 falls
// between half of them and all of them; there `units_above_ascii()` counts
// the units (a conversion of its own).
template <typename Count>
bool reads_as_neither(std::uint64_t bad_units, std::uint64_t high, Count&& units_above_ascii)
{
    if (bad_units <= few_bad_units || bad_units * bad_share * 2 <= high)
        return false;
    if (bad_units * bad_share > high)
        return true;
    return not_cp949_text(bad_units, units_above_ascii());
}

// The units above ASCII of a CP949 reading of `in` (the characters above
// ASCII it gives, and its units that are no code): false, with `read_error`
// set, where a read failed.
bool count_units_above_ascii(converter& c, const input_stream& in, std::uint64_t& units, int& read_error);

// Judges the file from its start, as the tree migrator judges a file; it
// is left at no particular place. A file whose first block is no UTF-8 (nor
// UTF-8 with a few stray bytes) is judged by its conversion at once, its
// units counted, watched for a NUL byte; any other is scanned whole first,
// then judged by its conversion where it is no UTF-8, else by the scan and
// a CP949 reading where that decides.
file_judgement judge_file(converter& c, const rereadable& f, const judging_lines& held = {});

// Counts the units of the file's CP949 reading where judge_file did not
// (reading it again from its start): false, with read_error set, where a
// read failed.
bool count_units(converter& c, const rereadable& f, file_judgement& j);

}  // namespace cp949
