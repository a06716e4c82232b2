// SPDX-License-Identifier: MIT
// The conversion of one input to one output: blocks read from a stream,
// decoded by the core, the UTF-8 and the diagnostic lines written to streams
// of their own. It knows no system: the program hands it streams over
// descriptors, the tests streams over memory.
#pragma once

#include "core/decode.h"
#include "core/encode.h"
#include "core/replacement.h"
#include "driver/diagnostic_lines.h"
#include "driver/names.h"
#include "driver/streams.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp949 {

// What the conversion does with a unit that is no code.
enum class on_error {
    skip,     // leaves it out of the output
    replace,  // puts the replacement text in its place
    stop,     // ends the output before it and stops reading
};

// The form of the diagnostic lines.
enum class line_form {
    text,  // "ERROR: 128 is not defined in CP949." and "error: character ..."
    json,  // {"offset":1,"bytes":"a2e8","kind":"pair"}, one object a line
};

// What a conversion does with bad units, and how their lines look. Each
// unit has its line whatever the mode.
struct error_policy {
    on_error mode = on_error::skip;
    // With replace: valid UTF-8 of at most longest_replacement bytes.
    std::string_view replacement{reinterpret_cast<const char*>(replacement_character), sizeof replacement_character};
    line_form form = line_form::text;
    // With `named`, each line says which file it is about: a text line
    // starts with the name shown and ": ", a JSON line has "file", from
    // `file`, the name as given (up to longest_name bytes of it are shown).
    bool named = false;
    std::string_view file;
};

// What an encoding (UTF-8 to CP949) does with a unit that CP949 cannot
// take, and how its lines look: as error_policy's, the file named with
// `named`.
struct encode_settings {
    encode_options options;
    line_form form = line_form::text;
    bool named = false;
    std::string_view file;
};

// Sets the replacement of `options` to `text` (UTF-8) in CP949: false where
// it is longer than longest_encode_replacement bytes, is not valid UTF-8 or
// has a character that CP949 lacks.
bool encode_replacement(std::string_view text, encode_options& options);

// What went wrong in a conversion, if anything.
struct convert_outcome {
    int read_error = 0;     // errno of a failed read; what came before it is converted
    int write_error = 0;    // errno of a failed write; the conversion stopped there
    bool reported = true;   // every diagnostic reached its stream
    std::uint64_t bad = 0;  // units that are no code, found and reported
    bool stopped = false;   // with on_error::stop: stopped at a bad unit
};

// A conversion and its buffers: the blocks read, the output and the lines
// gathered for writing, the records of a span's bad units. A few MiB, all
// of the program's memory but the tables: keep it out of the stack.
class converter {
public:
    // Inputs at least this large are worth writing behind. Measured on two
    // cores, written behind against in turn: 1.2 times as long at 1 MiB,
    // even at 4 to 8 MiB, 0.8 at 16 MiB, 0.74 at 64 MiB.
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
    // has ended when it returns. `policy` says what becomes of a bad unit
    // (skip, the default, leaves it out) and how its line looks.
    convert_outcome run(const input_stream& in, const output_stream& out, const output_stream& err,
                        std::string_view name, bool prompt, const thread_maker* behind = nullptr,
                        const error_policy& policy = {});

    // The other way: converts `in` (UTF-8) to `out` (CP949) as above, the
    // same blocks, threads and streams, a line to `err` for each unit that
    // CP949 cannot take (invalid UTF-8, or a character it lacks); `settings`
    // says what becomes of it and how its line looks. A leading byte order
    // mark is dropped; bad = the units found.
    convert_outcome run(const input_stream& in, const output_stream& out, const output_stream& err,
                        std::string_view name, bool prompt, const thread_maker* behind,
                        const encode_settings& settings);

private:
    template <class Output>
    convert_outcome convert(Output& to, const input_stream& in, const output_stream& err, std::string_view name,
                            bool prompt, const error_policy& policy);
    template <class Output>
    convert_outcome encode_blocks(Output& to, const input_stream& in, const output_stream& err, std::string_view name,
                                  bool prompt, const encode_settings& settings);

    // In turn, the input is read in blocks of read_block bytes and the
    // output gathered in a buffer of two blocks' worth; written behind, in
    // blocks of ring_block, each decoded into a slot of a ring that the
    // writer thread empties. (Reading ahead on a thread of its own paid less
    // than its hand-offs cost: reading from the page cache is a fifth of the
    // time of decoding.) A block is decoded a span at a time, so that the
    // records of a span's bad units stay in the processor's caches.
    static constexpr std::size_t read_block = 1 << 16;
    static constexpr std::size_t ring_block = 1 << 17;
    static constexpr std::size_t span = 1 << 12;
    static constexpr std::size_t out_size = 2 * read_block;
    static constexpr std::size_t err_size = 1 << 16;
    static constexpr std::size_t ring_slots = 3;
    // A slot has room beyond the core's for replacements: an eighth of a
    // block's, enough that text with a few bad units fills one slot a block.
    static constexpr std::size_t ring_slot_size = decode_out_room(ring_block) + ring_block / 8;
    static_assert(out_size >= decode_out_room(read_block) && span <= longest_span);
    // A span replaced at its worst fits in an empty buffer or slot.
    static_assert(out_size >= replaced_out_room(span, longest_replacement) &&
                  ring_slot_size >= replaced_out_room(span, longest_replacement));
    static_assert(err_size >= longest_line(printable_name_room));
    static_assert(err_size >= printable_name_room + 2 + longest_line(printable_name_room));
    static_assert(err_size >= longest_json_line(json_name_room));
    static_assert(err_size >= longest_encode_line(2 * printable_name_room + 2) &&
                  err_size >= longest_encode_line(json_name_room));
    // An encoding call's output fits in an empty buffer or slot: a unit's
    // output at its longest, and what waited before it.
    static_assert(out_size >= longest_unit_output + 4 && ring_slot_size >= longest_unit_output + 4);

    unsigned char in_[ring_block];
    unsigned char out_[out_size];
    unsigned char err_[err_size];
    bad_unit bad_[decode_bad_room(span)];
    std::uint32_t places_[decode_bad_room(span)];
    encode_bad encode_bad_[512];  // the encoder's records of one call  // the records' output places, but with skip
    char json_name_[json_name_room];
    unsigned char ring_[ring_slots][ring_slot_size];
    std::size_t ring_used_[ring_slots];
};

// What was wrong with CP949_PATH in the environment, which names the
// decoding path to take ("unknown path 'x' (known: ...)"): the core took its
// default path instead, and a program should print this and stop. nullptr
// where nothing was.
const char* decode_path_problem();

}  // namespace cp949
