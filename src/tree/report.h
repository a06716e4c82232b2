// SPDX-License-Identifier: MIT
// The report beside NEW: opened for the run, and, resumed, kept only for
// the files an earlier run finished.
#pragma once

#include <string>

namespace cp949::tree {

struct tally;

// With --resume: the report's lines of the files that are in NEW stay (and
// are counted in `results`); those of a file that was in flight go.
void keep_finished_report_lines(const std::string& report, int new_root_fd, tally& results);

// Opens the report for the run's lines into `results`; refuses where it cannot.
void open_report(const std::string& report, tally& results);

// Puts the report's lines in the order of their paths (bytewise; a file's
// lines in their own order), whichever threads or hosts wrote them and
// whatever an earlier run left: a failure is listed in `results`.
void sort_report(const std::string& report, tally& results);

// Closes the report, removed where it is empty.
void close_report(const std::string& report, tally& results);

}  // namespace cp949::tree
