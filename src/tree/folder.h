// SPDX-License-Identifier: MIT
// Folders: a folder of OLD and its copy in NEW, open while files in them are
// still to be done. The last one to let go of a folder gives the copy its
// permissions, owner and times, after its contents.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace cp949::tree {

struct tally;

// Gives a finished folder's copy its attributes, at once, or (while GNU
// parallel still writes into the folders) once parallel has ended.
struct folder_finisher {
    tally& results;
    bool as_root = false;
    bool defer = false;
    // Folders finished while deferred, deepest first.
    std::vector<std::pair<std::string, struct stat>> deferred;

    // Sets the attributes of every deferred folder, relative to NEW's root.
    void finish_deferred(int new_root_fd);
};

// Owner (as root), permissions and times of `st` on the folder `fd`.
void set_attributes(int fd, const struct stat& st, const std::string& new_rel, tally& results, bool as_root);

struct folder {
    int old_fd = -1, new_fd = -1;
    struct stat st {};
    std::string old_rel, new_rel;
    folder_finisher* finisher = nullptr;  // sets the copy's attributes when done; none on a worker
    std::shared_ptr<folder> parent;

    folder() = default;
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;
    ~folder();
};

}  // namespace cp949::tree
