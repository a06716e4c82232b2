// SPDX-License-Identifier: MIT
#include "tree/report.h"

#include "driver/names.h"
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
#include <utility>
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

int hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

// The end of a report written anew at `temp` through `out`, `done` where
// every line went in: closed, then renamed over `report`; else, or where
// that fails, removed. False, `error` then the errno of what failed.
bool replace_report(int out, const std::string& temp, const std::string& report, bool done, int& error)
{
    if (close(out) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temp.c_str(), report.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done)
        unlink(temp.c_str());
    return done;
}

// Whether `rel` is a regular file in NEW.
bool regular_in_new(int new_root_fd, const std::string& rel)
{
    struct stat st;
    return fstatat(new_root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string json_report_line(std::string_view line)
{
    const std::size_t tab = line.find('\t');
    std::string path;
    if (tab == std::string_view::npos || !read_field(line.substr(0, tab), path) || line.size() < tab + 3 ||
        line[tab + 1] != '{')
        return {};
    std::string out = "{\"file\":";
    append_json_string(out, path);
    out += ',';
    out.append(line.substr(tab + 2));
    return out;
}

bool read_json_report_line(std::string_view line, std::vector<std::string>& paths, std::string& rest)
{
    constexpr std::string_view start = "{\"file\":\"";
    paths.clear();
    if (!line.starts_with(start))
        return false;
    // The path with each \\xHH (HH a byte that is not ASCII) kept as text,
    // and where each such text starts.
    std::string text;
    std::vector<std::size_t> ambiguous;
    std::size_t i = start.size();
    for (;; ++i) {
        if (i >= line.size())
            return false;
        const char c = line[i];
        if (c == '"')
            break;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (++i >= line.size())
            return false;
        const char e = line[i];
        if (e == '"' || e == '\\' || e == '/') {
            if (e == '\\' && i + 3 < line.size() && line[i + 1] == 'x' && hex_value(line[i + 2]) >= 8 &&
                hex_value(line[i + 3]) >= 0)
                ambiguous.push_back(text.size());
            text.push_back(e);
        } else if (e == 'n' || e == 't' || e == 'r' || e == 'b' || e == 'f') {
            text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : '\f');
        } else if (e == 'u' && i + 4 < line.size() && line.substr(i + 1, 2) == "00" && hex_value(line[i + 3]) >= 0 &&
                   hex_value(line[i + 3]) < 8 && hex_value(line[i + 4]) >= 0) {
            text.push_back(static_cast<char>(hex_value(line[i + 3]) * 16 + hex_value(line[i + 4])));
            i += 4;
        } else {
            return false;
        }
    }
    if (i + 1 >= line.size() || line[i + 1] != ',')
        return false;
    rest = "\t{";
    rest.append(line.substr(i + 2));
    // Every reading, the bytes first: all of them for a few such texts,
    // else the two where they are all one or all the other.
    const std::size_t k = ambiguous.size();
    std::vector<unsigned> masks;
    if (k <= 10)
        for (unsigned m = (1u << k); m-- > 0;)
            masks.push_back(m);
    else
        masks = {~0u, 0u};
    for (const unsigned m : masks) {
        std::string path;
        std::size_t from = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t at = ambiguous[j];
            path.append(text, from, at - from);
            if (k > 10 ? m != 0 : ((m >> j) & 1u) != 0) {
                path.push_back(static_cast<char>(hex_value(text[at + 2]) * 16 + hex_value(text[at + 3])));
                from = at + 4;
            } else {
                from = at;
            }
        }
        path.append(text, from);
        paths.push_back(std::move(path));
    }
    return true;
}

