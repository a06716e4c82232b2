// SPDX-License-Identifier: MIT
#include "tree/walk.h"

#include "platform/posix_io.h"
#include "tree/escape.h"
#include "tree/stop.h"
#include "tree/tally.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace cp949::tree {

void walker::copy_link(const folder& dir, const std::string& old_name, const std::string& new_name,
                       const struct stat& st)
{
    const std::string old_rel = join(dir.old_rel, old_name), new_rel = join(dir.new_rel, new_name);
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    for (;;) {
        const ssize_t k = readlinkat(dir.old_fd, old_name.c_str(), target.data(), target.size());
        if (k < 0)
            return results_.fail(shown(old_rel) + ": link not read" + because(errno));
        if (static_cast<std::size_t>(k) < target.size()) {
            target.resize(static_cast<std::size_t>(k));
            break;
        }
        target.resize(target.size() * 2);
    }
    bool foreign = false;
    const std::string to = names_.convert_target(target, foreign);
    if (foreign)
        results_.list(&tally::kept_names, shown(old_rel) + " -> " + shown(target));
    if (symlinkat(to.c_str(), dir.new_fd, new_name.c_str()) != 0) {
        int error = errno;
        if (error == EEXIST && s_.resume) {
            // Made by the interrupted run, or something else: made again.
            if (unlinkat(dir.new_fd, new_name.c_str(), 0) == 0 &&
                symlinkat(to.c_str(), dir.new_fd, new_name.c_str()) == 0)
                error = 0;
            else
                error = errno;
        }
        if (error != 0)
            return results_.fail(shown(new_rel) + ": link not made" + because(error));
    }
    if (s_.as_root && fchownat(dir.new_fd, new_name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        results_.fail(shown(new_rel) + ": owner not set" + because(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(dir.new_fd, new_name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        results_.fail(shown(new_rel) + ": times not set" + because(errno));
    results_.count(&tally::links);
}

// A folder's copy, made (or, resumed, found), open, and writable by this
// run until its attributes are set.
std::shared_ptr<folder> walker::make_folder(const std::shared_ptr<folder>& parent, const std::string& old_name,
                                            const std::string& new_name, const struct stat& st)
{
    auto f = std::make_shared<folder>();
    f->st = st;
    f->old_rel = join(parent->old_rel, old_name);
    f->new_rel = join(parent->new_rel, new_name);
    f->parent = parent;
    f->finisher = &finisher_;
    if (mkdirat(parent->new_fd, new_name.c_str(), 0700) != 0 && !(errno == EEXIST && s_.resume)) {
        results_.fail(shown(f->new_rel) + "/: folder not made, its contents left out" + because(errno));
        return nullptr;
    }
    f->new_fd = openat(parent->new_fd, new_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f->new_fd < 0) {
        results_.fail(shown(f->new_rel) + "/: folder not opened, its contents left out" + because(errno));
        return nullptr;
    }
    if (s_.resume)
        fchmod(f->new_fd, 0700);
    f->old_fd = openat(parent->old_fd, old_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f->old_fd < 0) {
        results_.fail(shown(f->old_rel) + "/: folder of OLD not read" + because(errno));
        results_.unreadable = true;
        return f;  // the copy stays, empty, with its attributes
    }
    results_.count(&tally::folders);
    return f;
}

// The names of a folder of OLD; false (told) where it cannot be read at all.
bool walker::read_entries(const folder& dir, std::vector<entry>& entries)
{
    const int fd = dup(dir.old_fd);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        results_.fail(shown(dir.old_rel) + "/: folder of OLD not read" + because(errno));
        results_.unreadable = true;
        return false;
    }
    rewinddir(d);  // a duplicate shares the offset of the descriptor
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                results_.fail(shown(dir.old_rel) + "/: folder of OLD not read to its end" + because(errno));
                results_.unreadable = true;
            }
            break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), {}, false});
    }
    closedir(d);
    return true;
}

// Converted names; where two would be one, the one whose name does not
// change keeps it (else the first in byte order).
void walker::convert_names(const folder& dir, std::vector<entry>& entries)
{
    for (entry& e : entries) {
        bool foreign = false;
        e.new_name = names_.convert(e.old_name, foreign);
        e.changed = e.new_name != e.old_name;
        if (foreign)
            results_.list(&tally::kept_names, shown(join(dir.old_rel, e.old_name)));
    }
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        return a.new_name != b.new_name ? a.new_name < b.new_name
            : a.changed != b.changed    ? !a.changed
                                        : a.old_name < b.old_name;
    });
}

// Entry `i` would take the name of the one before it: listed, left out.
void walker::collision(const folder& dir, const std::vector<entry>& entries, std::size_t i)
{
    const entry& e = entries[i];
    std::size_t first = i - 1;
    while (first > 0 && entries[first - 1].new_name == e.new_name)
        --first;
    results_.list(&tally::collisions,
                  shown(join(dir.old_rel, e.old_name)) + " and " + shown(join(dir.old_rel, entries[first].old_name)) +
                      " would both be " + shown(join(dir.new_rel, e.new_name)));
}

void walker::walk(const std::shared_ptr<folder>& dir)
{
    std::vector<entry> entries;
    if (!read_entries(*dir, entries))
        return;
    convert_names(*dir, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stop.stopping.load())
            return;
        const entry& e = entries[i];
        if (i > 0 && e.new_name == entries[i - 1].new_name) {
            collision(*dir, entries, i);
            continue;
        }
        struct stat st;
        if (fstatat(dir->old_fd, e.old_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            results_.fail(shown(join(dir->old_rel, e.old_name)) + ": not read" + because(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (auto child = make_folder(dir, e.old_name, e.new_name, st); child && child->old_fd >= 0)
                walk(child);
        } else if (S_ISLNK(st.st_mode)) {
            copy_link(*dir, e.old_name, e.new_name, st);
        } else if (S_ISREG(st.st_mode)) {
            files_.send(file_job{dir, e.old_name, e.new_name});
        } else {
            results_.special(join(dir->old_rel, e.old_name));
        }
    }
}

void count_tree(int dir_fd, unsigned depth, tally& results)
{
    const int fd = dup(dir_fd);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || stop.requested())
            continue;
        if (e->d_type == DT_DIR && depth < 4096) {
            platform::fd_owner child(openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd >= 0)
                count_tree(child.fd, depth + 1, results);
        } else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                ++results.files_total;
                results.bytes_total += static_cast<std::uint64_t>(st.st_size);
            } else if (S_ISDIR(st.st_mode) && depth < 4096) {
                platform::fd_owner child(openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (child.fd >= 0)
                    count_tree(child.fd, depth + 1, results);
            }
        }
    }
    closedir(d);
}

}  // namespace cp949::tree
