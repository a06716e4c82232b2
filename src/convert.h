// SPDX-License-Identifier: MIT
// The conversion of one input to one output: blocks read from a stream,
// decoded by the core, the UTF-8 and the diagnostic lines written to streams
// of their own. It knows no system: the program hands it streams over
// descriptors, the tests streams over memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace cp949 {

// Where the input comes from: `read` reads up to n bytes into buf and
// returns how many, 0 at the end of the input, or -1 with errno set.
struct input_stream {
    std::ptrdiff_t (*read)(void* self, unsigned char* buf, std::size_t n) noexcept;
    void* self;
};

// Where the output or the diagnostics go: `write` writes all n bytes, or
// returns false with errno set.
struct output_stream {
    bool (*write)(void* self, const unsigned char* buf, std::size_t n) noexcept;
    void* self;
};

// What went wrong in a conversion, if anything.
struct convert_outcome {
    int read_error = 0;    // errno of a failed read; what came before it is converted
    int write_error = 0;   // errno of a failed write; the conversion stopped there
    bool reported = true;  // every diagnostic reached its stream
};

// Converts `in` (CP949) to `out` (UTF-8) up to the end of the input or the
// first failure, writing a line to `err` for each byte that is not CP949;
// `name` names the input in them (as printable_name gives it). A failing
// `err` does not stop the conversion. With `prompt` (a terminal is
// watching) the lines of each block read are written before the next read.
// A lead byte whose trail byte could not be read is not reported: the read
// failure says the rest.
convert_outcome convert(const input_stream& in, const output_stream& out, const output_stream& err, std::string_view name,
                        bool prompt);

// How much of a name diagnostics show: longer ones are cut (no path the
// system opens is longer).
inline constexpr std::size_t longest_name = 4096;

// Room for the printable form of a name of up to longest_name bytes.
inline constexpr std::size_t printable_name_room = 4 * longest_name;

// Writes the printable form of control byte `c` (0x00-0x1F, 0x7F) to `to`:
// \n, \t, \r, or \xHH. Returns its length, 0 for any other byte, which
// stands as it is.
std::size_t escape_control(unsigned char c, char* to) noexcept;

// `name` with its control bytes escaped, so that a line that names it stays
// one line; at most longest_name bytes of it, in `buf`.
std::string_view printable_name(const char* name, char (&buf)[printable_name_room]);

}  // namespace cp949
