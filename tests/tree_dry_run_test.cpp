// SPDX-License-Identifier: MIT
// --dry-run's lines: what each outcome says (against lines written out by
// hand, names shown as the summary shows them), and their order: by path,
// bytewise, whatever thread told them first, a path's lines as they came.
#include "tree/dry_run.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace cp949::tree;

namespace {

TEST(DryRun, OutcomeLines)
{
    struct line_case {
        done_kind kind;
        std::string path;
        std::uint64_t lines;
        std::string said;
    };
    const std::vector<line_case> cases = {
        {done_kind::converted, "a/b.txt", 0, "convert a/b.txt"},
        {done_kind::converted, "a/b.txt", 1, "convert a/b.txt: 1 bad unit"},
        {done_kind::converted, "a/b.txt", 12, "convert a/b.txt: 12 bad units"},
        {done_kind::binary, "bin", 0, "copy bin: binary"},
        {done_kind::utf8, "\xea\xb0\x80.txt", 0, "copy \xea\xb0\x80.txt: already UTF-8"},
        {done_kind::neither, "x", 50, "copy x: reads as neither CP949 nor UTF-8 (50 units are not CP949)"},
        {done_kind::converted, "\xb0\xa1\n.txt", 0, "convert \\xb0\\xa1\\n.txt"},  // one line, shown
    };
    for (const line_case& c : cases)
        EXPECT_EQ(dry_file_line(c.kind, c.path, c.lines), c.said);
    // UTF-8 with stray bytes: their number and the offset of the first.
    EXPECT_EQ(dry_file_line(done_kind::utf8_strays, "n.txt", 1, 2851),
              "copy n.txt: UTF-8 but for 1 byte that is not (offset 2851)");
    EXPECT_EQ(dry_file_line(done_kind::utf8_strays, "n.txt", 3, 0),
              "copy n.txt: UTF-8 but for 3 bytes that are not (offset 0)");
    EXPECT_EQ(dry_failed_line("d/f", std::string(stopped_why) + "ERROR: 128 is not defined in CP949."),
              "refuse d/f: --on-error=stop at its first bad unit: ERROR: 128 is not defined in CP949.");
    EXPECT_EQ(dry_failed_line("d/f", "not opened (Permission denied)"), "fail d/f: not opened (Permission denied)");
}

TEST(DryRun, SortedByPath)
{
    dry_lines lines;
    // Told from several threads at once, out of order.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&lines, t] {
            for (int i = 99; i >= 0; --i)
                if (i % 4 == t) {
                    const std::string name = std::to_string(100 + i).insert(0, 1, 'f');
                    lines.add(name, std::string("convert ").append(name));
                }
        });
    for (std::thread& t : threads)
        t.join();
    lines.add("\xea\xb0\x80", "rename \\xb0\\xa1 -> \xea\xb0\x80");  // bytes above ASCII after
    lines.add("\xea\xb0\x80", "folder \xea\xb0\x80/");               // the same path: in order
    lines.add("Z", "convert Z");                                     // capitals before
    std::string expected = "convert Z\n";
    for (int i = 0; i < 100; ++i)
        expected += "convert f" + std::to_string(100 + i) + "\n";
    expected += "rename \\xb0\\xa1 -> \xea\xb0\x80\nfolder \xea\xb0\x80/\n";
    EXPECT_EQ(lines.sorted(), expected);
}

}  // namespace
