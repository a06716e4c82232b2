// SPDX-License-Identifier: MIT
#include "tree/report.h"

#include "driver/names.h"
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

namespace cp949::tree {

namespace fs = platform::fs;

fs::handle create_beside(const std::string& path)
{
    fs::handle h = fs::no_handle;
    if (const int error = fs::create_beside(path, true, h); error != 0)
        errno = error;
    return h;
}

namespace {

// The lines of a file, read through its handle, each with its newline (a
// last one without).
class line_reader {
public:
    explicit line_reader(fs::handle h) : h_(h) {}

    // The next line, good until the next call; false at the end, or on a
    // failure (error() says which).
    bool next(std::string_view& line)
    {
        for (;;) {
            if (const std::size_t nl = buf_.find('\n', from_); nl != std::string::npos) {
                line = std::string_view(buf_).substr(from_, nl + 1 - from_);
                from_ = nl + 1;
                return true;
            }
            if (end_) {
                if (error_ != 0 || from_ == buf_.size())
                    return false;
                line = std::string_view(buf_).substr(from_);
                from_ = buf_.size();
                return true;
            }
            buf_.erase(0, from_);
            from_ = 0;
            char chunk[1 << 16];
            const std::ptrdiff_t k = fs::read_some(h_, chunk, sizeof chunk);
            if (k <= 0) {
                end_ = true;
                error_ = k < 0 ? (errno != 0 ? errno : EIO) : 0;
            } else {
                buf_.append(chunk, static_cast<std::size_t>(k));
            }
        }
    }
    int error() const { return error_; }
    // Reads from the start again.
    void rewind()
    {
        buf_.clear();
        from_ = 0;
        end_ = false;
        error_ = 0;
        fs::seek_to(h_, 0);
    }

private:
    fs::handle h_;
    std::string buf_;
    std::size_t from_ = 0;
    bool end_ = false;
    int error_ = 0;
};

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
    std::uint64_t at = 0;
    std::size_t size = 0;
};

// The report's pieces as they stand, none across the offset `split`; false
// (errno set) where it cannot be read.
bool read_pieces(fs::handle fd, std::vector<piece>& pieces, std::uint64_t split)
{
    std::string pending, field, path;
    char buf[1 << 16];
    std::uint64_t at = 0;
    for (std::ptrdiff_t k; (k = fs::read_some(fd, buf, sizeof buf)) != 0;) {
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
            at += size;
        }
        pending.erase(0, from);
    }
    if (!pending.empty())  // a last line without its newline stays last
        pieces.push_back({std::string(1, '\xff') + pending, at, pending.size()});
    return true;
}

