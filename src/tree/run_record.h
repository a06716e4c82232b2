// SPDX-License-Identifier: MIT
// The record of a run, beside NEW (NEW.run): the OLD that NEW is a copy of,
// by the device and inode of its root (and its path, for messages), the
// options that shaped what it wrote, and how much of the report is settled
// (the lines after that were written by a run that never ended). Written
// when a run starts and again at its end;
// --resume reads it first, so that a NEW made from another OLD, or with
// other options, is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp949::tree {

struct run_record {
    std::uint64_t old_dev = 0;  // of OLD's root
    std::uint64_t old_ino = 0;
    std::string old_path;
    std::uint64_t settled = 0;  // bytes at the start of the report
    // The run's options that shape NEW (shaping_options); empty where a
    // record of 1.10.0 does not say.
    std::string options;
    bool operator==(const run_record&) const = default;
};

// The record's text, and the record read back (false where malformed).
std::string format_record(const run_record& r);
bool parse_record(std::string_view text, run_record& r);

// Reads the record at `path`: 0, or ENOENT (none), ELOOP (a symbolic link),
// EINVAL (not a record), or the errno value of the failure.
int read_record(const std::string& path, run_record& r);

// Writes the record at `path` whole, or not at all: a new file beside it,
// never through a link, renamed over it. 0, or the errno value.
int write_record(const std::string& path, const run_record& r);

}  // namespace cp949::tree
