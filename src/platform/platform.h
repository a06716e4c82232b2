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

// Where a regular file's reading stands, so that it can be read again from
// there: 0, or the errno value of the failure (ESPIPE where `f` is no
// regular file: a pipe, a terminal, a device).
int position(const file& f, std::uint64_t& at);

// Goes back to `at`, which position gave: 0, or the errno value.
int seek(const file& f, std::uint64_t at);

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

// ---- Converting a file in place: written beside it under a temporary name,
// flushed to disk, then renamed over it (on Windows swapped in with
// ReplaceFileW).

// Whether this system converts in place.
bool in_place_supported();

// A file to convert in place and its replacement while it is written.
struct in_place_file {
    file in;                    // the file, open for reading
    file temp;                  // the replacement beside it, once created
    std::intptr_t folder = -1;  // the folder of both
    bool symlink = false;       // the name given is a symbolic link
    std::uint64_t links = 0;    // the file's names (hard links)
    std::uint64_t size = 0;
    // What the file was when opened, to tell whether it changed since.
    std::uint64_t device = 0, inode = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
    // Its access time when opened, before the run read it (--keep-date).
    std::int64_t atime_sec = 0, atime_nsec = 0;
    std::uint64_t new_inode = 0;     // the replacement's, once created
    bool leased = false;             // a read lease is held on `in` (Linux): see open_in_place
    bool renamed = false;            // the replacement stands under the file's name
    bool kept = false;               // a file is kept under temp_name: see finish_in_place
    char base[4096 + 1] = {};        // its name in the folder
    char temp_name[4096 + 32] = {};  // the replacement's name in the folder
};

// What open_in_place found instead of a file to convert.
enum class in_place_refusal {
    none,
    symlink,            // a symbolic link, and `follow` not given
    not_regular,        // a device, pipe or socket
    same_as_stderr,     // standard error writes to it: each line would go into it
    same_as_stdout,     // standard output writes to it: the run holds it open for writing
    open_for_writing,   // another program has it open for writing (Linux, where a lease
                        // could be asked; Windows): what it wrote after the rename would be lost
    read_only,          // its read-only attribute is set (Windows)
    open_for_deleting,  // another program has it open to delete or rename it, not to write (Windows)
    case_twin,          // its folder holds another name that differs from its own only in case,
                        // which the new file could take (Windows, under wine)
};

// Opens the file called `name` to convert it in place: a symbolic link is
// refused, or with `follow` its target is the file. Returns 0 (with
// `refused` saying whether it may be converted; refused, nothing stays open),
// or the errno value of the failure (EISDIR for a folder). On Linux a read
// lease is taken on the file where it can be (its owner or CAP_LEASE, a file
// system with leases) and held until finish_in_place or abandon_in_place: a
// program that then opens the file for writing, or truncates it, breaks the
// lease and waits in its open until this one lets go, so that it writes to
// the file under the name, and the run knows of it. On Windows the file is
// held open shared for reading alone, which keeps other programs from
// opening it for writing until finish_in_place or abandon_in_place; a
// junction is refused as a symbolic link is.
int open_in_place(const char* name, bool follow, in_place_file& f, in_place_refusal& refused);

// Reads the file from its start again.
int rewind(in_place_file& f);

// Creates the replacement beside the file, given the file's owner and group
// (where the system lets them be given: as root), its permissions and its
// extended attributes: 0, or the errno value of the failure (nothing left).
int create_replacement(in_place_file& f);

// Gives the replacement the file's access and modification times
// (--keep-date), once it is written: 0, or the errno value of the failure.
int keep_times(in_place_file& f);

// What finish_in_place found. Not replaced: the file changed since it was
// opened (written to, renamed, or opened for writing where it is leased),
// and is left as it was; or so, and besides, the replacement was opened for
// writing while it stood under the name for a moment, and is kept under
// temp_name (`kept`).
inline constexpr int file_changed = -1;
inline constexpr int file_changed_new_kept = -2;
// Replaced (`renamed`), but the old file was written to, or opened for
// writing, as it was replaced: what is written to it is lost with it, or,
// `kept`, it stands under temp_name.
inline constexpr int old_file_opened = -3;

// Flushes the replacement to disk and puts it in place of the file, unless
// the file changed since it was opened; then the folder is flushed too. The
// file is checked after the replacement is closed, just before it takes the
// name, and after. Where the file system can, the two are swapped
// (RENAME_EXCHANGE), so that the old file stays reachable until it is known
// that no program opened it for writing as they were, and is swapped back if
// one did; elsewhere the replacement is renamed over it. On Windows the file
// is closed, then ReplaceFileW swaps the two, and the old file, under a
// temporary name, is deleted, or swapped back if a program wrote to it in
// between, or kept (`kept`) if one still has it open for writing. Returns 0,
// file_changed, file_changed_new_kept, old_file_opened, or the errno value
// of a failure; on a failure before the rename the replacement is removed
// and the file left as it was, on the folder's flush after it (`renamed` is
// set) the file is the replacement, perhaps not yet on disk. Closes both.
int finish_in_place(in_place_file& f);

// Removes the replacement (if any) and closes everything.
void abandon_in_place(in_place_file& f);

// Standard output and standard error, as files the program did not open.
file& standard_output();
file& standard_error();

}  // namespace cp949::platform
