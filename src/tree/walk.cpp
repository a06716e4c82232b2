// SPDX-License-Identifier: MIT
#include "tree/walk.h"

#include "tree/dry_run.h"
#include "tree/escape.h"
#include "tree/hard_links.h"
#include "tree/prune.h"
#include "tree/stop.h"
#include "tree/tally.h"
#include "tree/temp_files.h"

#include <algorithm>
#include <cerrno>

namespace cp949::tree {

namespace fs = platform::fs;

void walker::copy_link(const folder& dir, const std::string& old_name, const std::string& new_name,
                       const fs::entry_status& st)
{
    const std::string old_rel = join(dir.old_rel, old_name), new_rel = join(dir.new_rel, new_name);
    const folder_fds& fd = *dir.fds;
    std::string target;
    if (const int error = fs::read_link_at(fd.old_fd, old_name, st.size, target); error != 0)
        return results_.fail(shown(old_rel) + ": link not read" + because(error));
    bool foreign = false;
    const std::string to = names_.convert_target(target, foreign);
    if (foreign)
        results_.list(&tally::kept_names, shown(old_rel) + " -> " + shown(target));
    if (s_.dry != nullptr) {
        s_.dry->add(new_rel, "link " + shown(new_rel) + " -> " + shown(to));
        return results_.count(&tally::links);
    }
    if (int error = fs::make_link_at(to, fd.new_fd, new_name); error != 0) {
        if (error == EEXIST && s_.resume) {
            // Made by the interrupted run, or something else: made again.
            error = fs::remove_file_at(fd.new_fd, new_name);
            if (error == 0)
                error = fs::make_link_at(to, fd.new_fd, new_name);
        }
        if (error != 0)
            return results_.fail(shown(new_rel) + ": link not made" + because(error));
    }
    if (s_.as_root)
        if (const int error = fs::set_owner_at(fd.new_fd, new_name, st); error != 0)
            results_.fail(shown(new_rel) + ": owner not set" + because(error));
    if (const int error = fs::set_times_at(fd.new_fd, new_name, &st.atime, st.mtime); error != 0)
        results_.fail(shown(new_rel) + ": times not set" + because(error));
    results_.count(&tally::links);
}

// A folder's copy, made (or, resumed, found), open, and writable by this
// run until its attributes are set.
std::shared_ptr<folder> walker::make_folder(const std::shared_ptr<folder>& parent, const std::string& old_name,
                                            const std::string& new_name, const fs::entry_status& st)
{
    const folder_fds& above = *parent->fds;
    if (st.id == new_root_id_) {
        // NEW itself, seen in OLD through a mount deeper than the count looks.
        results_.fail(shown(join(parent->old_rel, old_name)) + "/: is NEW, left out");
        return nullptr;
    }
    auto f = std::make_shared<folder>();
    f->st = st;
    f->old_rel = join(parent->old_rel, old_name);
    f->new_rel = join(parent->new_rel, new_name);
    f->finisher = &finisher_;
    f->fds = std::make_shared<folder_fds>();
    if (s_.dry != nullptr) {
        // Nothing made: the folder of OLD alone is opened, to be walked.
        s_.dry->add(f->new_rel, "folder " + shown(f->new_rel) + "/");
        f->fds->old_fd = fs::open_folder_at(above.old_fd, old_name);
        if (f->fds->old_fd == fs::no_handle) {
            results_.fail(shown(f->old_rel) + "/: folder of OLD not read" + because(errno));
            results_.unreadable = true;
            return nullptr;
        }
        results_.count(&tally::folders);
        return f;
    }
    if (const int error = fs::make_folder_at(above.new_fd, new_name); error != 0 && !(error == EEXIST && s_.resume)) {
        results_.fail(shown(f->new_rel) + "/: folder not made, its contents left out" + because(error));
        return nullptr;
    }
    f->fds->new_fd = fs::open_folder_at(above.new_fd, new_name);
    fs::entry_status ns;
    int error = f->fds->new_fd == fs::no_handle ? errno : fs::status_of(f->fds->new_fd, ns);
    if (error != 0) {
        results_.fail(shown(f->new_rel) + "/: folder not opened, its contents left out" + because(error));
        return nullptr;
    }
    f->new_id = ns.id;
    if (s_.resume)
        fs::set_mode(f->fds->new_fd, 0700);
    f->fds->old_fd = fs::open_folder_at(above.old_fd, old_name);
    if (f->fds->old_fd == fs::no_handle) {
        results_.fail(shown(f->old_rel) + "/: folder of OLD not read" + because(errno));
        results_.unreadable = true;
        return nullptr;  // the copy stays, empty, with its attributes
    }
    results_.count(&tally::folders);
    return f;
}

// The names of a folder of OLD; false (told) where it cannot be read at all.
bool walker::read_entries(const folder& dir, std::vector<entry>& entries)
{
    bool read_some = false;
    const int error = fs::list_folder(
        dir.fds->old_fd,
        [&](std::string_view name) {
            entries.push_back({std::string(name), {}, false});
            return true;
        },
        read_some);
    if (error != 0) {
        results_.fail(shown(dir.old_rel) +
                      (read_some ? "/: folder of OLD not read to its end" : "/: folder of OLD not read") +
                      because(error));
        results_.unreadable = true;
    }
    return read_some;
}

namespace {

// A temporary file's name as earlier versions made them beside the copies:
// the prefix, a process number, a dot and a number.
bool earlier_temp_name(std::string_view name)
{
    constexpr std::string_view prefix = ".cp949-to-utf8-tree.";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find('.');
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dot != std::string_view::npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

}  // namespace

// Resumed: the temporary files an earlier version's run, killed outright,
// left in this folder of NEW (a name OLD has is left alone).
void walker::remove_earlier_temp_files(const folder& dir, const std::vector<entry>& entries)
{
    std::vector<std::string> left;
    names_in(dir.fds->new_fd, earlier_temp_name, left);
    for (const std::string& name : left) {
        fs::entry_status st;
        const bool in_old =
            std::any_of(entries.begin(), entries.end(), [&](const entry& e) { return e.new_name == name; });
        if (!in_old && fs::status_at(dir.fds->new_fd, name, st) == 0 && st.kind == fs::entry_kind::file)
            fs::remove_file_at(dir.fds->new_fd, name);
    }
}

// Resumed: removes the entry `new_name` of a folder of NEW, and names it.
void walker::remove_from_new(const folder& dir, const std::string& new_name, bool is_folder)
{
    const std::string new_rel = join(dir.new_rel, new_name);
    if (const int error = remove_entry(dir.fds->new_fd, new_name, s_.unlinked); error != 0)
        return results_.fail(shown(new_rel) + (is_folder ? "/" : "") + ": OLD no longer has it, not removed" +
                             because(error));
    results_.removed_entry(new_rel, is_folder);
}

// Resumed: the entries of a folder of NEW that no entry of its folder of
// OLD gives any more go (the run's private folders in the root excepted).
void walker::remove_stale_entries(const folder& dir, const std::vector<entry>& entries)
{
    const bool root = dir.new_rel.empty();
    std::vector<std::string> stale;
    names_in(
        dir.fds->new_fd,
        [&](std::string_view name) {
            const auto at = std::lower_bound(entries.begin(), entries.end(), name,
                                             [](const entry& e, std::string_view n) { return e.new_name < n; });
            if (at != entries.end() && at->new_name == name)
                return false;
            return !(root && name.starts_with(private_folder_prefix));
        },
        stale);
    std::sort(stale.begin(), stale.end());
    for (const std::string& name : stale) {
        fs::entry_status st;
        if (fs::status_at(dir.fds->new_fd, name, st) == 0)
            remove_from_new(dir, name, st.kind == fs::entry_kind::folder);
    }
}

// Resumed: an entry of NEW that is not of the kind of OLD's entry of its
// name (a folder that became a file, a file that became a FIFO) goes.
void walker::remove_other_kind(const folder& dir, const std::string& new_name, const fs::entry_status& st)
{
    fs::entry_status ns;
    if (fs::status_at(dir.fds->new_fd, new_name, ns) != 0)
        return;
    if (st.kind != fs::entry_kind::other && ns.kind == st.kind)
        return;
    remove_from_new(dir, new_name, ns.kind == fs::entry_kind::folder);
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
    if (s_.dry != nullptr)
        s_.dry->add(join(dir.old_rel, e.old_name),
                    "leave out " + shown(join(dir.old_rel, e.old_name)) + ": it and " +
                        shown(join(dir.old_rel, entries[first].old_name)) + " would both be " +
                        shown(join(dir.new_rel, e.new_name)));
}

// Reads a folder's entries and goes down into it; a folder that cannot
// be read is let go at once.
void walker::enter(std::vector<level>& path, std::shared_ptr<folder> dir)
{
    level l{std::move(dir), {}, 0};
    if (!read_entries(*l.dir, l.entries))
        return;
    convert_names(*l.dir, l.entries);
    if (s_.resume) {
        remove_earlier_temp_files(*l.dir, l.entries);
        remove_stale_entries(*l.dir, l.entries);
    }
    path.push_back(std::move(l));
    if (path.size() > open_levels)
        path[path.size() - 1 - open_levels].dir->fds.reset();  // its files in flight keep their own
}

// Goes back up from the bottom folder, opening the one above again if the
// walk had closed it.
void walker::leave(std::vector<level>& path)
{
    level below = std::move(path.back());
    path.pop_back();
    if (path.empty() || path.back().dir->fds)
        return;
    folder& up = *path.back().dir;
    if (!up.reopen_from_below(*below.dir->fds)) {
        results_.fail(shown(up.old_rel) + "/: folder moved during the run, the rest of its contents left out");
        results_.unreadable = true;
        path.back().next = path.back().entries.size();
    }
}

// --dry-run: a name of a file met before under another name is read as
// well, and shown as the link a run here would make to the first name's
// copy where that copy would be whole (else as its own outcome, as the run
// then copies it on its own); the first name met, empty for that one.
std::string walker::dry_first_name(const std::string& new_rel, const fs::entry_status& st)
{
    const auto [first, met_first] = dry_firsts_.try_emplace({st.id.dev, st.id.ino}, new_rel);
    return met_first ? std::string() : first->second;
}

// A regular file to the threads; a name of a file with several is linked
// to the copy of the first, or held until it is whole.
void walker::send_file(const std::shared_ptr<folder>& dir, const entry& e, const fs::entry_status& st)
{
    file_job job{dir, dir->fds, e.old_name, e.new_name};
    if (s_.dry != nullptr && s_.dry_links && st.links >= 2)
        job.dry_link_to = dry_first_name(join(dir->new_rel, e.new_name), st);
    if (s_.links == nullptr || st.links < 2)
        return files_.send(std::move(job));
    std::string to;
    switch (s_.links->meet(st, job, to)) {
    case link_groups::role::held:
        return;
    case link_groups::role::link:
        if (s_.links->link(job, to, st.size))
            return;
        job.first_of_links = false;
        break;
    case link_groups::role::first:
    case link_groups::role::alone:
        break;
    }
    files_.send(std::move(job));
}

// Entry `i` of `dir`: a folder to go down into is returned.
std::shared_ptr<folder> walker::visit(const std::shared_ptr<folder>& dir, const std::vector<entry>& entries,
                                      std::size_t i)
{
    const entry& e = entries[i];
    if (i > 0 && e.new_name == entries[i - 1].new_name) {
        collision(*dir, entries, i);
        return nullptr;
    }
    fs::entry_status st;
    if (const int error = fs::status_at(dir->fds->old_fd, e.old_name, st); error != 0) {
        results_.fail(shown(join(dir->old_rel, e.old_name)) + ": not read" + because(error));
        return nullptr;
    }
    if (s_.dry != nullptr && e.changed && st.kind != fs::entry_kind::other)
        s_.dry->add(join(dir->new_rel, e.new_name),
                    "rename " + shown(join(dir->old_rel, e.old_name)) + " -> " + shown(join(dir->new_rel, e.new_name)));
    if (s_.resume)
        remove_other_kind(*dir, e.new_name, st);
    if (st.kind == fs::entry_kind::folder)
        return make_folder(dir, e.old_name, e.new_name, st);
    if (st.kind == fs::entry_kind::link)
        copy_link(*dir, e.old_name, e.new_name, st);
    else if (st.kind == fs::entry_kind::file)
        send_file(dir, e, st);
    else if (s_.dry != nullptr)
        dry_sink(results_, *s_.dry).special({}, join(dir->old_rel, e.old_name));
    else
        results_.special(join(dir->old_rel, e.old_name));
    return nullptr;
}

void walker::walk(std::shared_ptr<folder> root)
{
    std::vector<level> path;
    new_root_id_ = root->new_id;
    enter(path, std::move(root));
    while (!path.empty()) {
        level& l = path.back();
        if (l.next == l.entries.size() || stop.stopping.load()) {
            leave(path);
            continue;
        }
        const std::size_t i = l.next++;
        if (std::shared_ptr<folder> child = visit(l.dir, l.entries, i))
            enter(path, std::move(child));
    }
}

bool count_tree(fs::handle root_fd, tally& results, const std::function<bool(const fs::file_id&)>& refused)
{
    std::uint64_t files = 0, bytes = 0;
    const bool refused_one = fs::count_files(root_fd, files, bytes, refused, stop.stopping);
    results.files_total += files;
    results.bytes_total += bytes;
    return refused_one;
}

}  // namespace cp949::tree
