// SPDX-License-Identifier: MIT
// What the run did, gathered from every thread (and every host): the counts,
// the lists of the summary, the report's lines, and the summary itself.
#pragma once

#include "platform/tree_platform.h"

#include <atomic>
#include <ctime>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cp949::tree {

// " (the system's words for `error`)", the end of a failure's line.
std::string because(int error);

// `a/b`, or `b` where `a` is empty (the root).
std::string join(std::string_view a, std::string_view b);

// neither: read as neither CP949 nor UTF-8, copied unchanged; utf8_strays:
// UTF-8 but for a few stray bytes, copied unchanged (counted as UTF-8).
enum class done_kind : char { converted = 'c', binary = 'b', utf8 = 'u', neither = 'n', utf8_strays = 's' };

// What is said of a file of UTF-8 but for `bytes` stray bytes, the first at
// offset `first`: "UTF-8 but for 1 byte that is not (offset 2851)".
std::string utf8_strays_note(std::uint64_t bytes, std::uint64_t first);

// What became, in this run, of a file whose report lines an earlier run left.
enum class earlier_state : char {
    unknown,  // not met (yet)
    before,   // done before: its lines stay
    gone,     // done again, failed or removed: its lines go
};

struct earlier_file {
    std::uint64_t lines = 0;
    earlier_state state = earlier_state::unknown;
};

struct tally {
    std::mutex m;
    std::uint64_t converted = 0, binary = 0, utf8 = 0, neither = 0, before = 0, folders = 0, links = 0, hard_links = 0;
    std::vector<std::string> bad, failed, collisions, specials, kept_names, not_converted;
    std::atomic<std::uint64_t> files_done{0}, bytes_done{0};
    std::uint64_t files_total = 0, bytes_total = 0;
    bool unreadable = false;
    platform::fs::handle report_fd = platform::fs::no_handle;
    std::string report_shown;
    // With --resume: the report's lines of the files already in NEW, which
    // are the report's first `earlier_end` bytes.
    std::unordered_map<std::string, earlier_file> earlier_lines;
    std::uint64_t earlier_end = 0;
    // With --resume: entries of NEW that OLD no longer has, removed.
    std::vector<std::string> removed;

    void fail(std::string what);
    void special(std::string_view old_rel);
    void bad_lines(std::string_view new_rel, std::uint64_t lines);
    // `lines`: the file's diagnostic lines, or for one that reads as
    // neither CP949 nor UTF-8, its units that are not CP949, or for UTF-8
    // with stray bytes, those bytes, the first at offset `first`.
    void file_done(done_kind k, std::string_view new_rel, std::uint64_t lines, std::uint64_t bytes,
                   std::uint64_t first = 0);
    void done_before(const std::string& new_rel, std::uint64_t bytes);
    // The name `new_rel` made a hard link to the copy of its file's first name.
    void linked(std::string_view new_rel, std::uint64_t bytes);
    // The file `new_rel` was not done before: what an earlier run reported of it goes.
    void redone(std::string_view new_rel);
    // The entry `new_rel` of NEW (a folder, with all it held, where
    // `folder`) was removed, as OLD no longer has it.
    void removed_entry(std::string_view new_rel, bool folder);
    // Report lines, whole, each "NEW-PATH<tab>LINE\n".
    void report(const std::string& lines);
    // A counted entry or a listed name, under the lock.
    void count(std::uint64_t tally::*counter);
    void list(std::vector<std::string> tally::*items, std::string item);
};

// The summary's lines, the lists sorted; `signal` is the one that stopped
// the run, or 0.
std::string summary(tally& t, std::string_view program, bool resume, int signal);

// The exit status of a run that no signal stopped.
int exit_status(const tally& t);

// Where the outcome of each file goes: the tally here, or the coordinator
// over a pipe from a worker on another host.
struct outcome_sink {
    // `lines` and `first` as tally::file_done takes them.
    virtual void file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes,
                           std::uint64_t first) = 0;
    virtual void done_before(const std::string& new_rel, std::uint64_t bytes) = 0;
    virtual void failed(const std::string& new_rel, const std::string& why) = 0;
    // Not a regular file (any more): left out, named by its path in OLD.
    virtual void special(const std::string& new_rel, const std::string& old_rel) = 0;
    // Diagnostic lines of one file, each already "FIELD<tab>LINE\n".
    virtual void report(const std::string& lines) = 0;
    // Where the settings leave a copy's times to the coordinator: the times
    // it is to get, told just before file_done. Nothing to do elsewhere.
    virtual void times_left(const std::string&, const struct timespec&, const struct timespec&) {}
    // --dry-run: a further name of a file with several, whole, linked to the
    // first name `to`. Only the sink of --dry-run gets it.
    virtual void dry_linked(const std::string&, const std::string&, std::uint64_t) {}

protected:
    ~outcome_sink() = default;
};

// The outcomes of this host's threads, into the tally.
struct local_sink final : outcome_sink {
    explicit local_sink(tally& t) : results(t) {}
    void file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes,
                   std::uint64_t first) override;
    void done_before(const std::string& new_rel, std::uint64_t bytes) override;
    void failed(const std::string& new_rel, const std::string& why) override;
    void special(const std::string& new_rel, const std::string& old_rel) override;
    void report(const std::string& lines) override;

    tally& results;
};

}  // namespace cp949::tree
