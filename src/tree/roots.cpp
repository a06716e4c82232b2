// SPDX-License-Identifier: MIT
#include "tree/roots.h"

#include "tree/escape.h"
#include "tree/run_record.h"
#include "tree/tally.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace cp949::tree {

namespace fs = platform::fs;

// Trailing slashes go, then the system resolves the path; where it does not exist, the parent is
// resolved the same way and the last part is joined on. For "/a/b/new" with only "/a" there (a
// link to "/x/a"), this gives "/x/a", then "/x/a/b", then "/x/a/b/new". A failure other than
// ENOENT gives an empty string, with errno set.
std::string resolve(std::string path)
{
    // A lone "/" stays, so "a/b//" becomes "a/b" and the last slash found below is the one before
    // the last part.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string resolved;
    const int error = fs::real_path(path, resolved);
    if (error == 0)
        return resolved;
    if (error != ENOENT) {
        errno = error;
        return {};
    }
    const std::size_t slash = path.rfind('/');
    // "x" has the parent "." and "/x" has the parent "/", so every path splits into a parent and
    // one last part.
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // Each call takes one part off, so the recursion goes up toward "." or "/".
    std::string base = resolve(parent);
    if (base.empty())
        return {};
    if (last == ".")
        return base;
    if (last == "..")
        return base == "/" ? base : base.substr(0, std::max<std::size_t>(base.rfind('/'), 1));
    // Joined on "/" without doubling it where the base is the root.
    return base == "/" ? "/" + last : base + "/" + last;
}

