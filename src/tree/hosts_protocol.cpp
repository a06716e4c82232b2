// SPDX-License-Identifier: MIT
#include "tree/hosts_protocol.h"

#include "driver/convert.h"
#include "tree/escape.h"

#include <charconv>
#include <vector>

namespace cp949::tree {

namespace {

// One path or text as a field in its own string, for the record builders below to join with tabs
// and a newline.
std::string field(std::string_view s)
{
    std::string f;
    append_field(f, s);
    return f;
}

// True only for a whole unsigned decimal: from_chars takes no sign and stops at any other byte, so
// "-1" and "12x" fail, as do an empty string and a value above 2^64-1.
bool number(std::string_view s, std::uint64_t& n)
{
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && error == std::errc{} && end == s.data() + s.size();
}

// The fields of a line split at its tabs; a D record's third field is the
// rest of the line, tabs and all.
std::vector<std::string_view> split(std::string_view l)
{
    std::vector<std::string_view> f;
    // The loop goes on while `at` is at most the size, so a field after a last tab is kept though
    // empty: "a\tb\t" gives "a", "b" and "", and an empty line gives one empty field.
    for (std::size_t at = 0; at <= l.size();) {
        // Once a D record has its type and its path, the rest of the line is its third field, its
        // own tabs kept: "D\tp\tx\ty" gives "D", "p" and "x\ty".
        if (f.size() == 2 && f[0] == "D") {
            f.push_back(l.substr(at));
            break;
        }
        // With no further tab, min turns npos into the size, so the field runs to the end and `at`
        // passes the size, ending the loop.
        const std::size_t tab = std::min(l.find('\t', at), l.size());
        f.push_back(l.substr(at, tab - at));
        at = tab + 1;
    }
    return f;
}

// A time as two fields: seconds (below 0 before 1970) and nanoseconds.
std::string time_fields(const struct timespec& t)
{
    // The seconds go through int64_t whatever the width of time_t; timespec keeps the nanoseconds
    // below one second, so 1.5 s before 1970 is written "-2\t500000000".
    return std::to_string(static_cast<std::int64_t>(t.tv_sec)) + "\t" + std::to_string(t.tv_nsec);
}

bool time_of(std::string_view sec, std::string_view nsec, struct timespec& t)
{
    std::int64_t s = 0;
    std::uint64_t ns = 0;
    const auto [end, error] = std::from_chars(sec.data(), sec.data() + sec.size(), s);
    // The seconds may be signed, as time_fields writes them; the nanoseconds must be a plain
    // number below 1000000000, or the whole record is refused.
    if (sec.empty() || error != std::errc{} || end != sec.data() + sec.size() || !number(nsec, ns) || ns >= 1000000000)
        return false;
    t.tv_sec = static_cast<time_t>(s);
    t.tv_nsec = static_cast<long>(ns);
    return true;
}

}  // namespace

// The letters come in the order a, r, R or S, J, B, and skip writes neither R nor S: --all with
// --on-error=replace and JSON lines gives "-aRJ:" and the hex, and no option at all gives "-".
std::string worker_flags(bool all, bool resume, const error_policy& policy, bool bom)
{
    std::string f = "-";
    if (all)
        f += 'a';
    if (resume)
        f += 'r';
    if (policy.mode != on_error::skip)
        f += policy.mode == on_error::replace ? 'R' : 'S';
    if (policy.form == line_form::json)
        f += 'J';
    if (bom)
        f += 'B';
    // The colon and the hex come last, so the reader splits the letters from the replacement at
    // the first colon.
    if (policy.mode == on_error::replace) {
        f += ':';
        f += to_hex(policy.replacement);
    }
    return f;
}

bool read_worker_flags(std::string_view flags, bool& all, bool& resume, error_policy& policy, std::string& replacement,
                       bool& bom)
{
    if (!flags.starts_with('-'))
        return false;
    const std::size_t colon = flags.find(':');
    const std::string_view letters = flags.substr(1, colon == std::string_view::npos ? flags.npos : colon - 1);
    // Any other letter refuses the whole argument; order and repeats do not matter, since each
    // letter is only looked for.
    if (letters.find_first_not_of("arRSJB") != std::string_view::npos)
        return false;
    const auto has = [&](char c) { return letters.find(c) != std::string_view::npos; };
    all = has('a');
    resume = has('r');
    bom = has('B');
    if (has('R') && has('S'))
        return false;
    policy.mode = has('R') ? on_error::replace : has('S') ? on_error::stop : on_error::skip;
    policy.form = has('J') ? line_form::json : line_form::text;
    // A replacement comes with replace alone, and is checked as the
    // coordinator's command line was.
    if ((colon != std::string_view::npos) != (policy.mode == on_error::replace))
        return false;
    if (policy.mode == on_error::replace) {
        // The hex is held to the limits parse_command_line puts on --replacement: at most
        // longest_replacement bytes, and valid UTF-8.
        if (!from_hex(flags.substr(colon + 1), replacement) || replacement.size() > longest_replacement ||
            !is_utf8(reinterpret_cast<const unsigned char*>(replacement.data()), replacement.size()))
            return false;
        policy.replacement = replacement;
    }
    return true;
}

std::string job_record(std::string_view old_rel, std::string_view new_rel)
{
    return field(old_rel) + "\t" + field(new_rel) + "\n";
}

bool read_job_record(std::string_view line, std::string& old_rel, std::string& new_rel)
{
    // The first tab parts the two fields, so the old path's field may hold no raw tab; a line with
    // no tab is refused.
    const std::size_t tab = line.find('\t');
    return tab != std::string_view::npos && read_field(line.substr(0, tab), old_rel) &&
        read_field(line.substr(tab + 1), new_rel);
}

std::string version_record(std::string_view version, std::string_view host)
{
    return "V\t" + field(version) + "\t" + field(host) + "\n";
}

std::string file_record(done_kind k, std::uint64_t lines, std::uint64_t bytes, std::string_view new_rel,
                        std::uint64_t first)
{
    // The kind's letter is the enum's own value; `first` is written only for utf8_strays, which
    // gives that record six fields where the others have five, as read_record checks.
    return std::string("F\t") + static_cast<char>(k) + "\t" + std::to_string(lines) + "\t" + std::to_string(bytes) +
        "\t" + (k == done_kind::utf8_strays ? std::to_string(first) + "\t" : std::string()) + field(new_rel) + "\n";
}

std::string before_record(std::uint64_t bytes, std::string_view new_rel)
{
    return "B\t" + std::to_string(bytes) + "\t" + field(new_rel) + "\n";
}

std::string failed_record(std::string_view new_rel, std::string_view why)
{
    return "X\t" + field(new_rel) + "\t" + field(why) + "\n";
}

std::string special_record(std::string_view new_rel, std::string_view old_rel)
{
    return "S\t" + field(new_rel) + "\t" + field(old_rel) + "\n";
}

std::string diagnostic_records(std::string_view lines)
{
    std::string records;
    std::size_t at = 0;
    while (at < lines.size()) {
        // Each line, cut after its newline or at the last byte, gets "D\t" in front:
        // "a\tx\nb\ty\n" becomes "D\ta\tx\nD\tb\ty\n"; empty text gives no records.
        const std::size_t end = std::min(lines.find('\n', at), lines.size() - 1);
        records += "D\t";
        records.append(lines, at, end - at + 1);
        at = end + 1;
    }
    return records;
}

std::string times_record(std::string_view new_rel, const struct timespec& atime, const struct timespec& mtime)
{
    return "T\t" + time_fields(atime) + "\t" + time_fields(mtime) + "\t" + field(new_rel) + "\n";
}

bool read_record(std::string_view line, record& r)
{
    const std::vector<std::string_view> f = split(line);
    if (f[0].size() != 1)
        return false;
    r = record{};
    // Any byte is cast to the kind; one that names no kind matches no case and falls through to
    // the false below.
    r.what = static_cast<record::kind>(f[0][0]);
    switch (r.what) {
    case record::kind::version:
        return f.size() == 3 && read_field(f[1], r.text) && read_field(f[2], r.path);
    case record::kind::file: {
        if (f.size() < 5 || f[1].size() != 1 || std::string_view("cbuns").find(f[1][0]) == std::string_view::npos)
            return false;
        r.done = static_cast<done_kind>(f[1][0]);
        const bool strays = r.done == done_kind::utf8_strays;  // the offset of the first before the path
        // The path is the last field in both shapes, so f.back() finds it whether or not `first`
        // is there.
        return f.size() == (strays ? 6u : 5u) && number(f[2], r.lines) && number(f[3], r.bytes) &&
            (!strays || number(f[4], r.first)) && read_field(f.back(), r.path);
    }
    case record::kind::before:
        return f.size() == 3 && number(f[1], r.bytes) && read_field(f[2], r.path);
    case record::kind::failed:
        return f.size() == 3 && read_field(f[1], r.path) && read_field(f[2], r.text);
    case record::kind::special:
        return f.size() == 3 && read_field(f[1], r.path) && read_field(f[2], r.old_path);
    case record::kind::times:
        return f.size() == 6 && time_of(f[1], f[2], r.atime) && time_of(f[3], f[4], r.mtime) &&
            read_field(f[5], r.path);
    case record::kind::diagnostic:
        if (f.size() != 3 || !read_field(f[1], r.path))
            return false;
        // The diagnostic line is taken as it came, not read back as a field.
        r.text.assign(f[2]);
        return true;
    }
    return false;
}

}  // namespace cp949::tree
