// SPDX-License-Identifier: MIT
// utf8-to-cp949 --in-place, run end to end in a temporary folder: each file
// converted where it stands to the bytes Python's cp949 codec gives for it,
// and each file refused (CP949 already, neither, binary, a link, another
// hard link, no regular file, open for writing elsewhere, standard error's
// file) with its line and status, left as it was; so is a file whose
// lines, or whose new file, cannot be written.
#include "cli_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string ga = "\xea\xb0\x80", ga_cp = "\xb0\xa1";
const std::string e_acute = "\xc3\xa9";  // U+00E9, not in CP949
const std::string hangugeo = "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", hangugeo_cp = "\xc7\xd1\xb1\xb9\xbe\xee";
const std::string bom = "\xef\xbb\xbf";
// Conjoining jamo: U+1100 (L), U+1161 (V), U+11A8 (T).
const std::string jamo_l = "\xe1\x84\x80", jamo_v = "\xe1\x85\xa1", jamo_t = "\xe1\x86\xa8";
// Read as CP949, 20 bytes that are no code: neither CP949 text nor UTF-8.
const std::string neither_text = std::string(20, '\x80') + "a\n";

// The refusal of a file with units CP949 cannot take, no policy given.
std::string cannot_take(const std::string& name, int units)
{
    return "file '" + name + "': " + std::to_string(units) +
        (units == 1 ? " unit CP949 cannot take (a character it lacks, or invalid UTF-8)"
                    : " units CP949 cannot take (characters it lacks, or invalid UTF-8)") +
        ": --on-error=skip, --on-error=replace or --on-error=ncr converts it; left as it is.\n";
}

class EncoderInPlace : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        converter = ENCODER_PATH;
    }

    struct stat stat_of(const std::string& name)
    {
        struct stat st {};
        EXPECT_EQ(lstat((work / name).c_str(), &st), 0) << name;
        return st;
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(work))
            all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    // What Python's codec makes of the bytes of `input`, outside the work
    // folder: invalid UTF-8 decoded to U+FFFD for each unit, a leading byte
    // order mark dropped, with `nfc` composed (conjoining jamo into
    // syllables), then encoded to CP949 with the codec's `errors`. False
    // where no python3 with the cp949 codec runs here.
    bool python_cp949(const std::string& input, const std::string& errors, bool nfc, std::string& expected)
    {
        write_file(root / "oracle.py",
                   "import sys, unicodedata\n"
                   "s = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace')\n"
                   "if s.startswith('\\ufeff'):\n"
                   "    s = s[1:]\n"
                   "if sys.argv[3] == 'nfc':\n"
                   "    s = unicodedata.normalize('NFC', s)\n"
                   "open(sys.argv[4], 'wb').write(s.encode('cp949', sys.argv[2]))\n");
        write_file(root / "oracle.in", input);
        const std::string command = "cd '" + root.string() + "' && python3 oracle.py oracle.in " + errors + " " +
            (nfc ? "nfc" : "as-is") + " oracle.out";
        if (std::system(command.c_str()) != 0)
            return false;
        expected = read_file(root / "oracle.out");
        return true;
    }
};

