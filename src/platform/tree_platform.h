// SPDX-License-Identifier: MIT
// What the tree migrator asks of the system: folders open by handle, their
// entries and each entry's status, files opened in a folder for reading or
// written under a temporary name and then named, the metadata a copy keeps,
// links, the signals that stop a run, and a few facts about the process.
// Every call that fails returns (or leaves in errno) the errno value of the
// failure; nothing here names a file in a message: the tree says what failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cp949::platform::fs {

// An open folder or file: a descriptor, or on Windows a HANDLE.
#ifdef _WIN32
using handle = std::intptr_t;
#else
using handle = int;
#endif
inline constexpr handle no_handle = -1;

// A handle closed when it goes.
struct handle_owner {
    handle h = no_handle;
    handle_owner() = default;
    explicit handle_owner(handle x) : h(x) {}
    handle_owner(const handle_owner&) = delete;
    handle_owner& operator=(const handle_owner&) = delete;
    ~handle_owner();
};

// A file as the system knows it, whatever its names: device and inode (on
// Windows the volume's serial number and the file's index).
struct file_id {
    std::uint64_t dev = 0, ino = 0;
    bool operator==(const file_id&) const = default;
};

enum class entry_kind : unsigned char { other, folder, file, link };

// What the tree keeps of an entry's status.
struct entry_status {
    entry_kind kind = entry_kind::other;
    file_id id;
    std::uint64_t size = 0;
    std::uint64_t links = 1;  // its names (hard links)
    bool sparse = false;      // fewer blocks than its size needs
    // The permission bits (07777); on Windows the read-only and hidden
    // attributes (FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN).
    std::uint32_t mode = 0;
    std::uint32_t uid = 0, gid = 0;  // none on Windows
    struct timespec atime {
    }, mtime{};
};

// ---- Folders

// Opens the folder at `path`, following links. no_handle (errno set) on a failure.
handle open_folder(const std::string& path);
// Opens the folder `name` of `dir`, not through a link; ".." is its parent.
handle open_folder_at(handle dir, const std::string& name);
// Opens the folder `rel` below `root` (the root itself where `rel` is empty)
// without following a link in any part of the path, nor leaving `root`.
handle open_folder_beneath(handle root, const std::string& rel);
// A second handle to what `h` is open on.
handle duplicate(handle h);
// 0, or the errno value of the failure.
int close_handle(handle h);

// The names in the folder `dir` (but "." and ".."), read through a handle of
// its own, each given to `each` (which returns false to stop). 0, or the
// errno value: `read_some` says whether the folder could be read at all.
int list_folder(handle dir, const std::function<bool(std::string_view)>& each, bool& read_some);

// The status of `h`, and of the entry `name` of `dir` (a link itself, not
// its target): 0, or the errno value.
int status_of(handle h, entry_status& st);
int status_at(handle dir, const std::string& name, entry_status& st);
// The status of `path`, following links (`follow`) or not.
int status_of_path(const std::string& path, entry_status& st, bool follow);

// Counts the regular files below `root` and their bytes (down to 4096
// levels, giving up when `stopping` is set). True, the count given up,
// where `refused(id)` is true of a folder below.
bool count_files(handle root, std::uint64_t& files, std::uint64_t& bytes,
                 const std::function<bool(const file_id&)>& refused, const std::atomic<bool>& stopping);

// Makes the folder `name` in `dir`, writable by this process alone.
int make_folder_at(handle dir, const std::string& name);
// mkdir -p, without a shell; ENOTDIR where `path` is there but no folder.
int make_folders(const std::string& path);
// Whether the folder at `path` has no entry (false where it cannot be read).
bool folder_is_empty(const std::string& path);
// The folder at `path` (or the deepest one of its path that exists) and
// every folder above it, each reached through ".." from the one below.
std::vector<file_id> folders_up_from(std::string path);
// `path` made absolute, its links resolved: 0, or the errno value.
int real_path(const std::string& path, std::string& resolved);

// Removes the file or link `name` of `dir`: 0, or the errno value
// (EISDIR or EPERM for a folder, as unlink says).
int remove_file_at(handle dir, const std::string& name);
// Removes the empty folder `name` of `dir`.
int remove_folder_at(handle dir, const std::string& name);
// Removes the folder `name` of `dir`, a folder with all it holds, without
// recursion and without following a link, each folder made writable first.
// Each file about to be removed is first given to `before_file` (its folder
// and name). 0, or the errno value of the first failure.
int remove_tree_at(handle dir, const std::string& name,
                   const std::function<void(handle, const std::string&)>& before_file);

// ---- Metadata

// The owner and group of `st` on `h` (as root), its permission bits (on
// Windows its attributes), its times; `atime` null leaves the access time.
int set_owner(handle h, const entry_status& st);
int set_mode(handle h, std::uint32_t mode);
int set_times(handle h, const struct timespec* atime, const struct timespec& mtime);
// The same of the entry `name` of `dir`, a link itself rather than its target.
int set_owner_at(handle dir, const std::string& name, const entry_status& st);
int set_times_at(handle dir, const std::string& name, const struct timespec* atime, const struct timespec& mtime);
// Copies the extended attributes of `in` to `out` (access control lists
// among them); each one that cannot be read or set is told to `failed`
// (the attribute's name, empty where none could be read, and the errno
// value), and the copy goes on. Nothing where the system has none.
void copy_extended_attributes(handle in, handle out,
                              const std::function<void(const std::string& name, int error)>& failed);

