// SPDX-License-Identifier: MIT
// The rooms of --resume: the record of a run beside NEW (its text written
// out here by hand, read back, never written through a link), the report's
// lines kept from an earlier run and dropped where their file was done
// again, removed or never found, and entries of NEW removed whole (a file
// that loses a name while it has others loses its modification time).
#include "tree/prune.h"
#include "tree/report.h"
#include "tree/run_record.h"
#include "tree/tally.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cp949::tree;

namespace {

// A fresh folder, removed with all it holds at the end.
struct scratch {
    std::string path;
    scratch()
    {
        char name[] = "/tmp/tree_resume_unit.XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch() { std::system(("rm -rf -- '" + path + "'").c_str()); }
};

std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RunRecord, TextAsWritten)
{
    const run_record r{2049, 131073, "/srv/old\n\t\\x", 77, "--all --on-error=replace --replacement=\\x1b"};
    EXPECT_EQ(format_record(r),
              "cp949-to-utf8-tree run record 1\nold-device 2049\nold-inode 131073\nold-path /srv/old\\n\\t\\\\x\n"
              "settled 77\noptions --all --on-error=replace --replacement=\\\\x1b\n");
}

TEST(RunRecord, ReadBackWhatIsWritten)
{
    const run_record cases[] = {
        {0, 0, "/", 0, ""},  // 1.10.0 wrote no options
        {2049, 131073, "/srv/old", 5000, "--on-error=skip"},
        {1, 2, "/o", 3, "--keep-names --on-error=replace --replacement=\\n"},
        {~dev_t{0}, ~ino_t{0}, "/srv/\xb0\xa1 \xff\n\t\\", ~std::uint64_t{0}, "--all --on-error=stop"},
    };
    for (const run_record& r : cases) {
        run_record back;
        ASSERT_TRUE(parse_record(format_record(r), back)) << r.old_path;
        EXPECT_EQ(back, r) << r.old_path;
    }
}

TEST(RunRecord, NotARecord)
{
    const std::string good = format_record({1, 2, "/old", 3, ""});
    const std::string cases[] = {
        "",
        "something else\n",
        "cp949-to-utf8-tree run record 2\nold-device 1\nold-inode 2\nold-path /old\nsettled 3\n",
        "cp949-to-utf8-tree run record 1\nold-device 1\nold-inode 2\nold-path /old\n",  // no settled
        "cp949-to-utf8-tree run record 1\nold-device 1\nold-path /old\nsettled 3\n",    // no inode
        "cp949-to-utf8-tree run record 1\nold-device x\nold-inode 2\nold-path /old\nsettled 3\n",
        "cp949-to-utf8-tree run record 1\nold-device 1z\nold-inode 2\nold-path /old\nsettled 3\n",
        "cp949-to-utf8-tree run record 1\nold-device 1\nold-inode 2\nold-path /old\\q\nsettled 3\n",
        "cp949-to-utf8-tree run record 1\nold-device 1\nold-inode 2\nold-path /old\nsettled 3\noptions a\\q\n",
        "cp949-to-utf8-tree run record 1\nold-device 1\nold-inode 2\nold-path /old\nsettled 3\noptions a",
        good.substr(0, good.size() - 1),  // cut short
    };
    for (const std::string& text : cases) {
        run_record r;
        EXPECT_FALSE(parse_record(text, r)) << text;
    }
    // The options are written once and never empty: an empty line or a
    // second one says nothing sure of what shaped NEW.
    for (const char* options : {"options \n", "options --on-error=skip\noptions --on-error=stop\n",
                                "options --on-error=stop\noptions --on-error=stop\n"}) {
        run_record r;
        EXPECT_FALSE(parse_record(good + options, r)) << options;
    }
}

TEST(RunRecord, FileNeverThroughALink)
{
    scratch s;
    const std::string path = s.path + "/new.run", victim = s.path + "/victim";
    run_record r;
    EXPECT_EQ(read_record(path, r), ENOENT);
    const run_record written{5, 6, "/old", 7, "--on-error=stop"};
    ASSERT_EQ(write_record(path, written), 0);
    ASSERT_EQ(read_record(path, r), 0);
    EXPECT_EQ(r, written);
    EXPECT_EQ(text_of(path), format_record(written));

    // A link at the record: read refused; written, the link is replaced
    // and its target stays as it was.
    write_text(victim, "victim\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(read_record(path, r), ELOOP);
    ASSERT_EQ(write_record(path, written), 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(text_of(victim), "victim\n");

    // A link where the new record is first written: refused, no write.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
    EXPECT_EQ(write_record(path, {8, 9, "/other", 10, ""}), ELOOP);
    EXPECT_EQ(text_of(victim), "victim\n");
    ASSERT_EQ(read_record(path, r), 0);
    EXPECT_EQ(r, written);

    write_text(path, "not a record\n");
    EXPECT_EQ(read_record(path, r), EINVAL);
}

// The report of an earlier run, resumed: which lines stay, and which go at
// the end of the run.
struct resumed_report : ::testing::Test {
    scratch s;
    std::string report;
    int new_fd = -1;
    tally results;

    void SetUp() override
    {
        ASSERT_EQ(mkdir((s.path + "/new").c_str(), 0700), 0);
        for (const char* name : {"a", "b", "c", "e"})
            write_text(s.path + "/new/" + name, "x");
        ASSERT_EQ(mkdir((s.path + "/new/f").c_str(), 0700), 0);
        report = s.path + "/new.report";
        new_fd = open((s.path + "/new").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(new_fd, 0);
    }
    void TearDown() override { close(new_fd); }
};

TEST_F(resumed_report, LinesOfFilesInNewStay)
{
    // d is not in NEW, f is a folder: their lines go.
    write_text(report, "a\t1\na\t2\nb\t3\nd\t4\nf\t5\nc\t6\n");
    keep_finished_report_lines(report, new_fd, results, 1000);
    EXPECT_EQ(text_of(report), "a\t1\na\t2\nb\t3\nc\t6\n");
    EXPECT_EQ(results.earlier_end, 16u);
    EXPECT_EQ(results.earlier_lines["a"].lines, 2u);
    EXPECT_EQ(results.earlier_lines.count("d"), 0u);
}

TEST_F(resumed_report, LinesOfARunThatNeverEndedReplaceTheirFilesOlderOnes)
{
    // The first 12 bytes are settled; b and e were done again after them.
    write_text(report, "a\t1\nb\t2\nc\t3\nb\tnew\ne\tnew\n");
    keep_finished_report_lines(report, new_fd, results, 12);
    EXPECT_EQ(text_of(report), "a\t1\nc\t3\nb\tnew\ne\tnew\n");
    EXPECT_EQ(results.earlier_lines["b"].lines, 1u);
}

TEST_F(resumed_report, LinesOfFilesDoneAgainOrRemovedGo)
{
    write_text(report, "a\t1\nb\t2\nc\t3\ne\t4\n");
    keep_finished_report_lines(report, new_fd, results, 1000);
    open_report(report, results);
    results.done_before("a", 1);
    results.redone("b");
    results.removed_entry("e", false);
    results.report("b\tnew\nb\tnew 2\n");  // b done again, its lines now
    // Interrupted: c, not met, keeps its lines.
    sort_report(report, results, false);
    EXPECT_EQ(text_of(report), "a\t1\nb\tnew\nb\tnew 2\nc\t3\n");
    EXPECT_TRUE(results.failed.empty());
    close_report(report, results);
}

TEST_F(resumed_report, AfterAWholeRunLinesOfFilesNotFoundDoneGo)
{
    write_text(report, "a\t1\nc\t3\nf/x\t4\n");
    write_text(s.path + "/new/f/x", "x");
    keep_finished_report_lines(report, new_fd, results, 1000);
    EXPECT_EQ(text_of(report), "a\t1\nc\t3\nf/x\t4\n");
    open_report(report, results);
    results.done_before("a", 1);
    results.removed_entry("f", true);  // a folder: all below it
    results.report("c\tnew\n");
    // c was done again without telling (its lines came first): a whole run
    // drops every kept line of a file not found done before.
    sort_report(report, results, true);
    EXPECT_EQ(text_of(report), "a\t1\nc\tnew\n");
    close_report(report, results);
}

TEST_F(resumed_report, EmptyAtTheEndIsRemoved)
{
    write_text(report, "b\t2\n");
    keep_finished_report_lines(report, new_fd, results, 1000);
    open_report(report, results);
    results.redone("b");
    sort_report(report, results, true);
    close_report(report, results);
    EXPECT_NE(access(report.c_str(), F_OK), 0);
}

TEST(Prune, RemovesAnEntryWholeNeverFollowingALink)
{
    scratch s;
    const std::string outside = s.path + "/outside";
    write_text(outside, "keep");
    const int fd = open(s.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // A deep folder, read-only all the way down, with files and links
    // (one to a file outside, one to a folder outside) at every level.
    std::string p = s.path + "/deep";
    for (int level = 0; level < 300; ++level) {
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << level;
        write_text(p + "/file", "x");
        ASSERT_EQ(symlink(outside.c_str(), (p + "/link").c_str()), 0);
        ASSERT_EQ(symlink(s.path.c_str(), (p + "/up").c_str()), 0);
        p += "/d";
    }
    for (std::string q = p.substr(0, p.size() - 2); q.size() > s.path.size(); q = q.substr(0, q.rfind('/')))
        chmod(q.c_str(), 0500);
    write_text(s.path + "/plain", "x");
    ASSERT_EQ(symlink(outside.c_str(), (s.path + "/alink").c_str()), 0);

    struct {
        const char* name;
        int error;
    } cases[] = {{"deep", 0}, {"plain", 0}, {"alink", 0}, {"missing", ENOENT}};
    for (const auto& c : cases) {
        EXPECT_EQ(remove_entry(fd, c.name), c.error) << c.name;
        struct stat st;
        EXPECT_NE(fstatat(fd, c.name, &st, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    EXPECT_EQ(text_of(outside), "keep");
    close(fd);
}

// A file that loses a name while it has others: noted, and its other names
// no longer bear its modification time (whatever it was, the start of 1970
// among them), with or without a set to note it in (a worker of --hosts
// has none); a name removed with its folder alike; a file of one name is
// not noted.
TEST(Prune, AFileThatLosesANameLosesItsTime)
{
    scratch s;
    const int fd = open(s.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const auto mtime_of = [&](const char* name) {
        struct stat st {};
        fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW);
        return st.st_mtim;
    };
    const auto set_mtime = [&](const char* name, time_t sec, long nsec) {
        const struct timespec t[2] = {{0, UTIME_OMIT}, {sec, nsec}};
        return utimensat(fd, name, t, AT_SYMLINK_NOFOLLOW);
    };
    const time_t week = 7 * 86400;
    const struct {
        time_t sec;
        long nsec;
        bool noted;  // in a set
    } cases[] = {{981173166, 5, true}, {981173166, 5, false}, {0, 0, true},      {2 * week, 0, false},
                 {-1, 0, true},        {week - 1, 999, true}, {-week, 0, false}, {1 << 30, 0, true}};
    for (const auto& c : cases) {
        const std::string at = std::to_string(c.sec) + "." + std::to_string(c.nsec);
        unlinked_copies unlinked;
        write_text(s.path + "/a", "x");
        ASSERT_EQ(link((s.path + "/a").c_str(), (s.path + "/b").c_str()), 0);
        ASSERT_EQ(set_mtime("a", c.sec, c.nsec), 0);
        struct stat b {};
        ASSERT_EQ(fstatat(fd, "b", &b, 0), 0);
        EXPECT_EQ(unlink_noting(fd, "a", c.noted ? &unlinked : nullptr), 0) << at;
        EXPECT_NE(access((s.path + "/a").c_str(), F_OK), 0) << at;
        const struct timespec now = mtime_of("b");
        EXPECT_FALSE(now.tv_sec == c.sec && now.tv_nsec == c.nsec) << at;
        EXPECT_EQ(unlinked.has(b.st_dev, b.st_ino), c.noted) << at;

        // b has one name now: removed, it is not noted.
        unlinked_copies alone;
        EXPECT_EQ(unlink_noting(fd, "b", &alone), 0) << at;
        EXPECT_FALSE(alone.has(b.st_dev, b.st_ino)) << at;
        // A name removed with its folder: the file's other name loses the time.
        write_text(s.path + "/c", "x");
        ASSERT_EQ(set_mtime("c", c.sec, c.nsec), 0);
        ASSERT_EQ(mkdir((s.path + "/d").c_str(), 0700), 0);
        ASSERT_EQ(link((s.path + "/c").c_str(), (s.path + "/d/c").c_str()), 0);
        EXPECT_EQ(remove_entry(fd, "d", &unlinked), 0) << at;
        const struct timespec c_now = mtime_of("c");
        EXPECT_FALSE(c_now.tv_sec == c.sec && c_now.tv_nsec == c.nsec) << at;
        struct stat cs {};
        ASSERT_EQ(fstatat(fd, "c", &cs, 0), 0);
        EXPECT_TRUE(unlinked.has(cs.st_dev, cs.st_ino)) << at;
        EXPECT_EQ(unlink_noting(fd, "c", &unlinked), 0) << at;
    }
    close(fd);
}

}  // namespace
