// SPDX-License-Identifier: MIT
#include "tree/tally.h"

#include "platform/platform.h"
#include "tree/escape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cp949::tree {

// For example " (No such file or directory)", as the platform describes ENOENT.
std::string because(int error)
{
    return std::string(" (") + platform::describe(error) + ")";
}

std::string join(std::string_view a, std::string_view b)
{
    // join("", "x") gives "x", so paths at the root get no leading slash; join("a", "x") gives
    // "a/x".
    if (a.empty())
        return std::string(b);
    std::string s(a);
    s.push_back('/');
    s.append(b);
    return s;
}

std::string utf8_strays_note(std::uint64_t bytes, std::uint64_t first)
{
    // For 3 bytes from offset 10: "UTF-8 but for 3 bytes that are not (offset 10)".
    return "UTF-8 but for " + std::to_string(bytes) + (bytes == 1 ? " byte that is not" : " bytes that are not") +
        " (offset " + std::to_string(first) + ")";
}

void tally::fail(std::string what)
{
    list(&tally::failed, std::move(what));
}

void tally::special(std::string_view old_rel)
{
    // Named by its path in OLD, in shown form, as it has no copy in NEW.
    list(&tally::specials, shown(old_rel));
}

void tally::bad_lines(std::string_view new_rel, std::uint64_t lines)
{
    // A file with no diagnostics is not listed under "with bad bytes".
    if (lines == 0)
        return;
    list(&tally::bad, shown(new_rel) + ": " + std::to_string(lines) + (lines == 1 ? " diagnostic" : " diagnostics"));
}

void tally::redone(std::string_view new_rel)
{
    // Filled before any thread starts, never grown after: a fresh run
    // takes no lock here.
    if (earlier_lines.empty())
        return;
    std::lock_guard lock(m);
    if (const auto it = earlier_lines.find(std::string(new_rel)); it != earlier_lines.end())
        it->second.state = earlier_state::gone;
}

void tally::linked(std::string_view new_rel, std::uint64_t bytes)
{
    // A further name counts as a file done, with its bytes in the progress, but under hard links,
    // not among the converted or copied.
    redone(new_rel);
    count(&tally::hard_links);
    files_done.fetch_add(1, std::memory_order_relaxed);
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
}

void tally::removed_entry(std::string_view new_rel, bool folder)
{
    std::lock_guard lock(m);
    // A folder is listed with a trailing slash and stands for all it held.
    removed.push_back(shown(new_rel) + (folder ? "/" : ""));
    if (!folder) {
        if (const auto it = earlier_lines.find(std::string(new_rel)); it != earlier_lines.end())
            it->second.state = earlier_state::gone;
        return;
    }
    // The slash keeps "ab/x" from counting as below "a" while "a/x" does.
    const std::string below = std::string(new_rel) + "/";
    for (auto& [path, earlier] : earlier_lines)
        if (path.starts_with(below))
            earlier.state = earlier_state::gone;
}

void tally::file_done(done_kind k, std::string_view new_rel, std::uint64_t lines, std::uint64_t bytes,
                      std::uint64_t first)
{
    // Redone first: this run's lines of the file take the place of the earlier run's.
    redone(new_rel);
    if (k == done_kind::utf8_strays) {
        // Kept as UTF-8, but NEW holds bytes that are not: named, as no
        // diagnostic line tells of them.
        count(&tally::utf8);
        list(&tally::not_converted, shown(new_rel) + ": " + utf8_strays_note(lines, first));
    } else if (k == done_kind::neither) {
        count(&tally::neither);
        list(&tally::not_converted,
             shown(new_rel) + ": not converted: reads as neither CP949 nor UTF-8 (" + std::to_string(lines) +
                 " units are not CP949)");
    } else {
        // Any other kind is counted by its own counter: converted, binary, or else UTF-8.
        count(k == done_kind::converted ? &tally::converted : k == done_kind::binary ? &tally::binary : &tally::utf8);
        bad_lines(new_rel, lines);
    }
    files_done.fetch_add(1, std::memory_order_relaxed);
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
}

void tally::done_before(const std::string& new_rel, std::uint64_t bytes)
{
    std::uint64_t lines = 0;
    {
        std::lock_guard lock(m);
        ++before;
        if (const auto it = earlier_lines.find(new_rel); it != earlier_lines.end()) {
            // A file the earlier run reported nothing of gets 0 lines and is not listed; one with
            // lines keeps them, marked before.
            lines = it->second.lines;
            it->second.state = earlier_state::before;
        }
    }
    // Called once the lock is released, as bad_lines takes the same mutex.
    bad_lines(new_rel, lines);
    files_done.fetch_add(1, std::memory_order_relaxed);
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
}

