// SPDX-License-Identifier: MIT
#include "tree/run_record.h"

#include "platform/tree_platform.h"
#include "tree/escape.h"
#include "tree/report.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

namespace cp949::tree {

namespace fs = platform::fs;

namespace {

// parse_record takes no text that does not start with this line, whatever follows it.
constexpr std::string_view first_line = "cp949-to-utf8-tree run record 1\n";

// The rest of the line that starts with `key` and a space, or nothing
// where there is none or it has no end.
std::optional<std::string_view> value_of(std::string_view text, std::string_view key)
{
    // The key is looked for after a newline, so it matches only at the start of a line; the first
    // line ends with one, so the first key matches too. Only its first occurrence counts.
    std::string line = "\n";
    line += key;
    line += ' ';
    const std::size_t at = text.find(line);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t from = at + line.size(), end = text.find('\n', from);
    if (end == std::string_view::npos)
        return std::nullopt;
    return text.substr(from, end - from);
}

// The whole value must be decimal digits that fit: "", "12x" and a number past 64 bits all give
// false.
bool number_of(std::string_view text, std::string_view key, std::uint64_t& n)
{
    const auto v = value_of(text, key);
    if (!v || v->empty())
        return false;
    const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    return ec == std::errc{} && ptr == v->data() + v->size();
}

// The value is decoded as append_field wrote it; false where it is not such a field.
bool field_of(std::string_view text, std::string_view key, std::string& out)
{
    const auto v = value_of(text, key);
    return v && read_field(*v, out);
}

}  // namespace

// The options line is left out where empty, so such a record reads back with empty options, as it
// was.
std::string format_record(const run_record& r)
{
    std::string s(first_line);
    s += "old-device " + std::to_string(r.old_dev) + "\n";
    s += "old-inode " + std::to_string(r.old_ino) + "\n";
    s += "old-path ";
    append_field(s, r.old_path);
    s += "\nsettled " + std::to_string(r.settled) + "\n";
    if (!r.options.empty()) {
        s += "options ";
        append_field(s, r.options);
        s += '\n';
    }
    return s;
}

bool parse_record(std::string_view text, run_record& r)
{
    if (!text.starts_with(first_line))
        return false;
    // The numbers go into `r` only once every check has passed; on false, old_path and options may
    // already hold what was read.
    std::uint64_t dev = 0, ino = 0, settled = 0;
    if (!number_of(text, "old-device", dev) || !number_of(text, "old-inode", ino) ||
        !number_of(text, "settled", settled))
        return false;
    if (!field_of(text, "old-path", r.old_path))
        return false;
    // The options line is new in 1.11.0: a record without one says nothing
    // of them. One is written once and never empty: an empty one would pass
    // for a record without, and of two, neither is sure.
    r.options.clear();
    if (const std::size_t at = text.find("\noptions "); at != std::string_view::npos &&
        (!field_of(text, "options", r.options) || r.options.empty() ||
         text.find("\noptions ", at + 1) != std::string_view::npos))
        return false;
    r.old_dev = dev;
    r.old_ino = ino;
    r.settled = settled;
    return true;
}

int read_record(const std::string& path, run_record& r)
{
    fs::handle_owner in;
    if (const int error = fs::open_for_reading(path, in.h); error != 0)
        return error;
    fs::entry_status st;
    if (const int error = fs::status_of(in.h, st); error != 0)
        return error;
    // Anything over 64 KiB is taken as not a record, which keeps the buffer small.
    if (st.kind != fs::entry_kind::file || st.size > (1 << 16))
        return EINVAL;
    std::string text(static_cast<std::size_t>(st.size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const std::ptrdiff_t k = fs::read_some(in.h, text.data() + got, text.size() - got);
        if (k < 0)
            return errno;
        // A file that shrank while read ends the loop; the text is cut to what was read and parsed
        // as it is.
        if (k == 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    text.resize(got);
    return parse_record(text, r) ? 0 : EINVAL;
}

// The text goes to "PATH.new" first, so a run killed midway leaves the old record whole; a close
// that fails counts as a failure too.
int write_record(const std::string& path, const run_record& r)
{
    const std::string temp = path + ".new";
    const fs::handle out = create_beside(temp);
    if (out == fs::no_handle)
        return errno;
    const std::string text = format_record(r);
    int error = fs::write_whole(out, text.data(), text.size()) ? 0 : errno;
    if (const int closing = fs::close_handle(out); closing != 0 && error == 0)
        error = closing;
    if (error == 0)
        error = fs::rename_over(temp, path);
    // On any failure the temporary file goes and the record at `path` is as it was.
    if (error != 0)
        fs::remove_file(temp);
    return error;
}

}  // namespace cp949::tree
