// SPDX-License-Identifier: MIT
// Many hosts, the coordinator's side: GNU parallel sends batches of files,
// one ssh login each, to this program on each host in worker mode, and the
// workers' records come back through parallel's output.
#pragma once

#include "tree/hosts_protocol.h"

#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace cp949::tree {

struct folder;
class walker;
struct options;
struct roots;
struct stop_targets;
struct tally;
struct folder_finisher;
struct walk_settings;

// The files sent to the hosts and not yet done, by their path in NEW: a
// file leaves only on a record that says what became of it, so that every
// file that GNU parallel, ssh or a worker dropped is listed by name.
class pending_files {
public:
    void add(const std::string& new_rel);
    void done(const std::string& new_rel);
    // Each file left, as a failure.
    void list(tally& results);

private:
    std::mutex m_;
    std::unordered_set<std::string> files_;
};

// The workers' records, through GNU parallel, into the tally. A file's
// report lines are held until the record that says what became of it: a
// copy made is finished (given the times its worker told, which mark it
// done for --resume) only once its lines are in the report, so that a file
// whose records were lost on the way is listed, and redone by --resume,
// never counted done with its lines missing. One thread reads.
class record_reader {
public:
    record_reader(tally& results, pending_files& pending, int new_root_fd)
        : results_(results), pending_(pending), new_root_fd_(new_root_fd)
    {
    }
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;
    ~record_reader();

    void take(const record& r);
    // Takes the records of `fd` to its end.
    void read_all(int fd);

    // The hosts that run another version, as the summary names them.
    std::vector<std::string> wrong_hosts;

private:
    void report_lines(const std::string& path);
    // Gives the copy `path` its times; a copy that cannot have them goes
    // and is listed.
    bool finish_copy(const std::string& path);

    tally& results_;
    pending_files& pending_;
    int new_root_fd_;
    std::unordered_map<std::string, std::string> lines_of_;
    std::unordered_map<std::string, std::array<struct timespec, 2>> times_of_;
    std::string folder_rel_;  // the folder of NEW last opened, and its descriptor
    int folder_fd_ = -1;
};

// Walks OLD from `root`, its files sent to GNU parallel, and gathers what
// the hosts did into `results`. The folders' attributes are set once
// parallel has ended.
void run_on_hosts(const options& opt, const roots& r, std::shared_ptr<folder> root, const walk_settings& ws,
                  folder_finisher& finisher, tally& results, stop_targets& targets, int new_root_fd);

}  // namespace cp949::tree
