// SPDX-License-Identifier: MIT
// The report beside NEW: opened for the run, and, resumed, kept only for
// the files an earlier run finished.
#pragma once

#include "driver/convert.h"
#include "platform/tree_platform.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cp949::tree {

struct tally;

// Creates the file `path` beside NEW, never through a link: a regular file
// of that name (left by a run that was killed) is replaced. no_handle
// (errno set, ELOOP for a link) on a failure.
platform::fs::handle create_beside(const std::string& path);

// With --resume: the report's lines of the files that are in NEW stay (and
// are counted in `results`); those of a file that was in flight go. The
// bytes after `settled` were written by a run that never ended: a file with
// lines there was redone by it, and its lines before `settled` go. A report
// in the other form than `form` is refused (status 2), untouched.
void keep_finished_report_lines(const std::string& report, platform::fs::handle new_root_fd, tally& results,
                                std::uint64_t settled, line_form form = line_form::text);

// While the run lasts, every line of the report is "FIELD<tab>LINE", the
// field the file's path in NEW (append_field), LINE the converter's; with
// --diagnostics=json LINE is its JSON object without "file". At the end
// such a line becomes the object with "file" first, the path as the
// converter writes names in JSON: {"file":"a/b.txt","offset":4,...}.
// An empty string for a line that is not of that form.
std::string json_report_line(std::string_view line);

// A line of a JSON report read back: the paths its "file" may stand for
// (a byte that is not UTF-8 and the text \xHH look the same; the reading
// with bytes first) and the line in the run's form without its field
// ("\t{...}\n" after the field). False for a line that is none.
bool read_json_report_line(std::string_view line, std::vector<std::string>& paths, std::string& rest);

// With --diagnostics=json: each line of the report, sorted, as
// json_report_line makes it; a failure is listed in `results`.
void write_json_report(const std::string& report, tally& results);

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