// Each file converted in place to what Python's codec gives, with the lines
// of its units CP949 cannot take after its name.
TEST_F(EncoderInPlace, ConvertsAsPythonsCodec)
{
#ifdef CP949_EMULATED
    GTEST_SKIP() << "Python runs on the build machine, not under the emulator";
#endif
    const std::string lacks = "a" + e_acute + " " + hangugeo + "\n";
    const std::string lacks_line = "f: error: U+00E9 at 1, line 1, column 2 in f is not in CP949.\n";
    const struct {
        const char* what;
        std::string input;
        std::vector<std::string> options;
        const char* errors;  // Python's
        bool nfc;
        std::string lines;
    } cases[] = {
        {"prose", hangugeo + " " + ga + "\n" + hangugeo + "\n", {}, "strict", false, ""},
        {"a byte order mark dropped", bom + hangugeo + "\n", {}, "strict", false, ""},
        {"a byte order mark before ASCII dropped", bom + "abc\n", {}, "strict", false, ""},
        {"jamo composed", jamo_l + jamo_v + " " + jamo_l + jamo_v + jamo_t + "\n", {}, "strict", true, ""},
        {"jamo left with --no-compose",
         jamo_l + jamo_v + ga,
         {"--no-compose", "--on-error=ncr"},
         "xmlcharrefreplace",
         false,
         "f: error: U+1100 at 0, line 1, column 1 in f is not in CP949.\n"
         "f: error: U+1161 at 3, line 1, column 2 in f is not in CP949.\n"},
        {"skip", lacks, {"--on-error=skip"}, "ignore", false, lacks_line},
        {"replace", lacks, {"--on-error=replace"}, "replace", false, lacks_line},
        {"a replacement chooses replace", lacks, {"--replacement=?"}, "replace", false, lacks_line},
        {"ncr", lacks, {"--on-error=ncr"}, "xmlcharrefreplace", false, lacks_line},
        {"UTF-8 with a stray byte",
         hangugeo + hangugeo + hangugeo + "\xff\n",
         {"--on-error=ncr"},
         "xmlcharrefreplace",
         false,
         "f: error: invalid UTF-8 (byte ff) at 27, line 1, column 10 in f.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected;
        if (!python_cp949(c.input, c.errors, c.nfc, expected))
            GTEST_SKIP() << "no python3 with the cp949 codec";
        put("f", c.input);
        const ino_t before = stat_of("f").st_ino;
        std::vector<std::string> args = {"--in-place"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("f");
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.lines);
        EXPECT_TRUE(same_bytes(get("f"), expected));
        EXPECT_NE(stat_of("f").st_ino, before) << "a new file took the name";
        EXPECT_EQ(names(), std::vector<std::string>{"f"});
    }
}

// Files that are not UTF-8 text, links, other names and what is no regular
// file are left as they are, each with its line: status 1. ASCII alone is
// the same in CP949: nothing to do, not written.
TEST_F(EncoderInPlace, Refusals)
{
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string text;
        int status;
        std::string line;
    } cases[] = {
        {"CP949",
         {},
         hangugeo_cp + " " + ga_cp + "\n",
         1,
         "file 'f' reads as CP949, not UTF-8 (--force converts it anyway): left as it is.\n"},
        {"neither",
         {},
         neither_text,
         1,
         "file 'f' reads as neither UTF-8 nor CP949 (20 units are not CP949): left as it is.\n"},
        {"binary",
         {},
         std::string("\x00\x01", 2) + ga,
         1,
         "file 'f' reads as neither UTF-8 nor CP949 (--force converts it anyway): left as it is.\n"},
        {"characters CP949 lacks", {}, "a" + e_acute + hangugeo, 1, cannot_take("f", 1)},
        {"invalid UTF-8 by --force", {"--force"}, hangugeo_cp + "\n", 1, cannot_take("f", 5)},
        {"neither by --force", {"--force"}, neither_text, 1, cannot_take("f", 20)},
        {"ASCII", {}, "plain text\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("f", c.text);
        const ino_t before = stat_of("f").st_ino;
        std::vector<std::string> args = {"--in-place"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("f");
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(get("f"), c.text);
        EXPECT_EQ(stat_of("f").st_ino, before) << "not written";
        EXPECT_EQ(names(), std::vector<std::string>{"f"});
    }
}

// A symbolic link, another hard link, a FIFO and a socket: each refused
// with its line; the file after them is still converted. --follow converts
// the link's file, --force the file with another name, which keeps the old
// file.
TEST_F(EncoderInPlace, LinksAndWhatIsNoRegularFile)
{
    const std::string text = hangugeo + "\n", converted = hangugeo_cp + "\n";
    put("target", text);
    fs::create_symlink("target", work / "link");
    put("linked", text);
    fs::create_hard_link(work / "linked", work / "other-name");
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mknod((work / "socket").c_str(), S_IFSOCK | 0644, 0), 0);
    put("convert", text);
    const Result r = run({"--in-place", "link", "linked", "fifo", "socket", "convert"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "file 'link' is a symbolic link (--follow converts the file it leads to): left as it is.\n"
              "file 'linked' has other hard links, which the new file would not replace (--force converts it "
              "anyway): left as it is.\n"
              "file 'fifo' is not a regular file: left as it is.\n"
              "file 'socket' is not a regular file: left as it is.\n");
    EXPECT_EQ(get("target"), text);
    EXPECT_EQ(get("linked"), text);
    EXPECT_EQ(get("convert"), converted);

    const Result followed = run({"--in-place", "--follow", "link"});
    EXPECT_EQ(followed.status, 0);
    EXPECT_EQ(followed.err, "");
    EXPECT_TRUE(fs::is_symlink(work / "link"));
    EXPECT_EQ(get("target"), converted);

    const Result forced = run({"--in-place", "--force", "linked", "other-name"});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.err,
              "file 'other-name' is already converted under another name, which the new file has; this "
              "name keeps the old file: left as it is.\n");
    EXPECT_EQ(get("linked"), converted);
    EXPECT_EQ(get("other-name"), text);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"convert", "fifo", "link", "linked", "other-name", "socket", "target"}));
}

