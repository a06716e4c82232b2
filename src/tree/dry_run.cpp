// SPDX-License-Identifier: MIT
#include "tree/dry_run.h"

#include "tree/escape.h"

#include <algorithm>

namespace cp949::tree {

void dry_lines::add(std::string path, std::string line)
{
    // Lines come from the walk and from every copying thread at once, so each add takes the lock.
    std::lock_guard lock(m_);
    lines_.emplace_back(std::move(path), std::move(line));
}

std::string dry_lines::sorted()
{
    std::lock_guard lock(m_);
    // The sort is stable and compares only paths, so lines about one path keep the order they were
    // added in.
    std::stable_sort(lines_.begin(), lines_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string s;
    for (const auto& [path, line] : lines_)
        s += line + "\n";
    return s;
}

std::string dry_file_line(done_kind k, std::string_view new_rel, std::uint64_t lines, std::uint64_t first)
{
    const std::string n = std::to_string(lines);
    switch (k) {
    case done_kind::converted:
        // A converted file with no diagnostics gets no reason; with `lines` 1 this yields "convert
        // P: 1 bad unit", with 3 "convert P: 3 bad units".
        return "convert " + shown(new_rel) + (lines == 0 ? "" : ": " + n + (lines == 1 ? " bad unit" : " bad units"));
    case done_kind::binary:
        return "copy " + shown(new_rel) + ": binary";
    case done_kind::utf8:
        return "copy " + shown(new_rel) + ": already UTF-8";
    case done_kind::utf8_strays:
        return "copy " + shown(new_rel) + ": " + utf8_strays_note(lines, first);
    case done_kind::neither:
        // Neither falls out of the switch to the line after it, so every kind ends in a return.
        break;
    }
    return "copy " + shown(new_rel) + ": reads as neither CP949 nor UTF-8 (" + n + " units are not CP949)";
}

std::string dry_failed_line(std::string_view new_rel, std::string_view why)
{
    // A reason that starts with stopped_why becomes a refuse line that keeps only the text after
    // that prefix, the first bad unit's line.
    if (why.starts_with(stopped_why))
        return "refuse " + shown(new_rel) +
            ": --on-error=stop at its first bad unit: " + std::string(why.substr(stopped_why.size()));
    return "fail " + shown(new_rel) + ": " + std::string(why);
}

void dry_sink::file_done(done_kind k, const std::string& new_rel, std::uint64_t n, std::uint64_t bytes,
                         std::uint64_t first)
{
    lines.add(new_rel, dry_file_line(k, new_rel, n, first));
    results.file_done(k, new_rel, n, bytes, first);
}

void dry_sink::done_before(const std::string& new_rel, std::uint64_t bytes)
{
    // A copy finished by an earlier run is counted but gets no line.
    results.done_before(new_rel, bytes);
}

void dry_sink::failed(const std::string& new_rel, const std::string& why)
{
    lines.add(new_rel, dry_failed_line(new_rel, why));
    results.fail(shown(new_rel) + ": " + why);
}

// Keyed and shown by its OLD path.
void dry_sink::special(const std::string&, const std::string& old_rel)
{
    lines.add(old_rel, "leave out " + shown(old_rel) + ": not a file, folder or symbolic link");
    results.special(old_rel);
}

// Diagnostic lines are dropped in a dry run; only their count reaches the file's line.
void dry_sink::report(const std::string&) {}

void dry_sink::dry_linked(const std::string& new_rel, const std::string& to, std::uint64_t bytes)
{
    lines.add(new_rel, "hard link " + shown(new_rel) + " -> " + shown(to));
    results.linked(new_rel, bytes);
}

}  // namespace cp949::tree
