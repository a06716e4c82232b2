// SPDX-License-Identifier: MIT
#include "tree/report.h"

#include "platform/posix_io.h"
#include "tree/escape.h"
#include "tree/options.h"
#include "tree/tally.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

int create_beside(const std::string& path)
{
    for (bool again = true;; again = false) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        struct stat st;
        if (errno != EEXIST || lstat(path.c_str(), &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!again || !S_ISREG(st.st_mode) || unlink(path.c_str()) != 0) {
            errno = EEXIST;
            return -1;
        }
    }
}

namespace {

[[noreturn]] void refuse_beside(const std::string& path, int error)
{
    std::string why = "'";
    why += shown(path);
    if (error == ELOOP)
        refuse(why + "' is a symbolic link: nothing was written");
    refuse(why + "' cannot be written" + because(error));
}

// A piece of the report: lines of one file in a row.
struct piece {
    std::string path;  // the file's path, the bytes the field stands for
    off_t at = 0;
    std::size_t size = 0;
};

// The report's pieces as they stand, none across the offset `split`; false
// (errno set) where it cannot be read.
bool read_pieces(int fd, std::vector<piece>& pieces, off_t split)
{
    std::string pending, field, path;
    char buf[1 << 16];
    off_t at = 0;
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return false;
        pending.append(buf, static_cast<std::size_t>(k));
        std::size_t from = 0;
        for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string_view line = std::string_view(pending).substr(from, end - from);
            field.assign(line.substr(0, line.find('\t')));
            if (!read_field(field, path))
                path = field;
            const std::size_t size = end - from + 1;
            if (!pieces.empty() && pieces.back().path == path && at != split)
                pieces.back().size += size;
            else
                pieces.push_back({path, at, size});
            at += static_cast<off_t>(size);
        }
        pending.erase(0, from);
    }
    if (!pending.empty())  // a last line without its newline stays last
        pieces.push_back({std::string(1, '\xff') + pending, at, pending.size()});
    return true;
}

// Copies the pieces, in their new order, from `in` to `out`.
bool write_pieces(int in, int out, const std::vector<piece>& pieces)
{
    std::vector<char> buf;
    for (const piece& p : pieces) {
        buf.resize(p.size);
        std::size_t got = 0;
        while (got < p.size) {
            const ssize_t k = pread(in, buf.data() + got, p.size - got, p.at + static_cast<off_t>(got));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                if (k == 0)
                    errno = EIO;
                return false;
            }
            got += static_cast<std::size_t>(k);
        }
        if (!platform::write_all(out, buf.data(), buf.size()))
            return false;
    }
    return true;
}

}  // namespace

void keep_finished_report_lines(const std::string& report, int new_root_fd, tally& results, std::uint64_t settled)
{
    FILE* in = std::fopen(report.c_str(), "re");
    if (in == nullptr)
        return;
    const std::string temp = report + ".resumed";
    platform::fd_owner out(create_beside(temp));
    if (out.fd < 0)
        refuse_beside(temp, errno);
    char* line = nullptr;
    std::size_t room = 0;
    std::string last, rel;
    // The files that a run that never ended wrote lines of: redone by it.
    std::unordered_set<std::string> redone;
    std::uint64_t at = 0;
    for (ssize_t n; (n = getline(&line, &room, in)) > 0; at += static_cast<std::uint64_t>(n)) {
        const std::string_view l(line, static_cast<std::size_t>(n));
        const std::size_t tab = l.find('\t');
        if (at >= settled && tab != std::string_view::npos && read_field(l.substr(0, tab), rel))
            redone.insert(rel);
    }
    std::rewind(in);
    bool keep = false;
    at = 0;
    for (ssize_t n; (n = getline(&line, &room, in)) > 0; at += static_cast<std::uint64_t>(n)) {
        const std::string_view l(line, static_cast<std::size_t>(n));
        const std::size_t tab = l.find('\t');
        if (tab == std::string_view::npos || !read_field(l.substr(0, tab), rel))
            continue;
        if (rel != last) {
            struct stat st;
            keep = fstatat(new_root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            last = rel;
        }
        if (keep && (at >= settled || !redone.contains(rel))) {
            platform::write_all(out.fd, l.data(), l.size());
            ++results.earlier_lines[rel].lines;
            results.earlier_end += static_cast<std::uint64_t>(n);
        }
    }
    std::free(line);
    std::fclose(in);
    if (rename(temp.c_str(), report.c_str()) != 0)
        refuse("'" + shown(report) + "' cannot be written" + because(errno));
}

void open_report(const std::string& report, tally& results)
{
    results.report_fd = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (results.report_fd < 0 && errno == ELOOP)
        refuse("'" + shown(report) + "' is a symbolic link: nothing was written");
    if (results.report_fd < 0)
        refuse("'" + shown(report) + "' cannot be written" + because(errno));
    results.report_shown = shown(report);
}

void sort_report(const std::string& report, tally& results, bool complete)
{
    platform::fd_owner in(open(report.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<piece> pieces;
    if (in.fd < 0 || !read_pieces(in.fd, pieces, static_cast<off_t>(results.earlier_end)))
        return results.fail("the report " + results.report_shown + ": not sorted" + because(errno));
    // The lines an earlier run left of a file that is no more as it was.
    const auto stale = [&](const piece& p) {
        if (static_cast<std::uint64_t>(p.at) >= results.earlier_end)
            return false;
        const auto it = results.earlier_lines.find(p.path);
        if (it == results.earlier_lines.end())
            return false;
        return it->second.state == earlier_state::gone || (it->second.state == earlier_state::unknown && complete);
    };
    const std::size_t before = pieces.size();
    std::erase_if(pieces, stale);
    const auto by_path = [](const piece& a, const piece& b) { return a.path < b.path; };
    if (pieces.size() == before && std::is_sorted(pieces.begin(), pieces.end(), by_path))
        return;
    std::stable_sort(pieces.begin(), pieces.end(), by_path);
    const std::string temp = report + ".sorted";
    const int out = create_beside(temp);
    if (out < 0)
        return results.fail("the report " + results.report_shown + ": not sorted" + because(errno));
    bool done = write_pieces(in.fd, out, pieces);
    int error = errno;
    if (close(out) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temp.c_str(), report.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        unlink(temp.c_str());
        results.fail("the report " + results.report_shown + ": not sorted" + because(error));
    }
}

void close_report(const std::string& report, tally& results)
{
    // By its name: a sorted report is a new file.
    struct stat report_st;
    if (lstat(report.c_str(), &report_st) == 0 && S_ISREG(report_st.st_mode) && report_st.st_size == 0)
        unlink(report.c_str());
    close(results.report_fd);
}

}  // namespace cp949::tree
