// SPDX-License-Identifier: MIT
// --dry-run: a line for each entry of OLD, saying what a run would do with
// it, gathered from the walk and every thread and written in the order of
// the paths; nothing is written to NEW or beside it.
#pragma once

#include "tree/tally.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cp949::tree {

// The lines of a dry run. Each is "WHAT PATH" or "WHAT PATH: why", WHAT one
// of convert, copy, rename, folder, link, hard link, leave out, refuse,
// fail; paths shown as the summary shows names.
class dry_lines {
public:
    // A line about the entry `path` (the bytes of its path in NEW, or in
    // OLD for what is left out), the sort key.
    void add(std::string path, std::string line);
    // Every line so far, sorted by path (bytewise), a path's lines in the
    // order they came, each with its newline.
    std::string sorted();

private:
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

// The line for a file done as `k`: `lines` its diagnostics (for neither,
// its units that are not CP949; for utf8_strays, its stray bytes, the first
// at offset `first`).
std::string dry_file_line(done_kind k, std::string_view new_rel, std::uint64_t lines, std::uint64_t first = 0);

// The line for a file left out of NEW for `why` (refuse where it was
// --on-error=stop, else fail).
std::string dry_failed_line(std::string_view new_rel, std::string_view why);

// Outcomes into `results`, as local_sink, each with its line in `lines`.
struct dry_sink final : outcome_sink {
    dry_sink(tally& t, dry_lines& l) : results(t), lines(l) {}
    void file_done(done_kind k, const std::string& new_rel, std::uint64_t n, std::uint64_t bytes,
                   std::uint64_t first) override;
    void done_before(const std::string& new_rel, std::uint64_t bytes) override;
    void failed(const std::string& new_rel, const std::string& why) override;
    void special(const std::string& new_rel, const std::string& old_rel) override;
    void report(const std::string& text) override;
    void dry_linked(const std::string& new_rel, const std::string& to, std::uint64_t bytes) override;

    tally& results;
    dry_lines& lines;
};

// The text a file stopped at a bad unit is failed with, before its line.
inline constexpr std::string_view stopped_why = "not written, --on-error=stop at its first bad unit: ";

}  // namespace cp949::tree