// The byte after the prefix must be a slash, so "/a/bc" is not inside "/a/b"; the root holds every
// path.
bool inside(const std::string& path, const std::string& folder)
{
    return folder == "/" || path == folder ||
        (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

namespace {

using fs::folder_is_empty;
using fs::folders_up_from;
using fs::make_folders;

bool holds(const std::vector<identity>& folders, const identity& id)
{
    return std::find(folders.begin(), folders.end(), id) != folders.end();
}

// Resumed: NEW must be a copy of this OLD, as the record of the run that
// made it says, and resumed with the options it was made with; without a
// record, only an empty NEW is taken (one an earlier version made, or
// whose record is gone, may hold anything). The report's settled bytes,
// from the record.
std::uint64_t check_earlier_run(const command_line& c, const roots& r, const identity& old_id, bool new_exists)
{
    run_record earlier;
    std::string rec = "'";
    rec += shown(r.record);
    rec += '\'';
    const int error = read_record(r.record, earlier);
    // With no record, a NEW that is missing or empty starts as a fresh run: settled is 0, so no
    // byte of the report counts as settled.
    if (error == ENOENT) {
        if (new_exists && !folder_is_empty(r.new_root))
            refuse("'" + shown(c.new_arg) + "' cannot be resumed: " + rec +
                   ", the record of the run that made it, is missing (an earlier version made it, or it was "
                   "removed); nothing was written (start again with an empty NEW)");
        return 0;
    }
    if (error == ELOOP)
        refuse(rec + " is a symbolic link: nothing was written");
    if (error == EINVAL)
        refuse(rec + " is not the record of a run: nothing was written");
    if (error != 0)
        refuse(rec + " cannot be read" + because(error));
    // Compared by device and inode, so the same OLD reached by another path passes, and another
    // folder now at the old path does not.
    if (earlier.old_dev != old_id.dev || earlier.old_ino != old_id.ino)
        refuse("'" + shown(c.new_arg) + "' is a copy of '" + shown(earlier.old_path) + "', not of '" +
               shown(c.old_arg) + "': nothing was written");
    // Files written one way and files written another would make one NEW.
    if (const std::string now = shaping_options(c.opt); !earlier.options.empty() && earlier.options != now)
        refuse("'" + shown(c.new_arg) + "' was made with " + shown(earlier.options) + ", not " + shown(now) +
               ": resume it with the same options; nothing was written");
    // The report's first `settled` bytes are what that run had finished.
    return earlier.settled;
}

}  // namespace

void refuse_if_inside(const command_line& c, bool found)
{
    if (found)
        refuse("'" + shown(c.new_arg) + "' is inside '" + shown(c.old_arg) + "'");
}

// Every check here is made before anything is written: OLD a folder, neither root inside the
// other, NEW.report and NEW.run outside OLD, NEW empty unless resumed, the record and the hosts
// file readable.
roots check_roots(const command_line& c)
{
    const options& opt = c.opt;
    fs::entry_status st;
    // The status of OLD also gives its identity, used below and by check_earlier_run.
    if (fs::status_of_path(c.old_arg, st, true) != 0 || st.kind != fs::entry_kind::folder)
        refuse("'" + shown(c.old_arg) + "' is not a folder");
    roots r{resolve(c.old_arg), resolve(c.new_arg), {}, {}, 0, {}};
    if (r.old_root.empty() || r.new_root.empty())
        refuse("'" + shown(r.old_root.empty() ? c.old_arg : c.new_arg) + "' cannot be resolved" + because(errno));
    // By path, then by the identity of the folders along both paths.
    r.above_new = folders_up_from(r.new_root);
    // By path, then by identity: a bind mount can put a folder of OLD above NEW under another
    // path, which only the identities show.
    if (inside(r.new_root, r.old_root) || holds(r.above_new, st.id))
        refuse("'" + shown(c.new_arg) + "' is inside '" + shown(c.old_arg) + "'");
    // The other way round: NEW's identity among the folders above OLD means OLD is inside NEW.
    if (fs::entry_status ns; fs::status_of_path(r.new_root, ns, true) == 0 && holds(folders_up_from(r.old_root), ns.id))
        refuse("'" + shown(c.old_arg) + "' is inside '" + shown(c.new_arg) + "'");
    r.report = r.new_root + ".report";
    // The report sits beside NEW, not in it: with OLD "/a/b.report" and NEW "/a/b", NEW passes the
    // checks above but the report would be OLD itself.
    if (inside(r.report, r.old_root))
        refuse("'" + shown(r.report) + "' is inside '" + shown(c.old_arg) + "'");
    fs::entry_status ns;
    const bool new_exists = fs::status_of_path(r.new_root, ns, true) == 0;
    if (new_exists && ns.kind != fs::entry_kind::folder)
        refuse("'" + shown(c.new_arg) + "' is not a folder");
    if (new_exists && !opt.resume && !folder_is_empty(r.new_root))
        refuse("'" + shown(c.new_arg) + "' is not empty: nothing was written (--resume finishes an interrupted run)");
    fs::entry_status rs;
    // Looked at without following a link: anything but a regular file is in the way, and so is a
    // non-empty one unless resumed, while an empty one is taken.
    if (fs::status_of_path(r.report, rs, false) == 0 &&
        (rs.kind != fs::entry_kind::file || (rs.size != 0 && !opt.resume)))
        refuse("'" + shown(r.report) + "' is in the way: nothing was written");
    r.record = r.new_root + ".run";
    if (inside(r.record, r.old_root))
        refuse("'" + shown(r.record) + "' is inside '" + shown(c.old_arg) + "'");
    // Without --resume, settled stays 0.
    if (opt.resume)
        r.settled = check_earlier_run(c, r, st.id, new_exists);
    if (const int error = opt.hosts.empty() ? 0 : fs::readable(opt.hosts); error != 0)
        refuse("the hosts file '" + shown(opt.hosts) + "' cannot be read" + because(error));
    return r;
}

// Comes after check_roots, which has refused the cases where making NEW would be wrong.
void open_roots(const command_line& c, const roots& r, fs::handle& old_fd, fs::handle& new_fd)
{
    if (const int error = make_folders(r.new_root); error != 0)
        refuse("'" + shown(c.new_arg) + "' cannot be made" + because(error));
    old_fd = fs::open_folder(r.old_root);
    new_fd = fs::open_folder(r.new_root);
    if (old_fd == fs::no_handle || new_fd == fs::no_handle)
        refuse("'" + shown(old_fd == fs::no_handle ? c.old_arg : c.new_arg) + "' cannot be opened" + because(errno));
}

}  // namespace cp949::tree
