// SPDX-License-Identifier: MIT
// Where a file is written before it has its name: an unnamed file in its
// folder of NEW (O_TMPFILE) where the file system has them, else a file in
// a private folder of the run in NEW's root. Neither can meet a name of
// OLD, a run killed outright leaves no unnamed file behind, and a file gets
// its name by a link or rename that never replaces an entry.
#pragma once

#include "platform/tree_platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace cp949::tree {

// The names of the private folders: the prefix and six letters.
inline constexpr std::string_view private_folder_prefix = ".cp949-to-utf8-tree.run.";

class unlinked_copies;

class temp_files {
public:
    explicit temp_files(platform::fs::handle new_root_fd);
    temp_files(const temp_files&) = delete;
    temp_files& operator=(const temp_files&) = delete;
    // Removes the private folder, if one was made.
    ~temp_files();

    // A file to write, for the folder `dir_fd` of NEW: its handle (or
    // no_handle, errno set); `temp` is its name in the private folder, empty
    // for an unnamed one.
    platform::fs::handle open(platform::fs::handle dir_fd, std::string& temp);
    // Gives the file `fd` (from open) the name `name` in `dir_fd`; where
    // `replace`, an entry of that name (not a folder) is removed first.
    // 0, or the errno value of the failure.
    int name(platform::fs::handle fd, const std::string& temp, platform::fs::handle dir_fd, const std::string& name,
             bool replace);
    // Removes a file that will not get its name.
    void discard(const std::string& temp);

    // Resumed: where a file with other names loses one to a replacement.
    unlinked_copies* unlinked = nullptr;

private:
    platform::fs::handle private_folder();

    platform::fs::handle new_root_fd_;
    bool links_unnamed_;  // an unnamed file can be linked (as root, or through /proc)
    std::mutex m_;
    platform::fs::handle folder_fd_ = platform::fs::no_handle;
    std::string folder_name_;
    std::atomic<std::uint64_t> counter_{0};
};

// With --resume: removes the private folders that earlier runs killed
// outright left in NEW's root (unless OLD has an entry of that name).
void remove_private_folders(platform::fs::handle old_root_fd, platform::fs::handle new_root_fd);

}  // namespace cp949::tree
