// SPDX-License-Identifier: MIT
#include "tree/roots.h"

#include "tree/escape.h"
#include "tree/run_record.h"
#include "tree/tally.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

std::string resolve(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (char* r = realpath(path.c_str(), nullptr)) {
        std::string s(r);
        std::free(r);
        return s;
    }
    if (errno != ENOENT)
        return {};
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string base = resolve(parent);
    if (base.empty())
        return {};
    if (last == ".")
        return base;
    if (last == "..")
        return base == "/" ? base : base.substr(0, std::max<std::size_t>(base.rfind('/'), 1));
    return base == "/" ? "/" + last : base + "/" + last;
}

bool inside(const std::string& path, const std::string& folder)
{
    return folder == "/" || path == folder ||
        (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

namespace {

bool folder_is_empty(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return false;
    bool empty = true;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

// mkdir -p, without a shell.
int make_folders(const std::string& path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

identity identity_of(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

// `path` (resolved) or the deepest folder of it that exists, and every
// folder above it up to "/", each reached through ".." from the one below.
std::vector<identity> folders_up_from(std::string path)
{
    std::vector<identity> up;
    int fd = -1;
    while ((fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && path != "/") {
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    for (struct stat st; fd >= 0 && fstat(fd, &st) == 0;) {
        if (!up.empty() && up.back() == identity_of(st))
            break;  // "/": its ".." is itself
        up.push_back(identity_of(st));
        const int above = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = above;
    }
    if (fd >= 0)
        close(fd);
    return up;
}

bool holds(const std::vector<identity>& folders, const identity& id)
{
    return std::find(folders.begin(), folders.end(), id) != folders.end();
}

// Resumed: NEW must be a copy of this OLD, as the record of the run that
// made it says, and resumed with the options it was made with; without a
// record, only an empty NEW is taken (one an earlier version made, or
// whose record is gone, may hold anything). The report's settled bytes,
// from the record.
std::uint64_t check_earlier_run(const command_line& c, const roots& r, const struct stat& old_st, bool new_exists)
{
    run_record earlier;
    std::string rec = "'";
    rec += shown(r.record);
    rec += '\'';
    const int error = read_record(r.record, earlier);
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
    if (earlier.old_dev != old_st.st_dev || earlier.old_ino != old_st.st_ino)
        refuse("'" + shown(c.new_arg) + "' is a copy of '" + shown(earlier.old_path) + "', not of '" +
               shown(c.old_arg) + "': nothing was written");
    // Files written one way and files written another would make one NEW.
    if (const std::string now = shaping_options(c.opt); !earlier.options.empty() && earlier.options != now)
        refuse("'" + shown(c.new_arg) + "' was made with " + shown(earlier.options) + ", not " + shown(now) +
               ": resume it with the same options; nothing was written");
    return earlier.settled;
}

}  // namespace

void refuse_if_inside(const command_line& c, bool found)
{
    if (found)
        refuse("'" + shown(c.new_arg) + "' is inside '" + shown(c.old_arg) + "'");
}

roots check_roots(const command_line& c)
{
    const options& opt = c.opt;
    struct stat st;
    if (stat(c.old_arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        refuse("'" + shown(c.old_arg) + "' is not a folder");
    roots r{resolve(c.old_arg), resolve(c.new_arg), {}, {}, 0, {}};
    if (r.old_root.empty() || r.new_root.empty())
        refuse("'" + shown(r.old_root.empty() ? c.old_arg : c.new_arg) + "' cannot be resolved" + because(errno));
    // By path, then by the identity of the folders along both paths.
    r.above_new = folders_up_from(r.new_root);
    if (inside(r.new_root, r.old_root) || holds(r.above_new, identity_of(st)))
        refuse("'" + shown(c.new_arg) + "' is inside '" + shown(c.old_arg) + "'");
    if (struct stat ns; stat(r.new_root.c_str(), &ns) == 0 && holds(folders_up_from(r.old_root), identity_of(ns)))
        refuse("'" + shown(c.old_arg) + "' is inside '" + shown(c.new_arg) + "'");
    r.report = r.new_root + ".report";
    if (inside(r.report, r.old_root))
        refuse("'" + shown(r.report) + "' is inside '" + shown(c.old_arg) + "'");
    struct stat ns;
    const bool new_exists = stat(r.new_root.c_str(), &ns) == 0;
    if (new_exists && !S_ISDIR(ns.st_mode))
        refuse("'" + shown(c.new_arg) + "' is not a folder");
    if (new_exists && !opt.resume && !folder_is_empty(r.new_root))
        refuse("'" + shown(c.new_arg) + "' is not empty: nothing was written (--resume finishes an interrupted run)");
    struct stat rs;
    if (lstat(r.report.c_str(), &rs) == 0 && (!S_ISREG(rs.st_mode) || (rs.st_size != 0 && !opt.resume)))
        refuse("'" + shown(r.report) + "' is in the way: nothing was written");
    r.record = r.new_root + ".run";
    if (inside(r.record, r.old_root))
        refuse("'" + shown(r.record) + "' is inside '" + shown(c.old_arg) + "'");
    if (opt.resume)
        r.settled = check_earlier_run(c, r, st, new_exists);
    if (!opt.hosts.empty() && access(opt.hosts.c_str(), R_OK) != 0)
        refuse("the hosts file '" + shown(opt.hosts) + "' cannot be read" + because(errno));
    return r;
}

void open_roots(const command_line& c, const roots& r, int& old_fd, int& new_fd)
{
    if (const int error = make_folders(r.new_root); error != 0)
        refuse("'" + shown(c.new_arg) + "' cannot be made" + because(error));
    old_fd = open(r.old_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    new_fd = open(r.new_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old_fd < 0 || new_fd < 0)
        refuse("'" + shown(old_fd < 0 ? c.old_arg : c.new_arg) + "' cannot be opened" + because(errno));
}

}  // namespace cp949::tree
