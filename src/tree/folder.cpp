// SPDX-License-Identifier: MIT
#include "tree/folder.h"

#include "tree/escape.h"
#include "tree/tally.h"

#include <memory>

namespace cp949::tree {

namespace fs = platform::fs;

void set_attributes(fs::handle fd, const fs::entry_status& st, const std::string& new_rel, tally& results, bool as_root)
{
    // The owner is set before the mode because changing the owner can clear set-user-ID and
    // set-group-ID bits. Each failure is recorded and the later steps are still tried.
    if (as_root)
        if (const int error = fs::set_owner(fd, st); error != 0)
            results.fail(shown(new_rel) + "/: owner not set" + because(error));
    if (const int error = fs::set_mode(fd, st.mode); error != 0)
        results.fail(shown(new_rel) + "/: permissions not set" + because(error));
    if (const int error = fs::set_times(fd, &st.atime, st.mtime); error != 0)
        results.fail(shown(new_rel) + "/: times not set" + because(error));
}

void folder_finisher::finish_deferred(fs::handle new_root_fd)
{
    for (const auto& [rel, fst] : deferred) {
        // An empty `rel` is NEW's root itself. It is duplicated so that its descriptor holder does
        // not close the caller's root.
        fs::handle_owner fd(rel.empty() ? fs::duplicate(new_root_fd) : fs::open_folder_at(new_root_fd, rel));
        if (fd.h == fs::no_handle)
            results.fail(shown(rel) + "/: attributes not set" + because(errno));
        else
            set_attributes(fd.h, fst, rel.empty() ? "." : rel, results, as_root);
    }
}

folder_fds::~folder_fds()
{
    if (old_fd != fs::no_handle)
        fs::close_handle(old_fd);
    if (new_fd != fs::no_handle)
        fs::close_handle(new_fd);
}

folder::~folder()
{
    // Nothing is set on a worker (no finisher), when the walk has let go of the descriptors, or in
    // a dry run (no copy).
    if (finisher == nullptr || !fds || fds->new_fd == fs::no_handle)
        return;
    // Each folder is finished as its last holder lets go, which happens after its subfolders. The
    // deferred list therefore comes out deepest first.
    if (finisher->defer)
        finisher->deferred.emplace_back(new_rel, st);
    else
        set_attributes(fds->new_fd, st, new_rel.empty() ? "." : new_rel, finisher->results, finisher->as_root);
}

bool folder::reopen_from_below(const folder_fds& below)
{
    auto f = std::make_shared<folder_fds>();
    // On any failed check, `f` is dropped and its destructor closes whatever was opened.
    f->old_fd = fs::open_folder_at(below.old_fd, "..");
    if (below.new_fd == fs::no_handle) {
        // A dry run, which has no copies: OLD's folder alone, checked.
        fs::entry_status os;
        // Comparing identities detects a folder that was moved or replaced while the walk was
        // below it.
        if (f->old_fd == fs::no_handle || fs::status_of(f->old_fd, os) != 0 || os.id != st.id)
            return false;
        fds = std::move(f);
        return true;
    }
    f->new_fd = fs::open_folder_at(below.new_fd, "..");
    fs::entry_status os, ns;
    if (f->old_fd == fs::no_handle || f->new_fd == fs::no_handle || fs::status_of(f->old_fd, os) != 0 ||
        fs::status_of(f->new_fd, ns) != 0 || os.id != st.id || ns.id != new_id)
        return false;
    fds = std::move(f);
    return true;
}

bool names_in(fs::handle fd, const std::function<bool(std::string_view)>& keep, std::vector<std::string>& names)
{
    bool read_some = false;
    fs::list_folder(
        fd,
        [&](std::string_view name) {
            if (keep(name))
                names.emplace_back(name);
            // Returning true continues the listing through every entry.
            return true;
        },
        read_some);
    return read_some;
}

std::shared_ptr<folder> root_folder(fs::handle old_fd, fs::handle new_fd, folder_finisher* finisher)
{
    auto root = std::make_shared<folder>();
    root->fds = std::make_shared<folder_fds>();
    // The descriptors are duplicated so that closing the folder's descriptors leaves the caller's
    // open.
    root->fds->old_fd = fs::duplicate(old_fd);
    root->fds->new_fd = new_fd == fs::no_handle ? fs::no_handle : fs::duplicate(new_fd);
    root->finisher = finisher;
    fs::status_of(old_fd, root->st);
    // In a dry run, `new_id` keeps its default.
    if (fs::entry_status ns; new_fd != fs::no_handle && fs::status_of(new_fd, ns) == 0)
        root->new_id = ns.id;
    return root;
}

}  // namespace cp949::tree