// --force over a CP949 file takes it as UTF-8: its bytes that are invalid
// UTF-8 go only by the policy given, as Python's codec does with them.
TEST_F(EncoderInPlace, ForceOverCp949)
{
#ifdef CP949_EMULATED
    GTEST_SKIP() << "Python runs on the build machine, not under the emulator";
#endif
    const std::string text = hangugeo_cp + " " + ga_cp + "\n";
    const struct {
        const char* policy;
        const char* errors;  // Python's
    } cases[] = {
        {"--on-error=skip", "ignore"}, {"--on-error=replace", "replace"}, {"--on-error=ncr", "xmlcharrefreplace"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        std::string expected;
        if (!python_cp949(text, c.errors, false, expected))
            GTEST_SKIP() << "no python3 with the cp949 codec";
        put("f", text);
        const Result r = run({"--in-place", "--force", c.policy, "f"});
        EXPECT_EQ(r.status, 0);
        // A line for each unit: U+0471 (C7 D1 as UTF-8) CP949 lacks, and the
        // rest of the bytes above ASCII, each invalid.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 7) << r.err;
        EXPECT_EQ(r.err.rfind("f: error: invalid UTF-8 (byte c7) at 0, line 1, column 1 in f.\n", 0), 0u) << r.err;
        EXPECT_TRUE(same_bytes(get("f"), expected));
    }
}

// --on-error=stop: the file with a unit CP949 cannot take stays as it was,
// and the run ends there with 249; the files before it are converted.
TEST_F(EncoderInPlace, StopLeavesTheFile)
{
    const std::string bad = "a" + e_acute + "\n";
    put("before", ga);
    put("bad", bad);
    put("after", ga);
    for (const char* form : {"--diagnostics=text", "--diagnostics=json"}) {
        SCOPED_TRACE(form);
        const Result r = run({"--in-place", "--on-error=stop", form, "before", "bad", "after"});
        EXPECT_EQ(r.status, 249);
        const std::string line = std::string(form) == "--diagnostics=json"
            ? "{\"file\":\"bad\",\"offset\":1,\"line\":1,\"column\":2,\"code_point\":\"U+00E9\",\"kind\":"
              "\"unmappable\"}\n"
            : "bad: error: U+00E9 at 1, line 1, column 2 in bad is not in CP949.\n";
        EXPECT_EQ(r.err, line + "file 'bad' has a unit CP949 cannot take: left as it is.\n");
        EXPECT_EQ(get("before"), ga_cp);
        EXPECT_EQ(get("bad"), bad);
        EXPECT_EQ(get("after"), ga) << "the run ended before it";
        EXPECT_EQ(names(), (std::vector<std::string>{"after", "bad", "before"}));
        put("before", ga);
    }
}

// --keep-date gives the new file the old one's times; without it the new
// file has the time it was written.
TEST_F(EncoderInPlace, KeepDate)
{
    const struct timespec old_times[2] = {{981173000, 5}, {981173045, 123456789}};  // 2001-02-03 04:04:05
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        put("k", ga);
        ASSERT_EQ(utimensat(AT_FDCWD, (work / "k").c_str(), old_times, 0), 0);
        const Result r = keep ? run({"--in-place", "--keep-date", "k"}) : run({"--in-place", "k"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const struct stat st = stat_of("k");
        EXPECT_EQ(get("k"), ga_cp);
        if (keep) {
            EXPECT_EQ(st.st_mtim.tv_sec, old_times[1].tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, old_times[1].tv_nsec);
            EXPECT_EQ(st.st_atim.tv_sec, old_times[0].tv_sec);
        } else {
            EXPECT_GT(st.st_mtim.tv_sec, old_times[1].tv_sec + 3600);
        }
    }
}

// Standard error appending to a file named: refused as the input that
// standard error writes to (254), the file holding what it had and the
// line; the other file is converted.
TEST_F(EncoderInPlace, StandardErrorWritesToTheFile)
{
    const std::string old = ga + "a" + e_acute;
    for (const char* name : {"f", "./f"}) {
        SCOPED_TRACE(name);
        put("f", old);
        put("g", ga);
        const Result r = run({"--in-place", "--on-error=skip", name, "g"}, [this] {
            const int fd = open((work / "f").c_str(), O_WRONLY | O_APPEND);
            dup2(fd, 2);
            close(fd);
        });
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(get("f"), old + "input file '" + name + "' is the file standard error writes to.\n");
        EXPECT_EQ(get("g"), ga_cp);
        EXPECT_EQ(names(), (std::vector<std::string>{"f", "g"}));
    }
}

// The lines of a file's units that cannot be written (standard error full,
// closed, or a pipe whose reader left): replaced, the file would lose those
// units with no record of them anywhere, so it stays as it was, in each
// mode that would convert it, and no temporary is left; a file with nothing
// to tell is still converted.
TEST_F(EncoderInPlace, UnitsLinesLostLeaveTheFile)
{
    const std::string bad = ga + "a" + e_acute + "\n";
    const auto full = [] {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 2);
        close(fd);
    };
    const auto reader_left = [] {
        int ends[2];
        if (pipe(ends) != 0)
            _exit(126);
        close(ends[0]);
        dup2(ends[1], 2);
        close(ends[1]);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> lost = {
        {"full", full}, {"closed", [] { close(2); }}, {"reader left", reader_left}};
    for (const char* mode : {"--on-error=skip", "--on-error=replace", "--on-error=ncr", "--replacement="}) {
        for (const auto& [what, setup] : lost) {
            SCOPED_TRACE(std::string(mode) + ", standard error " + what);
            put("bad", bad);
            put("clean", ga + "\n");
            const Result r = run({"--in-place", mode, "bad", "clean"}, setup);
            EXPECT_EQ(r.status, 250);
            EXPECT_EQ(get("bad"), bad) << "the file as it was, its unit kept";
            EXPECT_EQ(get("clean"), ga_cp + "\n");
            EXPECT_EQ(names(), (std::vector<std::string>{"bad", "clean"}));
        }
    }
}

// A file size limit below the new file's size: the file stays as it was,
// and no temporary is left.
TEST_F(EncoderInPlace, ASizeLimitLeavesTheFile)
{
    const std::string big = repeat(ga, 300000);  // 100000 syllables, 200000 bytes in CP949
    put("big", big);
    const Result limited = run({"--in-place", "big"}, [] {
        const struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(limited.status, 251);
    EXPECT_EQ(limited.err, "file 'big' is not able to have its new file written. (File too large)\n");
    EXPECT_EQ(get("big"), big);
    EXPECT_EQ(names(), std::vector<std::string>{"big"});
}

// A file another program holds open for writing is left as it is: what that
// program writes would go to the old file. Closed, it is converted.
TEST_F(EncoderInPlace, AFileOpenForWritingElsewhere)
{
#ifdef CP949_EMULATED
    GTEST_SKIP() << "under the emulator: leases are the emulator's";
#endif
    if (!leases_here())
        GTEST_SKIP() << "no leases here: the file is converted, only checked before and after the rename";
    put("f", ga + "\n");
    put("g", ga + "\n");
    const pid_t holder = hold_open_for_writing("f");
    ASSERT_GT(holder, 0) << "the holder has the file open";
    const Result r = run({"--in-place", "f", "g"});
    EXPECT_EQ(end_holder(holder), 128 + SIGKILL);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "file 'f' is open for writing by another program, whose writes would be lost: left as it is.\n");
    EXPECT_EQ(get("f"), ga + "\n");
    EXPECT_EQ(get("g"), ga_cp + "\n");
    const Result closed = run({"--in-place", "f"});
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.err, "");
    EXPECT_EQ(get("f"), ga_cp + "\n");
}

}  // namespace
