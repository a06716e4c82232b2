// SPDX-License-Identifier: MIT
// The report beside NEW: opened for the run, and, resumed, kept only for
// the files an earlier run finished.
#pragma once

#include <cstdint>
#include <string>

namespace cp949::tree {

struct tally;

// Creates the file `path` beside NEW, never through a link: a regular file
// of that name (left by a run that was killed) is replaced. -1 (errno set,
// ELOOP for a link) on a failure.
int create_beside(const std::string& path);

// With --resume: the report's lines of the files that are in NEW stay (and
// are counted in `results`); those of a file that was in flight go. The
// bytes after `settled` were written by a run that never ended: a file with
// lines there was redone by it, and its lines before `settled` go.
void keep_finished_report_lines(const std::string& report, int new_root_fd, tally& results, std::uint64_t settled);

// Opens the report for the run's lines into `results`; refuses where it cannot.
void open_report(const std::string& report, tally& results);

// Puts the report's lines in the order of their paths (bytewise; a file's
// lines in their own order), whichever threads or hosts wrote them and
// whatever an earlier run left: a failure is listed in `results`. Lines
// kept from an earlier run go where their file was done again or removed,
// and, after a run that went through the whole of OLD, where it was not
// found done before.
// `complete`: the run went through the whole of OLD.
void sort_report(const std::string& report, tally& results, bool complete);

// Closes the report, removed where it is empty.
void close_report(const std::string& report, tally& results);

}  // namespace cp949::tree
