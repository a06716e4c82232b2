// SPDX-License-Identifier: MIT
// The records of --hosts without ssh: what the worker writes (against the
// records written out by hand), read back by the coordinator whatever the
// pieces the stream comes in, names with tabs, newlines, backslashes and
// bytes that are not UTF-8 kept to the byte, and lines that are no record
// turned away.
#include "tree/hosts_protocol.h"

#include "tree/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace cp949::tree;

namespace {

// Names a field must carry whole: a tab, a newline, a backslash, CP949
// bytes, a lone continuation byte, an escape byte, a carriage return.
const std::vector<std::string> hostile_names = {
    "plain.txt", "a\tb", "line\nbreak", "back\\slash", "\xb0\xa1.txt", "sub/\x80", "esc\x1b[31m", "cr\r", "\\x41", "",
};

TEST(HostsRecords, WrittenAsTheProtocolSays)
{
    struct {
        std::string got, expected;
    } cases[] = {
        {version_record("1.5.0", "host\t1"), "V\t1.5.0\thost\\t1\n"},
        {file_record(done_kind::converted, 3, 1024, "a/b\\c"), "F\tc\t3\t1024\ta/b\\\\c\n"},
        {file_record(done_kind::binary, 0, 0, "x"), "F\tb\t0\t0\tx\n"},
        {file_record(done_kind::utf8, 0, 18446744073709551615u, "x"), "F\tu\t0\t18446744073709551615\tx\n"},
        {file_record(done_kind::utf8_strays, 2, 4096, "n\t.txt", 2851), "F\ts\t2\t4096\t2851\tn\\t.txt\n"},
        {before_record(7, "d/\x01"), "B\t7\td/\\x01\n"},
        {failed_record("new\nname", "not written (No space left on device)"),
         "X\tnew\\nname\tnot written (No space left on device)\n"},
        {special_record("new\\fifo", "old\tfifo"), "S\tnew\\\\fifo\told\\tfifo\n"},
        {diagnostic_records("p\tline one\nq\\tq\tline\ttwo\n"), "D\tp\tline one\nD\tq\\tq\tline\ttwo\n"},
        {job_record("old\tname", "new/\xea\xb0\x80"), "old\\tname\tnew/\xea\xb0\x80\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(HostsRecords, ReadBackToTheByte)
{
    for (const std::string& name : hostile_names) {
        SCOPED_TRACE(name);
        record r;
        std::string line = file_record(done_kind::binary, 12, 345, name);
        line.pop_back();
        ASSERT_TRUE(read_record(line, r));
        EXPECT_EQ(r.what, record::kind::file);
        EXPECT_EQ(r.done, done_kind::binary);
        EXPECT_EQ(r.lines, 12u);
        EXPECT_EQ(r.bytes, 345u);
        EXPECT_EQ(r.path, name);

        line = file_record(done_kind::utf8_strays, 3, 678, name, 90);
        line.pop_back();
        ASSERT_TRUE(read_record(line, r));
        EXPECT_EQ(r.done, done_kind::utf8_strays);
        EXPECT_EQ(r.lines, 3u);
        EXPECT_EQ(r.bytes, 678u);
        EXPECT_EQ(r.first, 90u);
        EXPECT_EQ(r.path, name);

        line = failed_record(name, "why\t" + name);
        line.pop_back();
        ASSERT_TRUE(read_record(line, r));
        EXPECT_EQ(r.what, record::kind::failed);
        EXPECT_EQ(r.path, name);
        EXPECT_EQ(r.text, "why\t" + name);

        line = special_record("n/" + name, name);
        line.pop_back();
        ASSERT_TRUE(read_record(line, r));
        EXPECT_EQ(r.what, record::kind::special);
        EXPECT_EQ(r.path, "n/" + name);
        EXPECT_EQ(r.old_path, name);

        line = before_record(9, name);
        line.pop_back();
        ASSERT_TRUE(read_record(line, r));
        EXPECT_EQ(r.what, record::kind::before);
        EXPECT_EQ(r.bytes, 9u);
        EXPECT_EQ(r.path, name);

        std::string old_rel, new_rel;
        line = job_record(name, "n/" + name);
        line.pop_back();
        ASSERT_TRUE(read_job_record(line, old_rel, new_rel));
        EXPECT_EQ(old_rel, name);
        EXPECT_EQ(new_rel, "n/" + name);
    }
}

TEST(HostsRecords, VersionAndDiagnostic)
{
    record r;
    ASSERT_TRUE(read_record("V\t1.4.0\tbox\\x01", r));
    EXPECT_EQ(r.what, record::kind::version);
    EXPECT_EQ(r.text, "1.4.0");
    EXPECT_EQ(r.path, "box\x01");
    // A diagnostic's line is the rest of the record, its tabs and escapes
    // as they came.
    ASSERT_TRUE(read_record("D\ta\\tb\tat byte 3\tbad \\x80", r));
    EXPECT_EQ(r.what, record::kind::diagnostic);
    EXPECT_EQ(r.path, "a\tb");
    EXPECT_EQ(r.text, "at byte 3\tbad \\x80");
}

// The times a copy is to get: seconds before 1970 and the last nanosecond
// of a second come back as they went.
TEST(HostsRecords, Times)
{
    EXPECT_EQ(times_record("d/f", {1, 2}, {981173106, 123456789}), "T\t1\t2\t981173106\t123456789\td/f\n");
    EXPECT_EQ(times_record("a\tb", {-86400, 0}, {0, 999999999}), "T\t-86400\t0\t0\t999999999\ta\\tb\n");
    const struct timespec times[] = {{0, 0}, {-1, 999999999}, {4102444800, 1}, {-2208988800, 500}};
    for (const std::string& name : hostile_names)
        for (const struct timespec& a : times)
            for (const struct timespec& m : times) {
                std::string line = times_record(name, a, m);
                line.pop_back();
                record r;
                ASSERT_TRUE(read_record(line, r)) << line;
                EXPECT_EQ(r.what, record::kind::times);
                EXPECT_EQ(r.path, name);
                EXPECT_EQ(r.atime.tv_sec, a.tv_sec);
                EXPECT_EQ(r.atime.tv_nsec, a.tv_nsec);
                EXPECT_EQ(r.mtime.tv_sec, m.tv_sec);
                EXPECT_EQ(r.mtime.tv_nsec, m.tv_nsec);
            }
}

TEST(HostsRecords, BadRecordsTurnedAway)
{
    const char* bad[] = {
        "",                                  // empty
        "Q\tx",                              // no such letter
        "FF\tc\t1\t2\tx",                    // a letter of two
        "F\tz\t1\t2\tx",                     // no such kind
        "F\tc\t1\t2",                        // a field short
        "F\tc\t1\t2\tx\ty",                  // a field too many
        "F\tc\tone\t2\tx",                   // not a number
        "F\tc\t1\t-2\tx",                    // a sign
        "F\tc\t1\t\tx",                      // an empty number
        "F\ts\t1\t2\tx",                     // stray bytes without the first's offset
        "F\tc\t1\t2\t3\tx",                  // an offset where it has none
        "F\tc\t1\t99999999999999999999\tx",  // past 64 bits
        "B\t12",                             // no path
        "B\t1x\tp",                          // a number with a tail
        "X\tp",                              // no reason
        "S\ta",                              // one path
        "S\ta\tb\tc",                        // three paths
        "S\tbad\\q\tp",                      // an escape that is none
        "S\tp\tcut\\x4",                     // an escape cut short
        "S\tends\\\tp",                      // a backslash at the end
        "V\t1.5.0",                          // no host
        "D\tp",                              // no line
        "D\tbad\\z\tline",                   // a path that does not read back
        "T\t1\t2\t3\t4",                     // times with no path
        "T\t1\t2\t3\t1000000000\tp",         // a nanosecond past the second
        "T\t1\t-2\t3\t4\tp",                 // nanoseconds below 0
        "T\tx\t2\t3\t4\tp",                  // seconds not a number
        "T\t1\t2\t\t4\tp",                   // empty seconds
    };
    for (const char* line : bad) {
        record r;
        EXPECT_FALSE(read_record(line, r)) << line;
    }
    std::string old_rel, new_rel;
    EXPECT_FALSE(read_job_record("no tab", old_rel, new_rel));
    EXPECT_FALSE(read_job_record("a\\q\tb", old_rel, new_rel));
}

TEST(HostsRecords, SplitAnywhereInTheStream)
{
    std::string stream = version_record("1.5.0", "h");
    for (const std::string& name : hostile_names) {
        stream += file_record(done_kind::converted, 1, 2, name);
        std::string line;
        append_field(line, name);
        stream += diagnostic_records(line + "\tat byte 1\n");
    }
    std::vector<std::string> whole;
    line_splitter all;
    all.feed(stream.data(), stream.size(), [&](std::string_view l) { whole.emplace_back(l); });
    ASSERT_EQ(whole.size(), 1 + 2 * hostile_names.size());
    EXPECT_TRUE(all.rest().empty());
    for (std::size_t piece = 1; piece <= 17; ++piece) {
        std::vector<std::string> got;
        line_splitter lines;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            lines.feed(stream.data() + at, std::min(piece, stream.size() - at),
                       [&](std::string_view l) { got.emplace_back(l); });
        EXPECT_EQ(got, whole) << "pieces of " << piece;
        EXPECT_TRUE(lines.rest().empty());
    }
    // A record cut short stays pending: it is never read as a record.
    line_splitter cut;
    std::size_t seen = 0;
    const std::string half = "F\tc\t1\t2\tna";
    cut.feed(half.data(), half.size(), [&](std::string_view) { ++seen; });
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(cut.rest(), half);
}

}  // namespace

// The worker's settings: each written by hand as the protocol says, and read
// back to the same options; flags that are malformed turned away.
TEST(HostsRecords, WorkerFlags)
{
    using cp949::error_policy;
    using cp949::line_form;
    using cp949::on_error;
    struct flags_case {
        bool all, resume;
        on_error mode;
        std::string replacement;
        line_form form;
        const char* written;
    };
    const std::vector<flags_case> cases = {
        {false, false, on_error::skip, "", line_form::text, "-"},
        {true, true, on_error::skip, "", line_form::text, "-ar"},
        {false, true, on_error::stop, "", line_form::json, "-rSJ"},
        {false, false, on_error::replace, "\xef\xbf\xbd", line_form::text, "-R:efbfbd"},
        {true, false, on_error::replace, "<?>", line_form::json, "-aRJ:3c3f3e"},
        {false, false, on_error::replace, "", line_form::text, "-R:"},
    };
    for (const flags_case& c : cases) {
        error_policy p;
        p.mode = c.mode;
        p.form = c.form;
        if (c.mode == on_error::replace)
            p.replacement = c.replacement;
        EXPECT_EQ(worker_flags(c.all, c.resume, p), c.written);
        bool all = !c.all, resume = !c.resume;
        error_policy back;
        back.mode = on_error::skip;
        std::string storage;
        bool bom = true;
        ASSERT_TRUE(read_worker_flags(c.written, all, resume, back, storage, bom)) << c.written;
        EXPECT_FALSE(bom) << c.written;
        EXPECT_EQ(all, c.all) << c.written;
        EXPECT_EQ(resume, c.resume) << c.written;
        EXPECT_EQ(back.mode, c.mode) << c.written;
        EXPECT_EQ(back.form, c.form) << c.written;
        if (c.mode == on_error::replace) {
            EXPECT_EQ(std::string(back.replacement), c.replacement) << c.written;
        }
    }
    const char* bad[] = {
        "",                                       // no dash
        "ar",                                     // no dash
        "-x",                                     // no such letter
        "-RS:3f",                                 // two modes
        "-R",                                     // replace without its text
        "-S:3f",                                  // a text without replace
        "-:3f",                                   // a text without replace
        "-R:3",                                   // an odd digit
        "-R:zz",                                  // not hexadecimal
        "-R:ff",                                  // not UTF-8
        "-R:c0af",                                // overlong
        "-R:3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f",  // 17 bytes
    };
    for (const char* f : bad) {
        bool all = false, resume = false;
        error_policy p;
        std::string storage;
        bool bom = false;
        EXPECT_FALSE(read_worker_flags(f, all, resume, p, storage, bom)) << f;
    }
    // --bom, with and without other settings.
    for (const auto& [all, written] : {std::pair{false, "-B"}, std::pair{true, "-aB"}}) {
        EXPECT_EQ(worker_flags(all, false, error_policy{}, true), written);
        bool all_back = !all, resume = true, bom = false;
        error_policy p;
        std::string storage;
        ASSERT_TRUE(read_worker_flags(written, all_back, resume, p, storage, bom)) << written;
        EXPECT_TRUE(bom) << written;
        EXPECT_EQ(all_back, all) << written;
    }
}
