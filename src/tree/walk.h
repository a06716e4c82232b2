// SPDX-License-Identifier: MIT
// The walk: OLD folder by folder, parents first. Folders and links are made
// here; files go to the threads (or to GNU parallel).
#pragma once

#include "tree/folder.h"
#include "tree/job_queue.h"
#include "tree/names.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cp949::tree {

struct tally;
class link_groups;
class unlinked_copies;

// Where the walk sends the files it finds.
struct job_sink {
    virtual void send(file_job job) = 0;

protected:
    ~job_sink() = default;
};

// To this host's threads.
struct queue_sink final : job_sink {
    explicit queue_sink(job_queue& q) : queue(q) {}
    void send(file_job job) override { queue.push(std::move(job)); }
    job_queue& queue;
};

class dry_lines;

struct walk_settings {
    bool keep_names = false;
    bool resume = false;  // folders and links of an earlier run are taken or made again
    bool as_root = false;
    dry_lines* dry = nullptr;             // --dry-run: nothing made, a line each here
    link_groups* links = nullptr;         // files with several names, linked; none with --hosts
    bool dry_links = false;               // --dry-run: hard links shown as a run here keeps them
    unlinked_copies* unlinked = nullptr;  // resumed: files of NEW that lost a name removed
};

class walker {
public:
    walker(const walk_settings& s, tally& results, folder_finisher& finisher, job_sink& files)
        : s_(s), results_(results), finisher_(finisher), files_(files), names_(s.keep_names)
    {
    }

    // Copies the folders and links below `root` and sends its files. The
    // walk keeps a stack of its own, not the program's: no depth is too
    // much. Only the folders near its bottom stay open; those above are
    // opened again through ".." on the way back, and checked to be the same.
    void walk(std::shared_ptr<folder> root);

    // How many folders of the path down keep their descriptors open.
    static constexpr std::size_t open_levels = 32;

private:
    struct entry {
        std::string old_name, new_name;
        bool changed = false;
    };
    // A folder on the way down, and the entry of it to visit next.
    struct level {
        std::shared_ptr<folder> dir;
        std::vector<entry> entries;
        std::size_t next = 0;
    };

    void enter(std::vector<level>& path, std::shared_ptr<folder> dir);
    void leave(std::vector<level>& path);
    std::shared_ptr<folder> visit(const std::shared_ptr<folder>& dir, const std::vector<entry>& entries, std::size_t i);
    bool read_entries(const folder& dir, std::vector<entry>& entries);
    void remove_earlier_temp_files(const folder& dir, const std::vector<entry>& entries);
    void remove_from_new(const folder& dir, const std::string& new_name, bool is_folder);
    void remove_stale_entries(const folder& dir, const std::vector<entry>& entries);
    void remove_other_kind(const folder& dir, const std::string& new_name, const platform::fs::entry_status& st);
    void convert_names(const folder& dir, std::vector<entry>& entries);
    void collision(const folder& dir, const std::vector<entry>& entries, std::size_t i);
    void send_file(const std::shared_ptr<folder>& dir, const entry& e, const platform::fs::entry_status& st);
    std::string dry_first_name(const std::string& new_rel, const platform::fs::entry_status& st);
    void copy_link(const folder& dir, const std::string& old_name, const std::string& new_name,
                   const platform::fs::entry_status& st);
    std::shared_ptr<folder> make_folder(const std::shared_ptr<folder>& parent, const std::string& old_name,
                                        const std::string& new_name, const platform::fs::entry_status& st);

    const walk_settings& s_;
    tally& results_;
    folder_finisher& finisher_;
    job_sink& files_;
    name_converter names_;
    // --dry-run: the first name met of each file with several, in NEW.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> dry_firsts_;
    platform::fs::file_id new_root_id_;
};

// Counts the regular files of OLD and their bytes into `results`, for the
// progress line and the count of an interrupted run (down to 4096 levels).
// True, the count given up, where `refused(id)` is true of a folder below.
bool count_tree(platform::fs::handle root_fd, tally& results,
                const std::function<bool(const platform::fs::file_id&)>& refused);

}  // namespace cp949::tree
