// SPDX-License-Identifier: MIT
// What the program asks of the system: standard descriptors made safe, files
// opened by name or taken from the descriptors the process already has, the
// guards against writing over the input or over standard error, and streams
// over descriptors. The rest of the program knows no system.
#pragma once

#include "driver/streams.h"

#include <cstdint>

namespace cp949::platform {

// Makes sure descriptors 0-2 are open (a closed one is filled with one that
// can be neither read nor written, so that no file takes its number, and
// naming it fails to open), and that a reader leaving a pipe or a file size
// limit fails a write instead of ending the process. False if a closed
// descriptor could not be filled.
bool prepare();

// The arguments as UTF-8 (on Windows, from the wide command line, whatever
// the code page); elsewhere as they are.
void utf8_arguments(int& argc, char**& argv);

// A file of the run: its descriptor (a handle on Windows), and whether the
// program opened it (and closes it) or took it from the process ("-",
// /dev/stdout, /dev/fd/N).
struct file {
    std::intptr_t handle = -1;
    bool owned = false;
};

// Why a file that could be opened is not used.
enum class refusal {
    none,
    same_as_input,   // the output is the input: writing would destroy what is read
    same_as_stderr,  // standard error writes to it: the output through another
                     // open, or the input, which would grow with each line
};

// Opens the input called `name` for reading. "-", /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N (N a descriptor number; any
// other is a name) are the descriptors the process has, used as they stand
// (their offset kept). Returns 0 (with `refused` saying whether it may be
// used; refused, it is closed), or the errno value of the failure (EISDIR for
// a folder).
int open_input(const char* name, file& in, refusal& refused);

// Opens the output called `name` for writing as open_input does ("-" is
// standard output), creating a file that does not exist. A file opened by
// name is emptied only once it is known not to be refused. Returns 0 (with
// `refused` saying whether it may be used), or the errno value of the failure.
int open_output(const char* name, const file& in, file& out, refusal& refused);

// The size of `f` if it is a regular file, else 0.
std::uint64_t regular_file_size(const file& f);

// Closes a file the program opened: 0, or the errno value of the failure.
int close(file& f);

// Whether standard error is a terminal, where someone watches the lines come.
bool stderr_is_terminal();

// Whether standard error writes to the same file, pipe or device as `out`
// (2>&1, or the same file opened twice): a writer thread would then cut
// its lines apart.
bool stderr_shares(const file& out);

// System threads, for the converter's writer: a thread is asked for when it
// is needed, and may not be had.
thread_maker threads();

// The system's words for an errno value.
const char* describe(int error) noexcept;

// Streams over the descriptor of `f`, which must outlive them. A descriptor
// left non-blocking is waited on until it is ready, and an interrupted call
// is made again, so that nothing is lost and only true failures are told.
input_stream reading(file& f);
output_stream writing(file& f);

// Standard output and standard error, as files the program did not open.
file& standard_output();
file& standard_error();

}  // namespace cp949::platform
