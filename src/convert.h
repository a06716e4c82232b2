// SPDX-License-Identifier: MIT
// The conversion of one input to one output: blocks read from a stream,
// decoded by the core, the UTF-8 and the diagnostic lines written to streams
// of their own. It knows no system: the program hands it streams over
// descriptors, the tests streams over memory.
#pragma once

#include "decode.h"
#include "diagnostic_lines.h"

#include <cstddef>
#include <cstdint>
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

// A thread of the system's to write behind on: `start` runs work(arg) on a
// new thread and says whether one could be had; `join` waits for it to end.
struct thread_maker {
    bool (*start)(void* self, void (*work)(void*), void* arg) noexcept;
    void (*join)(void* self) noexcept;
    void* self;
};

// What went wrong in a conversion, if anything.
struct convert_outcome {
    int read_error = 0;    // errno of a failed read; what came before it is converted
    int write_error = 0;   // errno of a failed write; the conversion stopped there
    bool reported = true;  // every diagnostic reached its stream
};

// How much of a name diagnostics show: longer ones are cut (no path the
// system opens is longer).
inline constexpr std::size_t longest_name = 4096;

// Room for the printable form of a name of up to longest_name bytes.
inline constexpr std::size_t printable_name_room = 4 * longest_name;

// A conversion and its buffers: the blocks read, the output and the lines
// gathered for writing, the records of a span's bad units. A few MiB, all
// of the program's memory but the tables: keep it out of the stack.
class converter {
public:
    // Inputs at least this large are worth overlapping. Measured on two
    // cores, overlapped against in turn: 1.2 times as long at 1 MiB, even at
    // 4 to 8 MiB, 0.8 at 16 MiB, 0.74 at 64 MiB.
    static constexpr std::uint64_t overlap_from = std::uint64_t{8} << 20;

    // Converts `in` (CP949) to `out` (UTF-8) up to the end of the input or
    // the first failure, writing a line to `err` for each byte that is not
    // CP949; `name` names the input in them (as printable_name gives it). A
    // failing `err` does not stop the conversion. With `prompt` (a terminal
    // is watching) the lines of each block read are written before the next
    // block is taken. A lead byte whose trail byte could not be read is not
    // reported: the read failure says the rest. Given `behind`, a thread
    // writes the output while this one reads and decodes, if one can be had;
    // else, or without it, reading, decoding and writing take turns on this
    // thread. Either way the same bytes reach each stream, and every thread
    // has ended when it returns.
    convert_outcome run(const input_stream& in, const output_stream& out, const output_stream& err,
                        std::string_view name, bool prompt, const thread_maker* behind = nullptr);

private:
    convert_outcome run_in_turn(const input_stream& in, const output_stream& out, const output_stream& err,
                                std::string_view name, bool prompt);
    convert_outcome run_overlapped(const input_stream& in, const output_stream& out, const output_stream& err,
                                   std::string_view name, bool prompt, const thread_maker& behind);

    // In turn: the input is read in blocks this large, straight into the
    // buffer the core reads from, and decoded a span at a time, so that the
    // records of a span's bad units stay in the processor's caches.
    static constexpr std::size_t read_block = 1 << 16;
    static constexpr std::size_t span = 1 << 12;
    static constexpr std::size_t out_size = 2 * read_block;
    static constexpr std::size_t err_size = 1 << 16;
    static_assert(out_size >= decode_out_room(read_block) && span <= longest_span);
    static_assert(err_size >= longest_line(printable_name_room));

    unsigned char in_[read_block];
    unsigned char out_[out_size];
    unsigned char err_[err_size];
    bad_unit bad_[decode_bad_room(span)];

    // Overlapped: a block read, and a ring of output blocks handed to the
    // writer, each holding what one input block decodes to. (Reading ahead
    // on a thread of its own paid less than its hand-offs cost: reading from
    // the page cache is a fifth of the time of decoding.)
    static constexpr std::size_t ring_slots = 3;
    static constexpr std::size_t ring_block = 1 << 17;
    unsigned char ring_in_[ring_block];
    unsigned char ring_out_[ring_slots][decode_out_room(ring_block)];
    std::size_t ring_out_size_[ring_slots];
};

// Writes the printable form of control byte `c` (0x00-0x1F, 0x7F) to `to`:
// \n, \t, \r, or \xHH. Returns its length, 0 for any other byte, which
// stands as it is.
std::size_t escape_control(unsigned char c, char* to) noexcept;

// `name` with its control bytes escaped, so that a line that names it stays
// one line; at most longest_name bytes of it, in `buf`.
std::string_view printable_name(const char* name, char (&buf)[printable_name_room]);

}  // namespace cp949
