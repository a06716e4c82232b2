// SPDX-License-Identifier: MIT
// The coordinator of --hosts taking its workers' records (record_reader):
// a file's report lines reach the report only with the record that says
// what became of it, and its copy gets the times its worker told only then;
// lines of a file whose record never came stay out; a copy that cannot
// have its times goes and is listed; a file never answered for is listed;
// the mark of an unfinished copy is days from any original time.
#include "tree/hosts.h"

#include "tree/copy_file.h"
#include "tree/hosts_protocol.h"
#include "tree/options.h"
#include "tree/tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cp949::tree;

namespace {

// NEW in a temporary folder, and the report beside it.
struct coordinator : testing::Test {
    std::string base, new_root, report;
    int new_fd = -1;
    tally results;
    pending_files pending;

    void SetUp() override
    {
        char name[] = "/tmp/hosts_coordinator_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        new_root = base + "/new";
        report = base + "/new.report";
        ASSERT_EQ(mkdir(new_root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((new_root + "/d").c_str(), 0700), 0);
        new_fd = open(new_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        results.report_fd = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(results.report_fd, 0);
    }
    void TearDown() override
    {
        close(new_fd);
        close(results.report_fd);
        for (const char* f : {"/new/d/a", "/new/d/b", "/new/d/c", "/new/top", "/new.report"})
            unlink((base + f).c_str());
        rmdir((new_root + "/d").c_str());
        rmdir(new_root.c_str());
        rmdir(base.c_str());
    }

    // A copy as a worker names it: with the mark of an unfinished one.
    void make_copy(const std::string& rel)
    {
        std::ofstream(new_root + "/" + rel) << "copy";
        const struct timespec mark[2] = {{0, UTIME_OMIT}, {0, 0}};
        ASSERT_EQ(utimensat(new_fd, rel.c_str(), mark, 0), 0);
    }
    // Reads records as they come from a worker's output.
    void feed(record_reader& reader, const std::string& records)
    {
        line_splitter lines;
        lines.feed(records.data(), records.size(), [&](std::string_view l) {
            record r;
            ASSERT_TRUE(read_record(l, r)) << l;
            reader.take(r);
        });
    }
    std::string report_text()
    {
        std::ifstream in(report);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool failed_with(const std::string& line)
    {
        return std::find(results.failed.begin(), results.failed.end(), line) != results.failed.end();
    }
};

const struct timespec atime = {1000000000, 5}, mtime = {981173106, 123456789};

TEST_F(coordinator, LinesAndTimesOnlyWithTheFilesRecord)
{
    make_copy("d/a");
    make_copy("d/b");
    for (const char* f : {"d/a", "d/b", "top"})
        pending.add(f);
    {
        record_reader reader(results, pending, new_fd);
        // d/a's lines, interleaved with d/b's, which never gets its record.
        feed(reader,
             diagnostic_records("d/a\tat byte 1: bad 80\n") + diagnostic_records("d/b\tat byte 7: bad ff\n") +
                 diagnostic_records("d/a\tat byte 9: bad a2 e8\n"));
        EXPECT_EQ(report_text(), "");
        feed(reader, times_record("d/b", atime, mtime) + times_record("d/a", atime, mtime));
        feed(reader, file_record(done_kind::converted, 2, 100, "d/a"));
        EXPECT_EQ(report_text(), "d/a\tat byte 1: bad 80\nd/a\tat byte 9: bad a2 e8\n");
        EXPECT_EQ(results.converted, 1u);
        EXPECT_EQ(results.files_done.load(), 1u);
    }
    struct stat st;
    ASSERT_EQ(stat((new_root + "/d/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, atime.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, atime.tv_nsec);
    // d/b keeps its mark, its lines stay out of the report, and it is
    // listed with the file no record came for at all.
    ASSERT_EQ(stat((new_root + "/d/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 0);
    pending.list(results);
    EXPECT_EQ(report_text(), "d/a\tat byte 1: bad 80\nd/a\tat byte 9: bad a2 e8\n");
    EXPECT_TRUE(failed_with("d/b: not done by the hosts"));
    EXPECT_TRUE(failed_with("top: not done by the hosts"));
    EXPECT_EQ(results.failed.size(), 2u);
}

TEST_F(coordinator, FailedFilesKeepTheirLines)
{
    pending.add("d/c");
    record_reader reader(results, pending, new_fd);
    feed(reader,
         diagnostic_records("d/c\tat byte 3: bad 80\n") +
             failed_record("d/c", "not written (No space left on device)"));
    EXPECT_EQ(report_text(), "d/c\tat byte 3: bad 80\n");
    EXPECT_TRUE(failed_with("d/c: not written (No space left on device)"));
    pending.list(results);
    EXPECT_EQ(results.failed.size(), 1u);
}

TEST_F(coordinator, ACopyWithoutItsTimesGoes)
{
    make_copy("d/a");
    make_copy("d/b");
    record_reader reader(results, pending, new_fd);
    // No times told for d/a; d/b's told for a file that is not there.
    feed(reader, diagnostic_records("d/a\tat byte 1: bad 80\n") + file_record(done_kind::converted, 1, 4, "d/a"));
    feed(reader, times_record("d/c", atime, mtime) + file_record(done_kind::binary, 0, 4, "d/c"));
    struct stat st;
    EXPECT_NE(stat((new_root + "/d/a").c_str(), &st), 0);
    EXPECT_EQ(stat((new_root + "/d/b").c_str(), &st), 0);
    EXPECT_TRUE(failed_with("d/a: its times not told by its host"));
    EXPECT_TRUE(failed_with("d/c: times not set (No such file or directory)"));
    EXPECT_EQ(results.converted + results.binary, 0u);
    EXPECT_EQ(results.files_done.load(), 0u);
}

TEST_F(coordinator, OtherRecords)
{
    pending.add("d/a");
    pending.add("fifo");
    record_reader reader(results, pending, new_fd);
    feed(reader,
         version_record("0.0.1", "old-host") + version_record(program_version, "good-host") + before_record(12, "d/a") +
             special_record("fifo", "fifo"));
    ASSERT_EQ(reader.wrong_hosts.size(), 1u);
    EXPECT_EQ(reader.wrong_hosts[0], "old-host runs version 0.0.1, not " + std::string(program_version));
    EXPECT_EQ(results.before, 1u);
    EXPECT_EQ(results.specials.size(), 1u);
    pending.list(results);
    EXPECT_TRUE(results.failed.empty());
}

// The mark a worker names a copy with is days from the original's time,
// whatever it is, so that no rounding of a file system's times meets it.
TEST(UnfinishedMark, DaysFromTheOriginal)
{
    constexpr time_t day = 86400;
    const struct timespec times[] = {{0, 0},           {0, 999999999},   {1, 0},         {-1, 5},
                                     {7 * day - 1, 0}, {7 * day, 0},     {14 * day, 0},  {-7 * day, 0},
                                     {981173106, 1},   {-2208988800, 0}, {4102444800, 0}};
    for (const struct timespec& t : times) {
        const struct timespec mark = unfinished_mark(t);
        EXPECT_GE(mark.tv_sec > t.tv_sec ? mark.tv_sec - t.tv_sec : t.tv_sec - mark.tv_sec, day) << t.tv_sec;
        EXPECT_EQ(mark.tv_nsec, 0);
    }
}

}  // namespace