// ---- Links

// Whether the system makes symbolic links where the tree has them.
bool symbolic_links_made();
// The target of the link `name` of `dir` (`size` its expected length).
int read_link_at(handle dir, const std::string& name, std::uint64_t size, std::string& target);
// Makes `name` in `dir` a symbolic link to `target`.
int make_link_at(const std::string& target, handle dir, const std::string& name);
// Makes `to` in `to_dir` another name of the file `from` of `from_dir`.
int hard_link_at(handle from_dir, const std::string& from, handle to_dir, const std::string& to);

// ---- Files

// Opens the file `name` of `dir` for reading, not through a link nor
// blocking on a FIFO (ELOOP or ENXIO where it is a link or a socket).
int open_file_at(handle dir, const std::string& name, handle& h);
// Reads from now on without the non-blocking of open_file_at.
void read_blocking(handle h);
// Reads up to `n` bytes, again where a signal interrupts: the bytes read,
// 0 at the end, -1 (errno set) on a failure. read_at reads at `at`.
std::ptrdiff_t read_some(handle h, void* buf, std::size_t n);
std::ptrdiff_t read_at(handle h, void* buf, std::size_t n, std::uint64_t at);
// Goes to `at` for the next read or write: 0, or the errno value.
int seek_to(handle h, std::uint64_t at);
// Writes all `n` bytes: false (errno set) on a failure.
bool write_whole(handle h, const void* buf, std::size_t n) noexcept;
// Empties the file `h` and writes from its start again.
int empty_file(handle h);
// Copies the file `in` (whose status is `st`) to `out` whole: ranges copied
// by the system where it can (a reflink), else read and written through
// `buf`; the holes of a sparse file left holes. EINTR once `stopping` is set.
int copy_contents(handle in, handle out, const entry_status& st, unsigned char* buf, std::size_t size,
                  const std::atomic<bool>& stopping);

// ---- Files written under another name first

// Whether a file made with no name can be given one (open_unnamed).
bool unnamed_files_linkable();
// A file with no name in `dir`, for writing; EOPNOTSUPP, EISDIR or EINVAL
// where the system or the file system has none.
int open_unnamed(handle dir, handle& h);
// Creates the file `name` of `dir` for writing, only where none is there.
int create_new_at(handle dir, const std::string& name, handle& h);
// Gives the unnamed file `h` the name `name` in `dir`; EEXIST where taken.
int name_unnamed(handle h, handle dir, const std::string& name);
// Renames `from` of `from_dir` to `to` of `to_dir`, never over an entry.
int rename_new_at(handle from_dir, const std::string& from, handle to_dir, const std::string& to);

// ---- Files by path, beside NEW

// Creates the file `path` for writing, never through a link: with
// `replace`, a regular file of that name is removed first. ELOOP for a
// link, EEXIST where another entry stands there.
int create_beside(const std::string& path, bool replace, handle& h);
// Opens the file `path` for reading, not through a link.
int open_for_reading(const std::string& path, handle& h);
// Opens (or creates) the file `path` to append to, not through a link.
int open_for_appending(const std::string& path, handle& h);
// Renames `from` over `to`.
int rename_over(const std::string& from, const std::string& to);
// Removes the file `path`.
int remove_file(const std::string& path);
// Whether the file `path` can be read.
int readable(const std::string& path);

// ---- The process

// Whether the program runs as the superuser (owners are then kept).
bool as_superuser();
// A write to a pipe no one reads fails instead of ending the process.
void ignore_broken_pipe();
// Lets the process have as many open files as it may.
void raise_open_file_limit();
// The standard descriptors as handles.
handle standard_output();
handle standard_error();
// Whether standard error is a terminal (on Windows, a console that takes
// the escape sequences of the progress line).
bool error_is_terminal();
// Writes `n` bytes to standard error, whatever becomes of them.
void write_error(const void* buf, std::size_t n) noexcept;
// Whether the system's names are Unicode (Windows): the tree keeps them as
// they are, and reads none as CP949.
bool names_are_unicode();

// ---- Stopping a run

// Made before any other thread: the signals that stop a run (SIGINT,
// SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and the console's close)
// come to a thread of their own, which gives each to `on_signal` (its
// number, SIGHUP as SIGTERM), so that no handler runs in the middle of a
// conversion; ended by end().
class stop_signals {
public:
    explicit stop_signals(std::function<void(int signal)> on_signal);
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;
    ~stop_signals();
    void end();

private:
    struct state;
    state* s_;
};

// The numbers of the signals told, for the exit status (128 + it).
inline constexpr int interrupt_signal = 2;
inline constexpr int terminate_signal = 15;

// Creates the file `path`, empty, unless something is there.
void create_marker(const std::string& path);
// Has the process `pid` end (SIGTERM).
void end_process(std::intptr_t pid);

}  // namespace cp949::platform::fs