void keep_finished_report_lines(const std::string& report, int new_root_fd, tally& results, std::uint64_t settled,
                                line_form form)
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
    std::string last, rel, rest, kept;
    std::vector<std::string> paths;
    // The files that a run that never ended wrote lines of: redone by it.
    // Such a run writes every line in its own form, FIELD<tab>LINE.
    std::unordered_set<std::string> redone;
    std::uint64_t at = 0;
    for (ssize_t n; (n = getline(&line, &room, in)) > 0; at += static_cast<std::uint64_t>(n)) {
        const std::string_view l(line, static_cast<std::size_t>(n));
        const std::size_t tab = l.find('\t');
        if (at >= settled && tab != std::string_view::npos && read_field(l.substr(0, tab), rel))
            redone.insert(rel);
    }
    int read_error = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
    std::rewind(in);
    bool keep = false;
    int error = 0;
    at = 0;
    for (ssize_t n; (n = getline(&line, &room, in)) > 0; at += static_cast<std::uint64_t>(n)) {
        std::string_view l(line, static_cast<std::size_t>(n));
        const std::size_t tab = l.find('\t');
        bool json = false;
        if (tab != std::string_view::npos) {
            // A line as a run writes it, which one killed outright left.
            if (!read_field(l.substr(0, tab), rel))
                continue;
            json = l.substr(tab + 1).starts_with('{');
            // Written again as this version writes it: one before 1.13.0
            // left bytes that are not UTF-8 as they were (it changes
            // nothing in a line of this version).
            const bool newline = l.ends_with('\n');
            kept.clear();
            append_field(kept, rel);
            kept += '\t';
            append_shown(kept, l.substr(tab + 1, l.size() - tab - 1 - (newline ? 1 : 0)));
            if (newline)
                kept += '\n';
            l = kept;
        } else {
            // A line of a finished JSON report: of the paths it may name,
            // the one in NEW, and back to the run's form.
            if (!read_json_report_line(l, paths, rest))
                continue;
            json = true;
            const auto found = std::find_if(paths.begin(), paths.end(),
                                            [&](const std::string& p) { return regular_in_new(new_root_fd, p); });
            rel = found != paths.end() ? *found : paths.front();
            kept.clear();
            append_field(kept, rel);
            kept += rest;
            l = kept;
        }
        if (json != (form == line_form::json)) {
            std::free(line);
            std::fclose(in);
            unlink(temp.c_str());
            std::string why = "'";
            why += shown(report);
            why += "' holds the lines of a run ";
            why += json ? "with --diagnostics=json: resume with it" : "without --diagnostics=json: resume without it";
            why += "; nothing was written";
            refuse(why);
        }
        if (rel != last) {
            keep = regular_in_new(new_root_fd, rel);
            last = rel;
        }
        if (keep && (at >= settled || !redone.contains(rel))) {
            if (!platform::write_all(out.fd, l.data(), l.size())) {
                error = errno;
                break;
            }
            ++results.earlier_lines[rel].lines;
            results.earlier_end += l.size();  // as written: a JSON line goes back to the run's form
        }
    }
    if (read_error == 0 && std::ferror(in))
        read_error = errno != 0 ? errno : EIO;
    std::free(line);
    std::fclose(in);
    // A copy cut short (a full disk, a read that failed) never replaces the
    // report: the run is refused with the report as it was.
    if (error == 0 && read_error == 0 && close(std::exchange(out.fd, -1)) != 0)
        error = errno;
    if (error != 0 || read_error != 0) {
        unlink(temp.c_str());
        if (read_error != 0) {
            std::string why = "'";
            why += shown(report);
            why += "' cannot be read" + because(read_error) + ": nothing was written";
            refuse(why);
        }
        refuse_beside(temp, error);
    }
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
    const bool written = write_pieces(in.fd, out, pieces);
    int error = errno;
    if (!replace_report(out, temp, report, written, error))
        results.fail("the report " + results.report_shown + ": not sorted" + because(error));
}

void write_json_report(const std::string& report, tally& results)
{
    FILE* in = std::fopen(report.c_str(), "re");
    if (in == nullptr)
        return results.fail("the report " + results.report_shown + ": not written as JSON" + because(errno));
    const std::string temp = report + ".json";
    const int out = create_beside(temp);
    int error = errno;
    if (out < 0) {
        std::fclose(in);
        return results.fail("the report " + results.report_shown + ": not written as JSON" + because(error));
    }
    bool done = true;
    char* line = nullptr;
    std::size_t room = 0;
    for (ssize_t n; done && (n = getline(&line, &room, in)) > 0;) {
        const std::string_view l(line, static_cast<std::size_t>(n));
        const std::string j = json_report_line(l);
        done = j.empty() ? platform::write_all(out, l.data(), l.size()) : platform::write_all(out, j.data(), j.size());
        error = errno;
    }
    if (done && std::ferror(in)) {
        done = false;
        error = errno;
    }
    std::free(line);
    std::fclose(in);
    if (!replace_report(out, temp, report, done, error))
        results.fail("the report " + results.report_shown + ": not written as JSON" + because(error));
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
