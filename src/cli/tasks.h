// SPDX-License-Identifier: MIT
// What both converting programs read from a command line beside their
// conversion options: the task (a conversion of two names, --check or
// --in-place of each name), --in-place's own options, and the names.
#pragma once

#include "cli/messages.h"

namespace cp949::cli {

struct task_request {
    enum class task { convert, check, in_place } what = task::convert;
    bool follow = false;                // --in-place: a symbolic link's file
    bool force = false;                 // --in-place: the files it would refuse too
    bool keep_date = false;             // --in-place: the new file keeps the old one's times
    const char* task_option = nullptr;  // --check or --in-place, as given
};

// What take_task_option made of an argument.
enum class taken { yes, no, refused };

// Takes `arg` where it is --check, --in-place, --follow, --force or
// --keep-date (refused, with its lines written, where a second task is
// asked for); taken::no for any other argument.
taken take_task_option(const char* arg, task_request& r, const output_stream& err, const usage& u);

// The names argv[first, argc) against the task: two for a conversion, one
// or more for a task; --follow, --force and --keep-date with --in-place
// alone; a name that looks like an option only after "--" (after_dashes).
// false, with the lines written, where refused.
bool check_names(int argc, char* argv[], int first, bool after_dashes, const task_request& r, const output_stream& err,
                 const usage& u);

}  // namespace cp949::cli
