// SPDX-License-Identifier: MIT
// The command line: the options, OLD and NEW, --help and --version; a wrong
// command line ends the program with status 2.
#pragma once

#include "driver/convert.h"

#include <string>
#include <string_view>

namespace cp949::tree {

extern const std::string_view program_name;
extern const std::string_view program_version;

struct options {
    bool all = false, keep_names = false, resume = false;
    bool dry_run = false;  // say what a run would do, write nothing
    bool bom = false;      // each converted file begins with EF BB BF
    std::string hosts;
    unsigned jobs = 0;  // 0: one per processor
    // --on-error, --replacement, --diagnostics: what becomes of a bad unit
    // and the form of the report's lines (the replacement points into argv).
    error_policy policy;
};

struct command_line {
    enum class ask { run, help, version } what = ask::run;
    options opt;
    std::string old_arg, new_arg;
};

// Parses argv; a wrong command line is told (with the usage) and exits 2.
command_line parse_command_line(int argc, char** argv);

// Writes the text --help or --version asks for: the exit status.
int show(command_line::ask what);

// Tells `why` and exits 2, nothing done.
[[noreturn]] void refuse(const std::string& why);

// The options that decide what a run writes into NEW (--all, --keep-names,
// --bom, --on-error and --replacement), written one way for each meaning,
// such as "--all --on-error=skip": a resumed run must be given the same ones.
std::string shaping_options(const options& opt);

// The number of threads for `jobs` (0: one per processor).
unsigned thread_count(unsigned jobs);

}  // namespace cp949::tree
