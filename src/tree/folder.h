// SPDX-License-Identifier: MIT
// Folders: a folder of OLD and its copy in NEW, open while files in them are
// still to be done. The last one to let go of a folder gives the copy its
// permissions, owner and times, after its contents.
#pragma once

#include "platform/tree_platform.h"

#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace cp949::tree {

struct tally;

// Gives a finished folder's copy its attributes, at once, or (while GNU
// parallel still writes into the folders) once parallel has ended.
struct folder_finisher {
    tally& results;
    bool as_root = false;
    bool defer = false;
    // Folders finished while deferred, deepest first.
    std::vector<std::pair<std::string, platform::fs::entry_status>> deferred;

    // Sets the attributes of every deferred folder, relative to NEW's root.
    void finish_deferred(platform::fs::handle new_root_fd);
};

// Owner (as root), permissions and times of `st` on the folder `fd`.
void set_attributes(platform::fs::handle fd, const platform::fs::entry_status& st, const std::string& new_rel,
                    tally& results, bool as_root);

// A folder of OLD and its copy in NEW, open; closed when the walk, far
// below, lets go of it and no file of it is in flight.
struct folder_fds {
    platform::fs::handle old_fd = platform::fs::no_handle, new_fd = platform::fs::no_handle;

    folder_fds() = default;
    folder_fds(const folder_fds&) = delete;
    folder_fds& operator=(const folder_fds&) = delete;
    ~folder_fds();
};

struct folder {
    std::shared_ptr<folder_fds> fds;  // none while the walk is far below it
    platform::fs::entry_status st;    // of the folder of OLD
    platform::fs::file_id new_id;     // and the identity of its copy
    std::string old_rel, new_rel;
    folder_finisher* finisher = nullptr;  // sets the copy's attributes when done; none on a worker

    folder() = default;
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;
    ~folder();

    // Opens `fds` again through "..", from those of a folder just below,
    // if they are still this folder and its copy (false: moved meanwhile).
    bool reopen_from_below(const folder_fds& below);
};

// Opens the folder `rel` below `root` (the root itself where `rel` is
// empty) without following a link in any part of the path, nor leaving
// `root`. no_handle (errno set) on a failure.
using platform::fs::open_folder_beneath;

// The names in the folder `fd` (but "." and "..") for which `keep` is
// true, read through a descriptor of its own; false where it cannot be read.
bool names_in(platform::fs::handle fd, const std::function<bool(std::string_view)>& keep,
              std::vector<std::string>& names);

// The roots, as a folder (their descriptors duplicated).
std::shared_ptr<folder> root_folder(platform::fs::handle old_fd, platform::fs::handle new_fd,
                                    folder_finisher* finisher);

}  // namespace cp949::tree
