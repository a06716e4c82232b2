// SPDX-License-Identifier: MIT
// The files waiting for a thread: a bounded queue, so that the walk stays a
// little ahead of the threads and no list of the whole tree is held.
#pragma once

#include "tree/folder.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace cp949::tree {

// One file to copy: its folder (its attributes set after its last file),
// the folder's descriptors, and its name in OLD and in NEW.
struct file_job {
    std::shared_ptr<folder> dir;
    std::shared_ptr<folder_fds> fds;
    std::string old_name, new_name;
    // The first name met of a file with several (hard links): the others
    // are linked to its copy once it is whole. Its device and inode in OLD.
    bool first_of_links = false;
    // --dry-run: a further name of a file with several, shown linked to
    // this first name (its path in NEW) where its copy would be whole.
    std::string dry_link_to{};
    platform::fs::file_id id{};
};

// Every wait ends once the run stops (stop.stopping, with wake()).
class job_queue {
public:
    void push(file_job job);
    // The next job; false once the queue is closed and empty, or the run stops.
    bool pop(file_job& job);
    void close();
    // Wakes every waiter to see that the run stops.
    void wake();
    // What was not started, dropped (its folders let go).
    void drop();

private:
    static constexpr std::size_t capacity = 512;
    std::mutex m_;
    std::condition_variable not_empty_, not_full_;
    std::deque<file_job> jobs_;
    bool closed_ = false;
};

}  // namespace cp949::tree
