// SPDX-License-Identifier: MIT
#include "tree/temp_files.h"

#include "tree/folder.h"
#include "tree/prune.h"

#include <cerrno>
#include <random>
#include <vector>

namespace cp949::tree {

namespace fs = platform::fs;

namespace {

// Removes the folder `name` of `dir_fd` and the files in it.
void remove_folder(fs::handle dir_fd, const std::string& name)
{
    // Files are removed by name relative to the opened folder, and only when it opened and its
    // names were read; the folder itself is then removed by name from `dir_fd` either way, after
    // its handle is closed.
    const fs::handle fd = fs::open_folder_at(dir_fd, name);
    std::vector<std::string> names;
    if (fd != fs::no_handle &&
        names_in(
            fd, [](std::string_view) { return true; }, names))
        for (const std::string& n : names)
            fs::remove_file_at(fd, n);
    if (fd != fs::no_handle)
        fs::close_handle(fd);
    fs::remove_folder_at(dir_fd, name);
}

}  // namespace

// `links_unnamed_` is fixed here once: open() tries an unnamed file only when the platform reports
// that such a file can later be given a name.
temp_files::temp_files(fs::handle new_root_fd) : new_root_fd_(new_root_fd), links_unnamed_(fs::unnamed_files_linkable())
{
}

temp_files::~temp_files()
{
    // No private folder was made, because every file was unnamed or private_folder() failed, so
    // there is nothing to remove.
    if (folder_fd_ == fs::no_handle)
        return;
    fs::close_handle(folder_fd_);
    remove_folder(new_root_fd_, folder_name_);
}

fs::handle temp_files::private_folder()
{
    // The lock makes sure that only one folder is made when several copying threads call open() at
    // once; every later call returns the same handle.
    std::lock_guard lock(m_);
    if (folder_fd_ != fs::no_handle)
        return folder_fd_;
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    // A name already taken (EEXIST) draws another, and any other error ends the call with errno
    // set. `sizeof letters` is 63 with the closing NUL, so `% 62` picks only the letters.
    for (int tries = 0; tries < 100; ++tries) {
        std::string name(private_folder_prefix);
        for (int i = 0; i < 6; ++i)
            name.push_back(letters[pick() % (sizeof letters - 1)]);
        if (const int error = fs::make_folder_at(new_root_fd_, name); error != 0) {
            if (error == EEXIST)
                continue;
            errno = error;
            return fs::no_handle;
        }
        // Making the folder and opening it are two steps. If opening fails, the folder just made
        // is removed, and errno is saved around that removal so the caller still sees why the open
        // failed.
        folder_fd_ = fs::open_folder_at(new_root_fd_, name);
        if (folder_fd_ == fs::no_handle) {
            const int error = errno;
            fs::remove_folder_at(new_root_fd_, name);
            errno = error;
            return fs::no_handle;
        }
        // `folder_name_` is set only on success; the destructor needs it to remove the folder by
        // name.
        folder_name_ = std::move(name);
        return folder_fd_;
    }
    // After 100 names that were all taken, the failure is reported as EEXIST.
    errno = EEXIST;
    return fs::no_handle;
}

fs::handle temp_files::open(fs::handle dir_fd, std::string& temp)
{
    // Cleared first so that an empty `temp` marks an unnamed file; name() and discard() tell the
    // two kinds apart by it.
    temp.clear();
    fs::handle fd = fs::no_handle;
    if (links_unnamed_) {
        const int error = fs::open_unnamed(dir_fd, fd);
        // Without unnamed files in the kernel or the file system: the private folder.
        if (error == 0)
            return fd;
        // These three errors make open() fall back to the private folder; any other error is
        // returned to the caller.
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
            errno = error;
            return fs::no_handle;
        }
    }
    const fs::handle folder = private_folder();
    if (folder == fs::no_handle)
        return fs::no_handle;
    for (;;) {
        // The atomic counter gives each call its own decimal name (0, 1, 2, ...) across all
        // threads. A name already present (EEXIST) simply takes the next number.
        temp = std::to_string(counter_.fetch_add(1, std::memory_order_relaxed));
        const int error = fs::create_new_at(folder, temp, fd);
        if (error == 0)
            return fd;
        if (error != EEXIST) {
            errno = error;
            return fs::no_handle;
        }
    }
}

int temp_files::name(fs::handle fd, const std::string& temp, fs::handle dir_fd, const std::string& name, bool replace)
{
    // `again` starts as `replace`, so there is at most one removal and one retry: on EEXIST the
    // entry is removed through unlink_noting, with `unlinked`, and the naming is tried once more.
    // A second EEXIST is returned to the caller.
    for (bool again = replace;;) {
        const int error =
            temp.empty() ? fs::name_unnamed(fd, dir_fd, name) : fs::rename_new_at(folder_fd_, temp, dir_fd, name);
        if (error == 0)
            return 0;
        // Resumed: what an earlier run left under the name, or a copy of an
        // earlier state of the file, goes first (a folder stays).
        if (error != EEXIST || !again)
            return error;
        again = false;
        if (unlink_noting(dir_fd, name, unlinked) != 0)
            return errno;
    }
}

void temp_files::discard(const std::string& temp)
{
    // An empty `temp` is an unnamed file, which has no entry here to remove.
    if (!temp.empty())
        fs::remove_file_at(folder_fd_, temp);
}

void remove_private_folders(fs::handle old_root_fd, fs::handle new_root_fd)
{
    // Only names in NEW's root that begin with the private prefix are candidates.
    std::vector<std::string> left;
    names_in(
        new_root_fd, [](std::string_view name) { return name.starts_with(private_folder_prefix); }, left);
    for (const std::string& name : left) {
        fs::entry_status st;
        // A candidate is removed only when OLD reports ENOENT for that name. Any other result,
        // success or another error, leaves it, since it may be a real entry copied from OLD.
        if (fs::status_at(old_root_fd, name, st) == ENOENT)
            remove_folder(new_root_fd, name);
    }
}

}  // namespace cp949::tree
