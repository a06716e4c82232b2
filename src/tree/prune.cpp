// SPDX-License-Identifier: MIT
#include "tree/prune.h"

#include "tree/copy_file.h"

#include <cerrno>

namespace cp949::tree {

namespace fs = platform::fs;

void unlinked_copies::add(std::uint64_t dev, std::uint64_t ino)
{
    std::lock_guard lock(m_);
    files_.emplace(dev, ino);
}

bool unlinked_copies::has(std::uint64_t dev, std::uint64_t ino) const
{
    std::lock_guard lock(m_);
    return files_.contains({dev, ino});
}

namespace {

// A file with other names is noted before its name goes, so that a thread
// that then finds it with one name left knows it; and its modification time
// is made another, so that a worker of --hosts (a process of its own, on
// any host) or a later --resume finds no finished copy under its other
// names either.
void note_if_linked(fs::handle dir_fd, const std::string& name, unlinked_copies* unlinked)
{
    fs::entry_status st;
    if (fs::status_at(dir_fd, name, st) != 0 || st.kind != fs::entry_kind::file || st.links < 2)
        return;
    if (unlinked != nullptr)
        unlinked->add(st.id.dev, st.id.ino);
    fs::set_times_at(dir_fd, name, nullptr, unfinished_mark(st.mtime));
}

}  // namespace

int unlink_noting(fs::handle dir_fd, const std::string& name, unlinked_copies* unlinked)
{
    note_if_linked(dir_fd, name, unlinked);
    if (const int error = fs::remove_file_at(dir_fd, name); error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int remove_entry(fs::handle dir_fd, const std::string& name, unlinked_copies* unlinked)
{
    if (unlink_noting(dir_fd, name, unlinked) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    return fs::remove_tree_at(dir_fd, name,
                              [&](fs::handle in, const std::string& n) { note_if_linked(in, n, unlinked); });
}

}  // namespace cp949::tree