// Copies the pieces, in their new order, from `in` to `out`.
bool write_pieces(fs::handle in, fs::handle out, const std::vector<piece>& pieces)
{
    std::vector<char> buf;
    for (const piece& p : pieces) {
        buf.resize(p.size);
        std::size_t got = 0;
        while (got < p.size) {
            const std::ptrdiff_t k = fs::read_at(in, buf.data() + got, p.size - got, p.at + got);
            if (k <= 0) {
                if (k == 0)
                    errno = EIO;
                return false;
            }
            got += static_cast<std::size_t>(k);
        }
        if (!fs::write_whole(out, buf.data(), buf.size()))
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
bool replace_report(fs::handle out, const std::string& temp, const std::string& report, bool done, int& error)
{
    if (const int closing = fs::close_handle(out); closing != 0 && done) {
        done = false;
        error = closing;
    }
    if (const int renaming = done ? fs::rename_over(temp, report) : 0; renaming != 0) {
        done = false;
        error = renaming;
    }
    if (!done)
        fs::remove_file(temp);
    return done;
}

// Whether `rel` is a regular file in NEW.
bool regular_in_new(fs::handle new_root_fd, const std::string& rel)
{
    fs::entry_status st;
    return fs::status_at(new_root_fd, rel, st) == 0 && st.kind == fs::entry_kind::file;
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

void keep_finished_report_lines(const std::string& report, fs::handle new_root_fd, tally& results,
                                std::uint64_t settled, line_form form)
{
    fs::handle_owner in_handle;
    if (fs::open_for_reading(report, in_handle.h) != 0)
        return;
    fs::read_blocking(in_handle.h);
    line_reader in(in_handle.h);
    const std::string temp = report + ".resumed";
    fs::handle_owner out(create_beside(temp));
    if (out.h == fs::no_handle)
        refuse_beside(temp, errno);
    std::string_view l;
    std::string last, rel, rest, kept;
    std::vector<std::string> paths;
    // The files that a run that never ended wrote lines of: redone by it.
    // Such a run writes every line in its own form, FIELD<tab>LINE.
    std::unordered_set<std::string> redone;
    std::uint64_t at = 0;
    for (; in.next(l); at += l.size()) {
        const std::size_t tab = l.find('\t');
        if (at >= settled && tab != std::string_view::npos && read_field(l.substr(0, tab), rel))
            redone.insert(rel);
    }
    int read_error = in.error();
    in.rewind();
    bool keep = false;
    int error = 0;
    at = 0;
    for (std::uint64_t n = 0; in.next(l); at += n) {
        n = l.size();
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
            fs::remove_file(temp);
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
            if (!fs::write_whole(out.h, l.data(), l.size())) {
                error = errno;
                break;
            }
            ++results.earlier_lines[rel].lines;
            results.earlier_end += l.size();  // as written: a JSON line goes back to the run's form
        }
    }
    if (read_error == 0)
        read_error = in.error();
    // A copy cut short (a full disk, a read that failed) never replaces the
    // report: the run is refused with the report as it was.
    if (error == 0 && read_error == 0)
        error = fs::close_handle(std::exchange(out.h, fs::no_handle));
    if (error != 0 || read_error != 0) {
        fs::remove_file(temp);
        if (read_error != 0) {
            std::string why = "'";
            why += shown(report);
            why += "' cannot be read" + because(read_error) + ": nothing was written";
            refuse(why);
        }
        refuse_beside(temp, error);
    }
    // Closed before it is replaced: Windows replaces no file that is open.
    fs::close_handle(std::exchange(in_handle.h, fs::no_handle));
    if (const int renaming = fs::rename_over(temp, report); renaming != 0)
        refuse("'" + shown(report) + "' cannot be written" + because(renaming));
}

void open_report(const std::string& report, tally& results)
{
    const int error = fs::open_for_appending(report, results.report_fd);
    if (error == ELOOP)
        refuse("'" + shown(report) + "' is a symbolic link: nothing was written");
    if (error != 0)
        refuse("'" + shown(report) + "' cannot be written" + because(error));
    results.report_shown = shown(report);
}

void sort_report(const std::string& report, tally& results, bool complete)
{
    // Every line is in: the report is closed, so that a new form of it can
    // take its name (Windows replaces no file that is open).
    if (results.report_fd != fs::no_handle)
        fs::close_handle(std::exchange(results.report_fd, fs::no_handle));
    fs::handle_owner in;
    std::vector<piece> pieces;
    if (const int error = fs::open_for_reading(report, in.h); error != 0)
        return results.fail("the report " + results.report_shown + ": not sorted" + because(error));
    fs::read_blocking(in.h);
    if (!read_pieces(in.h, pieces, results.earlier_end))
        return results.fail("the report " + results.report_shown + ": not sorted" + because(errno));
    // The lines an earlier run left of a file that is no more as it was.
    const auto stale = [&](const piece& p) {
        if (p.at >= results.earlier_end)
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
    const fs::handle out = create_beside(temp);
    if (out == fs::no_handle)
        return results.fail("the report " + results.report_shown + ": not sorted" + because(errno));
    const bool written = write_pieces(in.h, out, pieces);
    int error = errno;
    fs::close_handle(std::exchange(in.h, fs::no_handle));
    if (!replace_report(out, temp, report, written, error))
        results.fail("the report " + results.report_shown + ": not sorted" + because(error));
}

void write_json_report(const std::string& report, tally& results)
{
    fs::handle_owner in_handle;
    if (const int opening = fs::open_for_reading(report, in_handle.h); opening != 0)
        return results.fail("the report " + results.report_shown + ": not written as JSON" + because(opening));
    fs::read_blocking(in_handle.h);
    line_reader in(in_handle.h);
    const std::string temp = report + ".json";
    const fs::handle out = create_beside(temp);
    int error = errno;
    if (out == fs::no_handle)
        return results.fail("the report " + results.report_shown + ": not written as JSON" + because(error));
    bool done = true;
    for (std::string_view l; done && in.next(l);) {
        const std::string j = json_report_line(l);
        done = j.empty() ? fs::write_whole(out, l.data(), l.size()) : fs::write_whole(out, j.data(), j.size());
        error = errno;
    }
    if (done && in.error() != 0) {
        done = false;
        error = in.error();
    }
    fs::close_handle(std::exchange(in_handle.h, fs::no_handle));
    if (!replace_report(out, temp, report, done, error))
        results.fail("the report " + results.report_shown + ": not written as JSON" + because(error));
}

void close_report(const std::string& report, tally& results)
{
    // By its name: a sorted report is a new file.
    fs::entry_status report_st;
    if (fs::status_of_path(report, report_st, false) == 0 && report_st.kind == fs::entry_kind::file &&
        report_st.size == 0)
        fs::remove_file(report);
    if (results.report_fd != fs::no_handle)
        fs::close_handle(std::exchange(results.report_fd, fs::no_handle));
}

}  // namespace cp949::tree
