// SPDX-License-Identifier: MIT
// The files of a converting program's run, opened, refused and closed the
// same way whichever the direction: INPUT converted to OUTPUT, and the
// inputs of --check opened one by one.
#pragma once

#include "cli/messages.h"
#include "driver/convert.h"
#include "platform/platform.h"

#include <cerrno>

namespace cp949::cli {

// What a program says of itself: its name, --help and --version.
struct program_texts {
    std::string_view name, help, version;
};

// The start of a program: descriptors 0-2 made safe, the arguments as
// UTF-8, --help and --version (alone) written, CP949_PATH checked. Returns
// the status to end with, or -1 to go on, with `err` over standard error.
int start(int& argc, char**& argv, output_stream& err, const program_texts& texts);

// The input called `name` opened for reading: 0, or input_not_opened with
// its line written (not opened, or standard error writes to it).
int open_input(const char* name, platform::file& in, const output_stream& err);

// The status of --check's reading of the file called `name`, which listed
// its units: a failure told on its line, then lines lost, then units found.
int listed(const char* name, const convert_outcome& o, const output_stream& err);

// Converts the file called `in_name` to the one called `out_name`:
// run(in, out, prompt, behind) converts one stream to the other (prompt: a
// terminal watches standard error; behind: a thread may write the output,
// nullptr for none), and returns its outcome. Returns the run's status, each
// failure told on a line.
template <class Run>
int convert_file(const char* in_name, const char* out_name, const output_stream& err, Run run)
{
    platform::file in, out;
    platform::refusal refused;
    if (const int status = open_input(in_name, in, err))
        return status;
    if (const int error = platform::open_output(out_name, in, out, refused)) {
        message(err) << "output file '" << shown{out_name} << "' is not able to open." << because{error};
        return output_not_opened;
    }
    if (refused != platform::refusal::none) {
        message(err) << "output file '" << shown{out_name}
                     << (refused == platform::refusal::same_as_input ? "' is the same as the input file.\n"
                                                                     : "' is the file standard error writes to.\n");
        return output_not_opened;
    }

    // A large file is written behind by a thread while it is converted, but
    // where standard error writes to the same place: there the lines must
    // stand whole between the blocks of text, in turn.
    const thread_maker threads = platform::threads();
    const bool overlap = platform::regular_file_size(in) >= converter::overlap_from && !platform::stderr_shares(out);
    convert_outcome o = run(platform::reading(in), platform::writing(out), platform::stderr_is_terminal(),
                            overlap ? &threads : nullptr);
    if (const int error = platform::close(out); o.write_error == 0)
        o.write_error = error;
    platform::close(in);

    // A reader that left the output pipe is the user's choice (| head): the
    // status says the output is incomplete, no line does.
    if (o.write_error != 0 && o.write_error != EPIPE)
        message(err) << "output file '" << shown{out_name} << "' is not able to write." << because{o.write_error};
    if (o.read_error != 0)
        message(err) << "input file '" << shown{in_name} << "' is not able to read." << because{o.read_error};
    // The worst failure decides: an incomplete output, then an incomplete
    // input, then a stop at a bad unit, then diagnostics that did not reach
    // standard error.
    if (o.write_error != 0)
        return output_not_written;
    if (o.read_error != 0)
        return input_not_read;
    if (o.stopped)
        return stopped_at_bad_unit;
    return o.reported ? converted : diagnostics_lost;
}

}  // namespace cp949::cli