void tally::report(const std::string& lines)
{
    std::lock_guard lock(m);
    // One write per call under the lock, so the lines of one file are never split by another
    // thread's; errno is read before because() can change it.
    if (!platform::fs::write_whole(report_fd, lines.data(), lines.size()))
        failed.push_back("the report " + report_shown + ": not written" + because(errno));
}

void tally::count(std::uint64_t tally::*counter)
{
    std::lock_guard lock(m);
    // Through a member pointer, so one locked helper serves every counter.
    ++(this->*counter);
}

void tally::list(std::vector<std::string> tally::*items, std::string item)
{
    std::lock_guard lock(m);
    (this->*items).push_back(std::move(item));
}

std::string summary(tally& t, std::string_view program, bool resume, int signal)
{
    // Held for the whole summary, which also sorts the lists in place.
    std::lock_guard lock(t.m);
    std::string s = std::string(program) + ": ";
    char head[400];
    // The total adds up the five kinds: 5 converted, 2 binary, 3 UTF-8, 1 neither and 4 done
    // before make 15 files, 6 of them copied unchanged; hard links are not in it.
    std::snprintf(
        head, sizeof head, "%llu files: %llu converted, %llu copied unchanged (%llu binary, %llu already UTF-8",
        static_cast<unsigned long long>(t.converted + t.binary + t.utf8 + t.neither + t.before),
        static_cast<unsigned long long>(t.converted), static_cast<unsigned long long>(t.binary + t.utf8 + t.neither),
        static_cast<unsigned long long>(t.binary), static_cast<unsigned long long>(t.utf8));
    s += head;
    if (t.neither != 0)
        s += ", " + std::to_string(t.neither) + " neither CP949 nor UTF-8";
    s += "), ";
    if (resume)
        s += std::to_string(t.before) + " done before, ";
    s += std::to_string(t.bad.size()) + " with bad bytes, " + std::to_string(t.failed.size()) + " failed; " +
        std::to_string(t.folders) + " folders, " + std::to_string(t.links) + " symbolic links" +
        (t.hard_links != 0 ? ", " + std::to_string(t.hard_links) + " hard links" : std::string()) + "\n";
    auto list = [&](const std::string& title, std::vector<std::string>& items) {
        if (items.empty())
            return;
        std::sort(items.begin(), items.end());
        s += title + "\n";
        for (const std::string& item : items)
            s += "  " + item + "\n";
    };
    // The lists come in this order, each left out where empty.
    list("with bad bytes (their lines are in " + t.report_shown + "):", t.bad);
    list("failed:", t.failed);
    list("copied unchanged:", t.not_converted);
    list("names that would collide, left out:", t.collisions);
    list("left out, not a file, folder or symbolic link:", t.specials);
    list("names kept as they are, neither UTF-8 nor CP949:", t.kept_names);
    list("removed from NEW, as OLD no longer has them:", t.removed);
    // The interrupted line appears only when a signal stopped the run.
    if (signal != 0)
        s += "interrupted: " + std::to_string(t.files_done.load()) + " of " + std::to_string(t.files_total) +
            " files done; run again with --resume to finish\n";
    return s;
}

int exit_status(const tally& t)
{
    // Files with bad bytes or copied unchanged still give 0; a failure, a collision or something
    // unreadable gives 1.
    return t.failed.empty() && t.collisions.empty() && !t.unreadable ? 0 : 1;
}

void local_sink::file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes,
                           std::uint64_t first)
{
    results.file_done(k, new_rel, lines, bytes, first);
}

void local_sink::done_before(const std::string& new_rel, std::uint64_t bytes)
{
    results.done_before(new_rel, bytes);
}

void local_sink::failed(const std::string& new_rel, const std::string& why)
{
    // A failed file was not done before, so what an earlier run reported of it goes too.
    results.redone(new_rel);
    results.fail(shown(new_rel) + ": " + why);
}

void local_sink::special(const std::string& new_rel, const std::string& old_rel)
{
    // The same for an entry that is no longer a regular file: its earlier lines go.
    results.redone(new_rel);
    results.special(old_rel);
}

void local_sink::report(const std::string& lines)
{
    results.report(lines);
}

}  // namespace cp949::tree
