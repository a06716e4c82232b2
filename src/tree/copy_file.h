// SPDX-License-Identifier: MIT
// One file: opened without following a link or blocking on a FIFO, checked
// to be a regular file, classified, copied or converted under a temporary
// name in its NEW folder, given its permissions and times, then renamed.
#pragma once

#include "driver/convert.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

namespace cp949::tree {

struct file_job;
class unlinked_copies;
class temp_files;
class link_groups;
class job_queue;
struct outcome_sink;

// What every thread copying files shares for the run.
struct copy_settings {
    bool all = false;     // convert binary and UTF-8 files too
    bool bom = false;     // a converted file begins with EF BB BF, unless it is empty
    bool resume = false;  // a finished copy stays; a rename may replace
    bool as_root = false;
    std::string old_root;                 // OLD, as the diagnostics name it
    temp_files* temps = nullptr;          // where files are written before they have their names
    link_groups* links = nullptr;         // files with several names; none with --hosts
    unlinked_copies* unlinked = nullptr;  // resumed: files of NEW that lost a name removed
    // What becomes of a bad unit, and the form of the lines (never named:
    // the report's field names the file). With stop, a file with a bad
    // unit is not written: listed, its first unit's line in the report.
    error_policy policy;
    // --dry-run: each file read and classified (converted into nothing, its
    // lines counted), its outcome told; nothing written.
    bool dry = false;
    // A worker of --hosts: a copy gets its name with a modification time
    // that marks it unfinished, and its times are told (times_left) for the
    // coordinator to set once the file's report lines are in the report.
    bool times_by_coordinator = false;
};

// A thread to write a large file behind on; where none can be had, the
// converter converts in turn.
struct writer_thread {
    std::thread thread;

    static bool start(void* self, void (*work)(void*), void* arg) noexcept;
    static void join(void* self) noexcept;
    thread_maker maker() { return {start, join, this}; }
};

// What one thread keeps: a converter (a few MiB), a thread of its own to
// write behind on, and a block for the first bytes of each file.
struct worker_state {
    converter conv;
    writer_thread writer;
    static constexpr std::size_t block = 1 << 18;
    unsigned char buf[block];
    unsigned char rest[1 << 16];  // the rest of a large file, scanned
};

// The modification time a worker of --hosts names a copy with until the
// coordinator sets its own (`mtime`, OLD's): days apart from it, so that no
// file system's rounding makes the two equal and --resume redoes the copy.
struct timespec unfinished_mark(const struct timespec& mtime);

// Copies or converts the file of `job`; its outcome goes to `sink`.
void copy_file(worker_state& w, const file_job& job, outcome_sink& sink, copy_settings& settings);

// A thread's loop: the jobs of `queue`, one by one, until it is closed and empty.
void copy_files(job_queue& queue, outcome_sink& sink, copy_settings& settings);

}  // namespace cp949::tree
