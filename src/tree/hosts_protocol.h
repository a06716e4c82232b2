// SPDX-License-Identifier: MIT
// What the coordinator and the workers of --hosts say to each other through
// GNU parallel, a line a record, every path a field as append_field writes
// it (so a name with a tab or a newline stays one field):
//
//   the worker's input, a line a file:  OLD-PATH <tab> NEW-PATH
//   its output:  V <tab> version <tab> host        first
//                F <tab> c|b|u|n <tab> lines <tab> bytes <tab> NEW-PATH
//                                                  (n: lines are the units not CP949)
//                F <tab> s <tab> strays <tab> bytes <tab> first <tab> NEW-PATH
//                                                  UTF-8 but for its stray bytes
//                B <tab> bytes <tab> NEW-PATH      done before (--resume)
//                X <tab> NEW-PATH <tab> why        failed
//                S <tab> NEW-PATH <tab> OLD-PATH   not a regular file
//                D <tab> NEW-PATH <tab> line       a diagnostic, as it came
//                T <tab> a-s <tab> a-ns <tab> m-s <tab> m-ns <tab> NEW-PATH
//                                                  the times the copy is to get
//                                                  (just before its F)
#pragma once

#include "driver/convert.h"
#include "tree/tally.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace cp949::tree {

// The option that starts this program as a worker.
inline constexpr std::string_view worker_flag = "--tree-worker";

// The worker's settings, one argument: "-" then a for --all, r for
// --resume, R or S for --on-error=replace or stop, J for JSON lines, B for
// --bom, and with replace ":" and the replacement in hexadecimal digits.
std::string worker_flags(bool all, bool resume, const error_policy& policy, bool bom = false);
// Reads them back; the replacement's bytes go to `replacement`, which the
// policy then points into. False for flags that are malformed.
bool read_worker_flags(std::string_view flags, bool& all, bool& resume, error_policy& policy, std::string& replacement,
                       bool& bom);

// The worker's input.
std::string job_record(std::string_view old_rel, std::string_view new_rel);
bool read_job_record(std::string_view line, std::string& old_rel, std::string& new_rel);

// The worker's output, each record whole with its newline.
std::string version_record(std::string_view version, std::string_view host);
// `first`: of utf8_strays alone, the offset of the first stray byte.
std::string file_record(done_kind k, std::uint64_t lines, std::uint64_t bytes, std::string_view new_rel,
                        std::uint64_t first = 0);
std::string before_record(std::uint64_t bytes, std::string_view new_rel);
std::string failed_record(std::string_view new_rel, std::string_view why);
std::string special_record(std::string_view new_rel, std::string_view old_rel);
// `lines`: whole diagnostic lines, each "FIELD<tab>LINE\n".
std::string diagnostic_records(std::string_view lines);
std::string times_record(std::string_view new_rel, const struct timespec& atime, const struct timespec& mtime);

// One record of a worker's output, read back.
struct record {
    enum class kind : char {
        version = 'V',
        file = 'F',
        before = 'B',
        failed = 'X',
        special = 'S',
        diagnostic = 'D',
        times = 'T',
    } what = kind::version;
    done_kind done = done_kind::converted;  // F
    std::uint64_t lines = 0, bytes = 0;     // F; bytes of B
    std::uint64_t first = 0;                // F of utf8_strays
    std::string path;                       // NEW-PATH, or the host of V
    std::string old_path;                   // OLD-PATH of S
    std::string text;                       // the version of V, why of X, the line of D (with no newline)
    struct timespec atime {
    }, mtime{};  // T
};

// Reads one line (without its newline); false for a line that is no record.
bool read_record(std::string_view line, record& r);

// Cuts a stream into lines, whatever the pieces it comes in.
class line_splitter {
public:
    template <class Each>
    void feed(const char* p, std::size_t n, Each each)
    {
        pending_.append(p, n);
        std::size_t at = 0;
        for (std::size_t end; (end = pending_.find('\n', at)) != std::string::npos; at = end + 1)
            each(std::string_view(pending_).substr(at, end - at));
        pending_.erase(0, at);
    }
    // Bytes after the last newline: a record cut short.
    const std::string& rest() const { return pending_; }

private:
    std::string pending_;
};

}  // namespace cp949::tree
