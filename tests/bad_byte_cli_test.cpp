// SPDX-License-Identifier: MIT
// The built converter end to end with the choices of what becomes of a bad
// unit (--on-error, --replacement), --check, --in-place and JSON
// diagnostics: exact output bytes, standard error and exit status, also in
// hostile surroundings (a full device, closed standard error, a read-only
// folder, a size limit, a file written to or a signal while it is
// converted).
#include "cli_run.h"
#include "sanitized.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

namespace {

const std::string fffd = bytes({0xEF, 0xBF, 0xBD});
const std::string ga = bytes({0xEA, 0xB0, 0x80});  // U+AC00, CP949 B0 A1
const std::string ga_cp949 = bytes({0xB0, 0xA1});

// What a command line the converter refuses gets: the first line, what was
// wrong, then the usage and the hint.
std::string usage_error(const std::string& what)
{
    return "incorrect input params\n" + what +
        "\nusage: cp949-to-utf8 INPUT OUTPUT\nTry 'cp949-to-utf8 --help' for more information.\n";
}

// The line the converter writes for a lone byte, and for a pair at `offset`
// of the input named "in", as the earlier tests spell them.
std::string lone_line(int b)
{
    return "ERROR: " + std::to_string(b) + " is not defined in CP949.\n";
}
std::string pair_line(int first, int second, long long offset, const std::string& name = "in")
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "error: character %02x %02x at %8lld(%08llx) in %s is not defined in cp949.\n",
                  first, second, offset, offset, name.c_str());
    return buf;
}

struct mode_case {
    const char* what;
    std::string input;
    std::string skipped, replaced, stopped;  // the output of each mode
    std::string lines;                       // every unit's line; stopped, only the first
};

const std::vector<mode_case>& mode_cases()
{
    const std::string a4095(4095, 'a'), a65535(65535, 'a');
    static const std::vector<mode_case> cases = {
        {"empty input", "", "", "", "", ""},
        {"no bad unit", "A" + ga_cp949, "A" + ga, "A" + ga, "A" + ga, ""},
        {"a lone byte at the very start", bytes({0x80, 'A'}), "A", fffd + "A", "", lone_line(128)},
        {"a lead byte cut off by the end", bytes({'A', 0xB0}), "A", "A" + fffd, "A", pair_line(0xB0, 0xFF, 2)},
        {"a lone byte at the very end", bytes({'A', 0xFF}), "A", "A" + fffd, "A", lone_line(255)},
        {"a pair with an ASCII second byte, which is kept after the replacement", bytes({'A', 0x81, 0x0A}), "A\n",
         "A" + fffd + "\n", "A", pair_line(0x81, 0x0A, 2)},
        {"a pair that is no code between syllables", ga_cp949 + bytes({0xA2, 0xE8}) + ga_cp949, ga + ga, ga + fffd + ga,
         ga, pair_line(0xA2, 0xE8, 3)},
        {"two units: only the first stops", bytes({'A', 0xFF, 'B', 0xB0, 0xFF, 'C'}), "ABC",
         "A" + fffd + "B" + fffd + "C", "A", lone_line(255) + pair_line(0xB0, 0xFF, 4)},
        {"0xC9 alone at the span edge", a4095 + bytes({0xC9, 'A'}), a4095 + "A", a4095 + fffd + "A", a4095,
         lone_line(201)},
        {"a pair split across the read block's edge", a65535 + bytes({0xA2, 0xE8}) + "z", a65535 + "z",
         a65535 + fffd + "z", a65535, pair_line(0xA2, 0xE8, 65536)},
        {"a lead byte last in the block and the file", a65535 + bytes({0xB0}), a65535, a65535 + fffd, a65535,
         pair_line(0xB0, 0xFF, 65536)},
    };
    return cases;
}

// Input with bad units of every kind among text, over `size` bytes, and its
// output skipped and replaced by `r`, built piece by piece beside it.
struct long_text {
    std::string input, skipped, replaced;
    size_t units = 0;
};

long_text mixed(size_t size, const std::string& r, unsigned seed)
{
    long_text t;
    unsigned x = seed;
    auto next = [&x] { return (x = x * 1103515245 + 12345) >> 16; };
    while (t.input.size() < size) {
        const unsigned pick = next() % 16;
        std::string in, out, rep;
        if (pick < 6) {
            in = out = rep = std::string(1 + next() % 40, static_cast<char>('a' + next() % 26));
        } else if (pick < 12) {
            for (unsigned k = 1 + next() % 20; k != 0; --k)
                in += ga_cp949, out += ga;
            rep = out;
        } else if (pick == 12) {
            in = bytes({0xA2, 0xE8}), rep = r;  // a pair that is no code
        } else if (pick == 13) {
            in = bytes({0x80}), rep = r;  // a lone byte
        } else if (pick == 14) {
            in = bytes({0xB0, '"'}), out = "\"", rep = r + "\"";  // the ASCII byte kept
        } else {
            in = bytes({0xC9, 'Z'}), out = "Z", rep = r + "Z";  // 0xC9 alone
        }
        t.units += pick >= 12;
        t.input += in, t.skipped += out, t.replaced += rep;
    }
    return t;
}

// Text that is not CP949: what --check and --in-place must name as what it
// reads as, and how many units its CP949 reading gets wrong.
struct other_text {
    const char* what;
    std::string bytes;
    const char* kind;  // "utf8" or "neither"
};

std::string repeated(const std::string& line, int times)
{
    std::string all;
    for (int k = 0; k < times; ++k)
        all += line;
    return all;
}

const std::vector<other_text>& other_texts()
{
    static const std::vector<other_text> texts = [] {
        // Random bytes without a NUL byte, by a fixed linear congruence.
        std::string random;
        for (unsigned x = 7; random.size() < 5000;) {
            x = x * 1103515245 + 12345;
            random += static_cast<char>(1 + (x >> 16) % 255);
        }
        return std::vector<other_text>{
            // "가나다라 한국어 텍스트입니다"
            {"Korean UTF-8",
             repeated(bytes({0xEA, 0xB0, 0x80, 0xEB, 0x82, 0x98, 0xEB, 0x8B, 0xA4, 0xEB, 0x9D, 0xBC,
                             ' ',  0xED, 0x95, 0x9C, 0xEA, 0xB5, 0xAD, 0xEC, 0x96, 0xB4, '\n'}),
                      300),
             "utf8"},
            // "Prix: 10€ – “citation” — café" in Windows-1252
            {"Windows-1252",
             repeated("Prix: 10" + bytes({0x80, ' ', 0x96, ' ', 0x93}) + "citation" + bytes({0x94, ' ', 0x97}) +
                          " caf" + bytes({0xE9, '\n'}),
                      50),
             "neither"},
            // "Ça coûte très cher à Zürich" in Latin-1
            {"Latin-1",
             repeated(bytes({0xC7}) + "a co" + bytes({0xFB}) + "te tr" + bytes({0xE8}) + "s cher " + bytes({0xE0}) +
                          " Z" + bytes({0xFC}) + "rich\n",
                      50),
             "neither"},
            {"random bytes without a NUL byte", random, "neither"},
        };
    }();
    return texts;
}

// "1 unit is", "250 units are"
std::string units_are(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " unit is" : " units are");
}

class OnError : public Cli {
protected:
    Result convert_with(const std::vector<std::string>& options, const std::string& input)
    {
        put("in", input);
        std::vector<std::string> args = options;
        args.push_back("in");
        args.push_back("out");
        Result r = run(args);
        r.out = get("out");
        return r;
    }
};

TEST_F(OnError, EachModeAtTheEdges)
{
    for (const mode_case& c : mode_cases()) {
        SCOPED_TRACE(c.what);
        const Result skip = convert_with({"--on-error=skip"}, c.input);
        EXPECT_EQ(skip.status, 0);
        EXPECT_TRUE(same_bytes(skip.out, c.skipped));
        EXPECT_EQ(skip.err, c.lines);
        // The default is skip, byte for byte.
        const Result plain = convert_with({}, c.input);
        EXPECT_EQ(plain.status, 0);
        EXPECT_TRUE(same_bytes(plain.out, c.skipped));
        EXPECT_EQ(plain.err, c.lines);

        const Result replace = convert_with({"--on-error=replace"}, c.input);
        EXPECT_EQ(replace.status, 0);
        EXPECT_TRUE(same_bytes(replace.out, c.replaced));
        EXPECT_EQ(replace.err, c.lines);

        const Result stop = convert_with({"--on-error=stop"}, c.input);
        EXPECT_EQ(stop.status, c.lines.empty() ? 0 : 249);
        EXPECT_TRUE(same_bytes(stop.out, c.stopped));
        EXPECT_EQ(stop.err, c.lines.substr(0, c.lines.find('\n') + 1));
    }
}

// Many units over many blocks and spans, read from a file and from a pipe
// (reads of any size), small and large enough to be written behind.
TEST_F(OnError, ManyUnitsOverManyBlocks)
{
    for (const size_t size : {size_t{300000}, size_t{9} << 20}) {
        for (const std::string& r : {fffd, std::string("<?>"), std::string("0123456789abcdef"), std::string()}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, replaced by " + hex(r));
            const long_text t = mixed(size, r, static_cast<unsigned>(size + r.size()));
            const Result replaced = convert_with({"--replacement=" + r}, t.input);
            EXPECT_EQ(replaced.status, 0);
            EXPECT_TRUE(same_bytes(replaced.out, t.replaced));
            EXPECT_EQ(static_cast<size_t>(std::count(replaced.err.begin(), replaced.err.end(), '\n')), t.units);
            if (size < 1000000) {
                put("in", t.input);
                const Result piped = run({"--on-error=replace", "--replacement=" + r, "-", "out"}, [this] {
                    const int fd = open((work / "in").c_str(), O_RDONLY);
                    dup2(fd, 0);
                    close(fd);
                });
                EXPECT_EQ(piped.status, 0);
                EXPECT_TRUE(same_bytes(get("out"), t.replaced));
            }
        }
        const long_text t = mixed(size, "", 7);
        const Result skipped = convert_with({}, t.input);
        EXPECT_EQ(skipped.status, 0);
        EXPECT_TRUE(same_bytes(skipped.out, t.skipped));
        // Every byte a bad one, each replaced by U+FFFD or 16 bytes: a
        // block's output is twice or ten times the room the core asks for.
        for (const std::string& r : {fffd, std::string("0123456789abcdef")}) {
            const size_t n = r.size() == 3 ? size : size / 8;
            std::string all_replaced;
            for (size_t k = 0; k < n; ++k)
                all_replaced += r;
            const Result dense = convert_with({"--replacement=" + r}, std::string(n, '\x80'));
            EXPECT_EQ(dense.status, 0);
            EXPECT_TRUE(same_bytes(dense.out, all_replaced)) << "every byte bad, " << n << " bytes";
        }
    }
}

TEST_F(OnError, TheReplacementText)
{
    const std::string input = bytes({'A', 0x80, 'B'});
    const struct {
        std::vector<std::string> options;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--replacement=?"}, 0, "A?B", lone_line(128)},
        {{"--on-error=replace", "--replacement=[\xEC\x9E\x98\xEB\xAA\xBB]"},
         0,
         "A[\xEC\x9E\x98\xEB\xAA\xBB]B",
         lone_line(128)},
        {{"--replacement=\xF0\x9F\x98\x80"},
         0,
         "A\xF0\x9F\x98\x80"
         "B",
         lone_line(128)},
        {{"--replacement=0123456789abcdef"}, 0, "A0123456789abcdefB", lone_line(128)},
        {{"--replacement="}, 0, "AB", lone_line(128)},
        {{"--replacement=0123456789abcdefg"},
         255,
         "",
         usage_error("the replacement '0123456789abcdefg' is not valid UTF-8 of at most 16 bytes")},
        {{"--replacement=\xB0\xA1"},
         255,
         "",
         usage_error("the replacement '\xB0\xA1' is not valid UTF-8 of at most 16 bytes")},
        {{"--replacement=\x01\xED\xA0\x80"},
         255,
         "",
         usage_error("the replacement '\\x01\xED\xA0\x80' is not valid UTF-8 of at most 16 bytes")},
        {{"--on-error=stop", "--replacement=?"},
         255,
         "",
         usage_error("--replacement goes with --on-error=replace only")},
        {{"--on-error=ignore"}, 255, "", usage_error("--on-error takes skip, replace or stop, not 'ignore'")},
        {{"--on-error"}, 255, "", usage_error("--on-error takes a value: skip, replace or stop (--on-error=replace)")},
        {{"--follow"}, 255, "", usage_error("--follow goes with --in-place only")},
        {{"--diagnostics=xml"}, 255, "", usage_error("--diagnostics takes text or json, not 'xml'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.options.back()));
        fs::remove(work / "out");
        const Result r = convert_with(c.options, input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
        if (c.status != 0) {
            EXPECT_FALSE(exists("out")) << "a usage error opens nothing";
        }
    }
}

// Hostile surroundings: the output a full device (the write's failure
// wins over the stop), standard error closed (the lost lines' status, but
// a stop's), and a reader that leaves.
TEST_F(OnError, FullDeviceAndClosedStandardError)
{
    put("in", bytes({'A', 0x80, 'B'}));
    for (const char* mode : {"--on-error=replace", "--on-error=stop"}) {
        SCOPED_TRACE(mode);
        const Result full = run({mode, "in", "/dev/full"});
        EXPECT_EQ(full.status, 251);
        EXPECT_EQ(full.err,
                  lone_line(128) + "output file '/dev/full' is not able to write. (No space left on device)\n");
    }
    const Result replaced = run({"--on-error=replace", "in", "out"}, [] { close(2); });
    EXPECT_EQ(replaced.status, 250);
    EXPECT_EQ(get("out"), "A" + fffd + "B");
    const Result stopped = run({"--on-error=stop", "in", "out"}, [] { close(2); });
    EXPECT_EQ(stopped.status, 249);
    EXPECT_EQ(get("out"), "A");
    // Stopped writing to a pipe: the output before the unit is all there.
    const Result piped = finish(start({"--on-error=stop", "in", "-"}));
    EXPECT_EQ(piped.status, 249);
    EXPECT_EQ(piped.stdout_text, "A");
}

// --bom: the UTF-8 signature first, then the text as without it, whatever
// becomes of the bad units; to a file, to standard output, and into a full
// device, which fails as a write of the text does.
TEST_F(OnError, Bom)
{
    const std::string sig = bytes({0xEF, 0xBB, 0xBF});
    put("in", "A" + ga_cp949 + bytes({0x80}) + "B");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // the output file, or standard output with "-"
        std::string err;
    } cases[] = {
        {{"--bom", "in", "out"}, 0, sig + "A" + ga + "B", lone_line(128)},
        {{"--bom", "--on-error=replace", "in", "out"}, 0, sig + "A" + ga + fffd + "B", lone_line(128)},
        {{"--bom", "--on-error=stop", "in", "out"}, 249, sig + "A" + ga, lone_line(128)},
        {{"--bom", "in", "-"}, 0, sig + "A" + ga + "B", lone_line(128)},
        {{"--bom", "in", "/dev/full"},
         251,
         "",
         "output file '/dev/full' is not able to write. (No space left on device)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove(work / "out");
        const Result r = finish(start(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.args.back() != "/dev/full") {
            EXPECT_TRUE(same_bytes(c.args.back() == "-" ? r.stdout_text : get("out"), c.out));
        }
    }
}

TEST_F(OnError, JsonDiagnostics)
{
    const std::string a4095(4095, 'a');
    const Result r =
        convert_with({"--diagnostics=json"},
                     bytes({0x80, 'A', 0xA2, 0xE8, 0x81, 0x0A, 0xC9, 'Z'}) + a4095 + bytes({0xFE, 'x', 0xB0}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "A\nZ" + a4095 + "x");
    EXPECT_EQ(r.err,
              "{\"offset\":0,\"bytes\":\"80\",\"kind\":\"byte\"}\n"
              "{\"offset\":2,\"bytes\":\"a2e8\",\"kind\":\"pair\"}\n"
              "{\"offset\":4,\"bytes\":\"810a\",\"kind\":\"pair\"}\n"
              "{\"offset\":6,\"bytes\":\"c9\",\"kind\":\"byte\"}\n"
              "{\"offset\":4103,\"bytes\":\"fe\",\"kind\":\"byte\"}\n"
              "{\"offset\":4105,\"bytes\":\"b0\",\"kind\":\"pair\"}\n");
    // Every line is a JSON object that Python reads back.
    put("lines", r.err);
    EXPECT_EQ(std::system(("python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " +
                           (work / "lines").string())
                              .c_str()),
              0);
    const Result stop = convert_with({"--diagnostics=json", "--on-error=stop"}, bytes({'x', 0xB0}));
    EXPECT_EQ(stop.status, 249);
    EXPECT_EQ(stop.err, "{\"offset\":1,\"bytes\":\"b0\",\"kind\":\"pair\"}\n");
}

class Check : public Cli {};

TEST_F(Check, StatusesAndLines)
{
    put("clean", "A" + ga_cp949);
    put("bad", bytes({'A', 0x80, 'B', 0xA2, 0xE8}));
    put("empty", "");
    put("new\nline", bytes({0xFF}));
    fs::create_directory(work / "dir");
    const std::string bad_lines = "bad: " + lone_line(128) + "bad: " + pair_line(0xA2, 0xE8, 4, "bad");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--check", "clean", "empty"}, 0, ""},
        {{"--check", "clean", "bad", "empty"}, 1, bad_lines},
        {{"--check", "bad", "--", "clean"},
         255,
         usage_error(
             "'--' stands after a name: options come before the names ('--' before a name lets it start with '-')")},
        {{"--check", "--", "bad", "clean"}, 1, bad_lines},
        {{"--check", "--on-error=stop", "bad", "new\nline"},
         1,
         "bad: " + lone_line(128) + "new\\nline: " + lone_line(255)},
        {{"--check", "bad", "missing", "clean"},
         254,
         bad_lines + "input file 'missing' is not able to open. (No such file or directory)\n"},
        {{"--check", "dir"}, 254, "input file 'dir' is not able to open. (Is a directory)\n"},
        {{"--check", "--diagnostics=json", "bad", "clean"},
         1,
         "{\"file\":\"bad\",\"offset\":1,\"bytes\":\"80\",\"kind\":\"byte\"}\n"
         "{\"file\":\"bad\",\"offset\":3,\"bytes\":\"a2e8\",\"kind\":\"pair\"}\n"},
        {{"--check"}, 255, usage_error("--check needs one name or more: none was given")},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        std::vector<fs::path> before;
        for (const auto& e : fs::directory_iterator(work))
            before.push_back(e.path());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::vector<fs::path> after;
        for (const auto& e : fs::directory_iterator(work))
            after.push_back(e.path());
        EXPECT_EQ(after.size(), before.size()) << "no file written";
        EXPECT_EQ(get("bad"), bytes({'A', 0x80, 'B', 0xA2, 0xE8}));
    }
    // Standard input is a file too; and lines that could not be written.
    const Result stdin_check = run({"--check", "-"}, [this] {
        const int fd = open((work / "bad").c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
    });
    EXPECT_EQ(stdin_check.status, 1);
    EXPECT_EQ(stdin_check.err, "-: " + lone_line(128) + "-: " + pair_line(0xA2, 0xE8, 4, "-"));
    EXPECT_EQ(run({"--check", "bad"}, [] { close(2); }).status, 250);
    EXPECT_EQ(run({"--check", "bad"},
                  [] {
                      const int fd = open("/dev/full", O_WRONLY);
                      dup2(fd, 2);
                      close(fd);
                  })
                  .status,
              250);
}

// A file that reads as UTF-8 or as neither CP949 nor UTF-8 gets one line
// (one JSON record) that says so, with the number of units its CP949
// reading misreads, instead of a line for each; the status is 1.
TEST_F(Check, SaysWhatAFileReadsAs)
{
    for (const other_text& t : other_texts()) {
        SCOPED_TRACE(t.what);
        put("f", t.bytes);
        // The units, as a conversion of the file names them.
        const Result plain = run({"f", "out"});
        const auto units = static_cast<std::size_t>(std::count(plain.err.begin(), plain.err.end(), '\n'));
        ASSERT_GT(units, 0u);
        const bool utf8 = std::string(t.kind) == "utf8";
        const Result text = run({"--check", "f"});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.err,
                  std::string("file 'f' ") +
                      (utf8 ? "reads as UTF-8, not CP949 (" : "reads as neither CP949 nor UTF-8 (") + units_are(units) +
                      " not CP949).\n");
        const Result json = run({"--check", "--diagnostics=json", "f"});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.err,
                  "{\"file\":\"f\",\"kind\":\"" + std::string(t.kind) + "\",\"units\":" + std::to_string(units) +
                      "}\n");
    }
    // Binary (a NUL byte, at the end of a small file, and of a large one
    // whose first block is random bytes): each unit has its line, as a
    // conversion gives them.
    for (const std::size_t size : {std::size_t{5000}, std::size_t{1} << 19}) {
        SCOPED_TRACE(size);
        std::string binary = other_texts()[3].bytes;
        while (binary.size() < size)
            binary += binary;
        binary.resize(size);
        binary += std::string(1, '\0');
        put("f", binary);
        const Result plain = run({"f", "out"});
        const Result checked = run({"--check", "f"});
        EXPECT_EQ(checked.status, 1);
        EXPECT_GT(std::count(checked.err.begin(), checked.err.end(), '\n'), 500);
        EXPECT_EQ(std::count(checked.err.begin(), checked.err.end(), '\n'),
                  std::count(plain.err.begin(), plain.err.end(), '\n'));
        EXPECT_EQ(checked.err.find("reads as"), std::string::npos);
    }
    // Read through a pipe, once, a file is not judged: each unit has its
    // line, as a conversion gives them. The text fits in the pipe's buffer.
    const std::string text = other_texts()[1].bytes;
    put("f", text);
    const Result plain = run({"f", "out"});
    const Result piped = run({"--check", "-"}, [&text] {
        int p[2];
        if (pipe(p) != 0 || write(p[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(126);
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
    });
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'),
              std::count(plain.err.begin(), plain.err.end(), '\n'));
    EXPECT_EQ(piped.err.find("reads as"), std::string::npos);
}

// A CP949 file with more lines than --check holds while it judges the file
// (a MiB of them) is read again to write them: the same lines as a
// conversion gives, each after the file's name; with stop, the first.
TEST_F(Check, MoreLinesThanAreHeld)
{
    std::string text;
    for (int k = 0; k < 20000; ++k)
        text += repeated(ga_cp949, 110) + bytes({0xA2, 0xE8}) + "\n";
    put("f", text);
    const Result plain = run({"f", "out"});
    ASSERT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 20000);
    ASSERT_GT(plain.err.size(), std::size_t{1} << 20);
    std::string named;
    for (std::size_t at = 0; at < plain.err.size();) {
        const std::size_t end = plain.err.find('\n', at) + 1;
        named += "f: " + plain.err.substr(at, end - at);
        at = end;
    }
    const Result listed = run({"--check", "f"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_TRUE(same_bytes(listed.err, named));
    const Result stopped = run({"--check", "--on-error=stop", "f"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, named.substr(0, named.find('\n') + 1));
}

// Text that is no UTF-8 reads as neither CP949 nor UTF-8 when more than 8
// of its units, and more than one in 100 of its units above ASCII, are no
// CP949 code: at each edge, with bad pairs (two bytes each) and with lone
// bytes (one byte each, which count as a unit each all the same). --check
// gives the one line or a line a unit; --in-place --on-error=replace
// refuses the file or converts it.
TEST_F(Check, TheEdgesOfNeither)
{
    const std::string bad_pair = bytes({0xA2, 0xE8}), lone = bytes({0x80}) + "A";
    const struct {
        const char* what;
        std::string bad;  // one bad unit
        int bad_units, good_pairs;
        bool neither;
    } cases[] = {
        {"8 bad pairs", bad_pair, 8, 10, false},
        {"9 bad pairs", bad_pair, 9, 10, true},
        {"9 bad pairs in 900 units", bad_pair, 9, 891, false},
        {"9 bad pairs in 899 units", bad_pair, 9, 890, true},
        {"8 lone bytes", lone, 8, 10, false},
        {"9 lone bytes", lone, 9, 10, true},
        {"9 lone bytes in 900 units", lone, 9, 891, false},
        {"9 lone bytes in 899 units", lone, 9, 890, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = repeated(ga_cp949, c.good_pairs) + repeated(c.bad, c.bad_units);
        put("f", text);
        const Result check = run({"--check", "f"});
        EXPECT_EQ(check.status, 1);
        if (c.neither) {
            EXPECT_EQ(check.err,
                      "file 'f' reads as neither CP949 nor UTF-8 (" + units_are(c.bad_units) + " not CP949).\n");
        } else {
            EXPECT_EQ(std::count(check.err.begin(), check.err.end(), '\n'), c.bad_units) << check.err;
            EXPECT_EQ(check.err.find("reads as"), std::string::npos);
        }
        const Result in_place = run({"--in-place", "--on-error=replace", "f"});
        EXPECT_EQ(in_place.status, c.neither ? 1 : 0) << in_place.err;
        EXPECT_EQ(get("f") == text, c.neither) << "refused and left as it was, or converted";
    }
}

// Names in JSON: quotes, backslashes and control bytes escaped as JSON
// does, a byte that is not UTF-8 as the text \xHH, UTF-8 as it is.
TEST_F(Check, JsonNames)
{
    const std::string name = "q\"\\\x01\xFF" + ga + ".txt";
    put(name, bytes({0x80}));
    const Result r = run({"--check", "--diagnostics=json", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "{\"file\":\"q\\\"\\\\\\u0001\\\\xff" + ga + ".txt\",\"offset\":0,\"bytes\":\"80\",\"kind\":\"byte\"}\n");
}

class InPlace : public Cli {
protected:
    struct stat stat_of(const std::string& name)
    {
        struct stat st {};
        EXPECT_EQ(lstat((work / name).c_str(), &st), 0) << name;
        return st;
    }
    // Whether the user nobody can start the converter (the build may stand in
    // a folder only its owner enters), for the runs made as nobody.
    bool nobody_can_run() const
    {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(setgid(65534) == 0 && setuid(65534) == 0 && access(converter.c_str(), X_OK) == 0 ? 0 : 1);
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The converter started under strace with `how` (a failure or a delay
    // injected), `setup` as start's: strace's pid, or nullopt where no strace
    // can trace here.
    std::optional<pid_t> start_traced(std::vector<std::string> how, const std::vector<std::string>& args,
                                      const std::function<void()>& setup = {})
    {
        const std::string strace = "/usr/bin/strace";
        const std::string probe = strace + " -o /dev/null true >/dev/null 2>&1";
        if (access(strace.c_str(), X_OK) != 0 || std::system(probe.c_str()) != 0)
            return std::nullopt;
        how.insert(how.begin(), {"-o", "/dev/null"});
        how.push_back(converter);
        how.insert(how.end(), args.begin(), args.end());
        const std::string program = converter;
        converter = strace;
        const pid_t pid = start(how, [&] {
            // LeakSanitizer stops under a tracer.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "detect_leaks=0").c_str(), 1);
            if (setup)
                setup();
        });
        converter = program;
        return pid;
    }
    // The converter run under strace with `how` (a failure injected), or
    // nullopt where no strace can trace here.
    std::optional<Result> run_traced(const std::vector<std::string>& how, const std::vector<std::string>& args)
    {
        const std::optional<pid_t> pid = start_traced(how, args);
        if (!pid)
            return std::nullopt;
        const Result r = finish(*pid);
        EXPECT_EQ(r.stdout_text, "") << "nothing goes to standard output";
        return r;
    }
    // A process of its own that appends `text` to the file `name`, as another
    // program would (it may wait in its open for the converter's lease): its
    // pid.
    pid_t start_appending(const std::string& name, const std::string& text)
    {
        const std::string path = (work / name).string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            _exit(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        return pid;
    }
    // Whether the lease on the file of inode `inode` is being broken, as
    // /proc/locks shows it: a program waits in its open for it.
    static bool lease_breaking(ino_t inode)
    {
        std::ifstream locks("/proc/locks");
        // Built by appending: g++ 12 for s390x warns (-Wrestrict) of ":" + a string here.
        std::string file = ":";
        file += std::to_string(inode);
        file += ' ';
        for (std::string line; std::getline(locks, line);)
            if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
                line.find(file) != std::string::npos)
                return true;
        return false;
    }
    // Waits until the appending process `writer` waits in its open for the
    // lease on the file of inode `inode`, or has ended (then reaped, its
    // exit status in `status`): whether it has ended.
    static bool wait_for_writer(pid_t writer, ino_t inode, int& status)
    {
        for (int i = 0; i < 60000; ++i) {  // a bound, not a time asserted: a minute, not forever
            int wstatus = 0;
            if (waitpid(writer, &wstatus, WNOHANG) == writer) {
                status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                return true;
            }
            if (lease_breaking(inode))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the writer neither waits for a lease nor ends";
        return false;
    }
    // The child of process `parent` that runs the converter (strace's; not
    // the children it starts to learn what the system can trace), or 0.
    pid_t converter_child_of(pid_t parent)
    {
        std::error_code error;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(e.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const size_t paren = text.rfind(')');
            if (paren == std::string::npos)
                continue;
            std::istringstream rest(text.substr(paren + 1));
            std::string state;
            long ppid = 0;
            if (rest >> state >> ppid && ppid == parent &&
                fs::equivalent(fs::read_symlink(e.path() / "exe", error), converter, error))
                return static_cast<pid_t>(std::stol(pid));
        }
        return 0;
    }
    // The system call that process `pid` is stopped on entering, with its
    // arguments, as /proc shows it ("" while it runs or where /proc does not
    // tell), and its number.
    static std::string syscall_of(pid_t pid, long& number)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        std::string line;
        std::getline(in, line);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first.find_first_not_of("0123456789") != std::string::npos)
            return "";
        number = std::stol(first);
        // The number and its six arguments, not the stack and the place.
        std::string call = first;
        std::string arg;
        for (int i = 0; i < 6 && words >> arg; ++i)
            call += " " + arg;
        return call;
    }
    // Waits until process `pid` is stopped on entering one of the system
    // calls `numbers`, and that stop is not `other`: the stop, or "" if the
    // process ended first.
    static std::string wait_for_syscall(pid_t pid, const std::vector<long>& numbers, const std::string& other = "")
    {
        for (int i = 0; i < 60000; ++i) {  // a bound, not a time asserted
            long number = -1;
            const std::string call = syscall_of(pid, number);
            if (!call.empty() && call != other && std::find(numbers.begin(), numbers.end(), number) != numbers.end())
                return call;
            if (kill(pid, 0) != 0)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the converter never stopped on that system call";
        return "";
    }
    // The names in the work folder, to see that no temporary is left.
    std::vector<std::string> names(const fs::path& dir)
    {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir))
            all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(InPlace, ConvertsKeepingWhatTheFileHas)
{
    const std::string text = ga_cp949 + " text " + ga_cp949 + "\n";
    put("k.txt", text);
    ASSERT_EQ(chmod((work / "k.txt").c_str(), 0640), 0);
    const bool xattrs = setxattr((work / "k.txt").c_str(), "user.note", "kept", 4, 0) == 0;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((work / "k.txt").c_str(), 65534, 65534), 0);
    }
    const struct stat before = stat_of("k.txt");
    const Result r = run({"--in-place", "k.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("k.txt"), ga + " text " + ga + "\n");
    const struct stat after = stat_of("k.txt");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file, renamed over the old";
    if (xattrs) {
        char value[16] = {};
        EXPECT_EQ(getxattr((work / "k.txt").c_str(), "user.note", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    } else {
        std::printf("note: this file system keeps no user.* attributes; not checked\n");
    }
    EXPECT_EQ(names(work), std::vector<std::string>{"k.txt"});
}

// A POSIX ACL as the kernel's system.posix_acl_* attributes hold it: a
// header (version 2), then entries of tag, permissions and id, in order.
std::string acl_value(std::initializer_list<std::array<std::uint32_t, 3>> entries)
{
    std::string v;
    const auto put_le = [&v](std::uint32_t x, int n) {
        for (int k = 0; k < n; ++k)
            v += static_cast<char>((x >> (8 * k)) & 0xFF);
    };
    put_le(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put_le(tag, 2);
        put_le(perm, 2);
        put_le(id, 4);
    }
    return v;
}

// A folder's default ACL gives each new file in it an ACL; the file that had
// none keeps none, so that no one may read it who could not before.
TEST_F(InPlace, AFolderDefaultAclIsNotGivenToTheFile)
{
    fs::create_directory(work / "d");
    put("d/f", ga_cp949);
    ASSERT_EQ(chmod((work / "d/f").c_str(), 0640), 0);
    // user::rwx, user 4321: rwx, group::r-x, mask::rwx, other::---
    const std::string acl = acl_value(
        {{0x01, 7, 0xFFFFFFFF}, {0x02, 7, 4321}, {0x04, 5, 0xFFFFFFFF}, {0x10, 7, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}});
    if (setxattr((work / "d").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
        std::printf("note: this file system keeps no ACLs (%s); not checked\n", std::strerror(errno));
        return;
    }
    const Result r = run({"--in-place", "d/f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("d/f"), ga);
    EXPECT_EQ(stat_of("d/f").st_mode & 07777, 0640u);
    errno = 0;
    EXPECT_LT(getxattr((work / "d/f").c_str(), "system.posix_acl_access", nullptr, 0), 0) << "an ACL it had not";
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(names(work / "d"), std::vector<std::string>{"f"});
}

TEST_F(InPlace, RefusesNamingTheFileAndDoesTheOthers)
{
    const std::string cp949 = "A" + ga_cp949;
    const std::string utf8 = "A" + ga;
    put("utf8", utf8);
    put("binary", std::string("\x00\x01", 2) + ga_cp949);
    put("target", cp949);
    fs::create_symlink("target", work / "link");
    put("linked", cp949);
    fs::create_hard_link(work / "linked", work / "other-name");
    put("ascii", "plain\n");
    put("convert", cp949);
    const ino_t ascii_inode = stat_of("ascii").st_ino;
    const Result r = run({"--in-place", "utf8", "binary", "link", "linked", "ascii", "convert", "missing"});
    EXPECT_EQ(r.status, 254) << "the failure to open wins over the refusals";
    EXPECT_EQ(r.err,
              "file 'utf8' is already UTF-8 (--force converts it anyway): left as it is.\n"
              "file 'binary' reads as neither CP949 nor UTF-8 (--force converts it anyway): left as it is.\n"
              "file 'link' is a symbolic link (--follow converts the file it leads to): left as it is.\n"
              "file 'linked' has other hard links, which the new file would not replace (--force converts "
              "it anyway): left as it is.\n"
              "input file 'missing' is not able to open. (No such file or directory)\n");
    EXPECT_EQ(get("utf8"), utf8);
    EXPECT_EQ(get("binary"), std::string("\x00\x01", 2) + ga_cp949);
    EXPECT_EQ(get("target"), cp949);
    EXPECT_EQ(get("linked"), cp949);
    EXPECT_EQ(get("ascii"), "plain\n");
    EXPECT_EQ(stat_of("ascii").st_ino, ascii_inode) << "ASCII is UTF-8 already: not written";
    EXPECT_EQ(get("convert"), utf8);

    const Result refused = run({"--in-place", "utf8", "link"});
    EXPECT_EQ(refused.status, 1);

    const Result followed = run({"--in-place", "--follow", "link"});
    EXPECT_EQ(followed.status, 0);
    EXPECT_EQ(followed.err, "");
    EXPECT_TRUE(fs::is_symlink(work / "link"));
    EXPECT_EQ(fs::read_symlink(work / "link"), "target");
    EXPECT_EQ(get("target"), utf8);

    const Result forced = run({"--in-place", "--force", "linked", "binary"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(get("linked"), utf8);
    EXPECT_EQ(get("other-name"), cp949) << "the other name keeps the old file";
    EXPECT_EQ(get("binary"), std::string("\x00\x01", 2) + ga);
    EXPECT_EQ(
        names(work),
        (std::vector<std::string>{"ascii", "binary", "convert", "link", "linked", "other-name", "target", "utf8"}));
}

TEST_F(InPlace, OnErrorAndLines)
{
    put("a", bytes({'A', 0x80, 'B'}) + ga_cp949);
    put("b", bytes({'C', 0xA2, 0xE8}) + ga_cp949);
    put("c", ga_cp949);
    const Result replaced = run({"--in-place", "--on-error=replace", "a"});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.err, "a: " + lone_line(128));
    EXPECT_EQ(get("a"), "A" + fffd + "B" + ga);
    // Stopped: the file with the bad unit stays as it was, and the run ends.
    const Result stopped = run({"--in-place", "--on-error=stop", "--diagnostics=json", "b", "c"});
    EXPECT_EQ(stopped.status, 249);
    EXPECT_EQ(stopped.err,
              "{\"file\":\"b\",\"offset\":1,\"bytes\":\"a2e8\",\"kind\":\"pair\"}\n"
              "file 'b' has a bad byte: left as it is.\n");
    EXPECT_EQ(get("b"), bytes({'C', 0xA2, 0xE8}) + ga_cp949);
    EXPECT_EQ(get("c"), ga_cp949);
    // No policy given: the file with a bad unit is left as it was, named
    // with how to go on; the other file is converted.
    const Result refused = run({"--in-place", "b", "c"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "file 'b': 1 unit is not CP949: --on-error=skip or --on-error=replace converts it; left as it is.\n");
    EXPECT_EQ(get("b"), bytes({'C', 0xA2, 0xE8}) + ga_cp949);
    EXPECT_EQ(get("c"), ga);
    const Result skipped = run({"--in-place", "--on-error=skip", "b"});
    EXPECT_EQ(skipped.status, 0);
    EXPECT_EQ(skipped.err, "b: " + pair_line(0xA2, 0xE8, 2, "b"));
    EXPECT_EQ(get("b"), "C" + ga);
    // A replacement chooses replace.
    put("d", bytes({0x80}) + ga_cp949);
    const Result replaced_by = run({"--in-place", "--replacement=?", "d"});
    EXPECT_EQ(replaced_by.status, 0);
    EXPECT_EQ(replaced_by.err, "d: " + lone_line(128));
    EXPECT_EQ(get("d"), "?" + ga);
    EXPECT_EQ(names(work), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Text that is not CP949 is left as it is, named with what it reads as and
// its units; --force takes it as CP949, but its units are still only
// dropped or replaced by the user's choice.
TEST_F(InPlace, RefusesTextThatIsNotCp949)
{
    for (const other_text& t : other_texts()) {
        SCOPED_TRACE(t.what);
        put("f", t.bytes);
        const Result plain = run({"--on-error=replace", "f", "replaced"});
        const auto units = static_cast<std::size_t>(std::count(plain.err.begin(), plain.err.end(), '\n'));
        const bool utf8 = std::string(t.kind) == "utf8";
        const Result r = run({"--in-place", "f"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  utf8 ? "file 'f' is already UTF-8 (--force converts it anyway): left as it is.\n"
                       : "file 'f' reads as neither CP949 nor UTF-8 (" + units_are(units) +
                          " not CP949): left as it is.\n");
        EXPECT_EQ(get("f"), t.bytes);
        const Result forced = run({"--in-place", "--force", "f"});
        EXPECT_EQ(forced.status, 1);
        EXPECT_EQ(forced.err,
                  "file 'f': " + units_are(units) +
                      " not CP949: --on-error=skip or --on-error=replace converts it; left as it is.\n");
        EXPECT_EQ(get("f"), t.bytes);
        const Result chosen = run({"--in-place", "--force", "--on-error=replace", "f"});
        EXPECT_EQ(chosen.status, 0);
        EXPECT_EQ(std::count(chosen.err.begin(), chosen.err.end(), '\n'), static_cast<std::ptrdiff_t>(units));
        EXPECT_EQ(get("f"), get("replaced"));
        fs::remove(work / "replaced");
        EXPECT_EQ(names(work), std::vector<std::string>{"f"});
    }
}

// Two names of one file, both given with --force: the file is converted
// once, under the first name; the second keeps the old file and is named.
TEST_F(InPlace, TwoNamesOfOneFileWithForce)
{
    const std::string old = bytes({'A', 0x80}) + ga_cp949;
    for (const auto& [first, second] : {std::pair{"f", "h"}, {"h", "f"}}) {
        SCOPED_TRACE(first);
        fs::remove(work / "f");
        fs::remove(work / "h");
        put("f", old);
        fs::create_hard_link(work / "f", work / "h");
        const Result r = run({"--in-place", "--force", "--on-error=skip", first, second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  std::string(first) + ": " + lone_line(128) + "file '" + second +
                      "' is already converted under another name, which the new file has; this name keeps the old "
                      "file: left as it is.\n");
        EXPECT_EQ(get(first), "A" + ga);
        EXPECT_EQ(get(second), old);
    }
}

// --keep-date gives the new file the old one's access and modification
// times, the access time as it was before the run read the file (older than
// its modification time, so that a read on a relatime mount moves it);
// without it the new file has the time it was written. --bom puts the UTF-8
// signature before the text.
TEST_F(InPlace, KeepDateAndBom)
{
    const std::string sig = bytes({0xEF, 0xBB, 0xBF});
    const struct timespec old_times[2] = {{981173000, 5}, {981173045, 123456789}};  // 2001-02-03 04:04:05
    const struct {
        std::vector<std::string> options;
        bool kept;
        std::string text;
    } cases[] = {
        {{}, false, ga},
        {{"--keep-date"}, true, ga},
        {{"--bom"}, false, sig + ga},
        {{"--keep-date", "--bom"}, true, sig + ga},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--in-place"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("k");
        SCOPED_TRACE(::testing::PrintToString(args));
        put("k", ga_cp949);
        ASSERT_EQ(utimensat(AT_FDCWD, (work / "k").c_str(), old_times, 0), 0);
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const struct stat st = stat_of("k");  // before get() reads it
        EXPECT_EQ(get("k"), c.text);
        if (c.kept) {
            EXPECT_EQ(st.st_mtim.tv_sec, old_times[1].tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, old_times[1].tv_nsec);
            EXPECT_EQ(st.st_atim.tv_sec, old_times[0].tv_sec) << "the access time before the run";
            EXPECT_EQ(st.st_atim.tv_nsec, old_times[0].tv_nsec);
        } else {
            EXPECT_GT(st.st_mtim.tv_sec, old_times[1].tv_sec + 3600) << "the time it was written";
        }
    }
}

// Standard error appending to a file given to convert: each line would be
// written into the file being converted. It is refused as --check refuses
// it, the file holding only what it had and the one line of the refusal.
TEST_F(InPlace, StandardErrorWritesToTheFile)
{
    const std::string old = ga_cp949 + bytes({'A', 0x80, 'B'});
    for (const char* name : {"f", "./f"}) {
        put("f", old);
        put("g", ga_cp949);
        const Result r = run({"--in-place", name, "g"}, [this] {
            const int fd = open((work / "f").c_str(), O_WRONLY | O_APPEND);
            dup2(fd, 2);
            close(fd);
        });
        EXPECT_EQ(r.status, 254) << name;
        EXPECT_EQ(get("f"), old + "input file '" + name + "' is the file standard error writes to.\n") << name;
        EXPECT_EQ(get("g"), ga) << "the other file is converted";
        EXPECT_EQ(names(work), (std::vector<std::string>{"f", "g"}));
    }
}

// Standard output appending to a file given to convert (`>> f`): the run
// itself holds it open for writing, so it is refused, with the line saying
// so, not that another program has it open; the other file is converted.
TEST_F(InPlace, StandardOutputWritesToTheFile)
{
    const std::string old = ga_cp949 + "\n";
    put("f", old);
    put("g", ga_cp949);
    const Result r = run({"--in-place", "f", "g"}, [this] {
        const int fd = open((work / "f").c_str(), O_WRONLY | O_APPEND);
        dup2(fd, 1);
        close(fd);
    });
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "input file 'f' is the file standard output writes to.\n");
    EXPECT_EQ(get("f"), old);
    EXPECT_EQ(get("g"), ga);
    EXPECT_EQ(names(work), (std::vector<std::string>{"f", "g"}));
}

// Anything but a regular file is refused with its line and status 1, also
// where opening it fails (a socket) or would block (a FIFO), and through a
// link with --follow; the regular file after them is still converted.
TEST_F(InPlace, RefusesWhatIsNoRegularFile)
{
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mknod((work / "socket").c_str(), S_IFSOCK | 0644, 0), 0);
    fs::create_symlink("socket", work / "to-socket");
    put("convert", ga_cp949);
    const Result r = run({"--in-place", "--follow", "fifo", "socket", "to-socket", "/dev/null", "convert"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "file 'fifo' is not a regular file: left as it is.\n"
              "file 'socket' is not a regular file: left as it is.\n"
              "file 'to-socket' is not a regular file: left as it is.\n"
              "file '/dev/null' is not a regular file: left as it is.\n");
    EXPECT_EQ(get("convert"), ga);
    EXPECT_EQ(names(work), (std::vector<std::string>{"convert", "fifo", "socket", "to-socket"}));
}

// What a write takes from a file (the set-user-ID and set-group-ID bits,
// but for root; file capabilities) the new file has all the same.
TEST_F(InPlace, KeepsWhatAWriteTakesAway)
{
    put("s", ga_cp949);
    ASSERT_EQ(chmod((work / "s").c_str(), 06755), 0);
    const bool as_root = geteuid() == 0;
    if (as_root && !nobody_can_run())
        GTEST_SKIP() << "the user nobody cannot start " << converter << " (a folder on its path is closed to others)";
    if (as_root) {  // as root a write keeps the bits: the run is made as nobody
        ASSERT_EQ(chown((work / "s").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((work / "s").c_str(), 06755), 0);
        ASSERT_EQ(chmod(work.c_str(), 0777), 0);
        ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    }
    const Result r = run({"--in-place", "s"}, [as_root] {
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("s"), ga);
    EXPECT_EQ(stat_of("s").st_mode & 07777, 06755u);
    // A capability (version 2: effective, CAP_NET_RAW permitted), which only
    // root may give.
    const std::string cap = bytes({0x01, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    put("c", ga_cp949);
    if (setxattr((work / "c").c_str(), "security.capability", cap.data(), cap.size(), 0) != 0) {
        std::printf("note: no file capabilities here (%s); not checked\n", std::strerror(errno));
        return;
    }
    const Result c = run({"--in-place", "c"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(get("c"), ga);
    char value[64] = {};
    EXPECT_EQ(getxattr((work / "c").c_str(), "security.capability", value, sizeof value),
              static_cast<ssize_t>(cap.size()));
    EXPECT_EQ(std::string(value, cap.size()), cap);
}

// One file named twice in a run (by another name, or through a link) is
// converted once: its UTF-8 is never taken for CP949 and converted again,
// not even with --force.
TEST_F(InPlace, AFileNamedTwiceIsConvertedOnce)
{
    const std::string cp949 = ga_cp949 + bytes({0xB3, 0xAA}) + "\n";  // 가나
    const std::string utf8 = ga + bytes({0xEB, 0x82, 0x98}) + "\n";
    fs::create_symlink("f", work / "link");
    const std::vector<std::vector<std::string>> runs = {{"--in-place", "--force", "f", "./f"},
                                                        {"--in-place", "f", "f"},
                                                        {"--in-place", "--follow", "--force", "f", "link"},
                                                        {"--in-place", "--follow", "link", "f"}};
    for (const auto& args : runs) {
        put("f", cp949);
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << args[2];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(get("f"), utf8);
    }
}

// The line of a refused file that cannot be written (standard error full or
// closed): the status says the line was lost, not only that a file was
// refused.
TEST_F(InPlace, ARefusalsLineLost)
{
    const std::string utf8 = "A" + ga;
    put("utf8", utf8);
    put("convert", ga_cp949);
    const std::vector<std::function<void()>> lost = {[] {
                                                         const int fd = open("/dev/full", O_WRONLY);
                                                         dup2(fd, 2);
                                                         close(fd);
                                                     },
                                                     [] { close(2); }};
    for (const auto& setup : lost) {
        const Result r = run({"--in-place", "utf8", "convert"}, setup);
        EXPECT_EQ(r.status, 250);
        EXPECT_EQ(get("utf8"), utf8);
        EXPECT_EQ(get("convert"), ga);
    }
}

// The lines of a file's bad bytes that cannot be written (standard error
// full, closed, or a pipe whose reader left): replaced, the file would lose
// those bytes with no record of them anywhere, so it stays as it was, in
// each mode; a file with nothing to tell is still converted.
TEST_F(InPlace, ABadBytesLinesLost)
{
    const std::string bad = ga_cp949 + bytes({'A', 0x80, 'B', 0xA2, 0xE8}) + ga_cp949;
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
    for (const char* mode : {"--on-error=skip", "--on-error=replace"}) {
        for (const auto& [what, setup] : lost) {
            SCOPED_TRACE(std::string(mode) + ", standard error " + what);
            put("bad", bad);
            put("convert", ga_cp949);
            const Result r = run({"--in-place", mode, "bad", "convert"}, setup);
            EXPECT_EQ(r.status, 250);
            EXPECT_EQ(get("bad"), bad) << "the file as it was, its bad bytes kept";
            EXPECT_EQ(get("convert"), ga);
            EXPECT_EQ(names(work), (std::vector<std::string>{"bad", "convert"}));
        }
    }
}

// A folder the program may not write to, and a file size limit: the file
// stays as it was, and no temporary is left.
TEST_F(InPlace, AReadOnlyFolderAndASizeLimit)
{
    fs::create_directory(work / "ro");
    put("ro/k", ga_cp949);
    put("big", repeat(ga_cp949, 100000));
    ASSERT_EQ(chmod((work / "ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    // As root, folder permissions do not hold: the run is made as nobody.
    if (geteuid() == 0 && !nobody_can_run())
        GTEST_SKIP() << "the user nobody cannot start " << converter << " (a folder on its path is closed to others)";
    const auto as_nobody = [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    };
    const Result ro = run({"--in-place", "ro/k"}, as_nobody);
    EXPECT_EQ(ro.status, 253);
    EXPECT_EQ(ro.err, "file 'ro/k' is not able to have its new file beside it. (Permission denied)\n");
    EXPECT_EQ(get("ro/k"), ga_cp949);
    EXPECT_EQ(names(work / "ro"), std::vector<std::string>{"k"});
    ASSERT_EQ(chmod((work / "ro").c_str(), 0755), 0);

    const Result limited = run({"--in-place", "big"}, [] {
        const struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(limited.status, 251);
    EXPECT_EQ(limited.err, "file 'big' is not able to have its new file written. (File too large)\n");
    EXPECT_EQ(get("big"), repeat(ga_cp949, 100000));
    EXPECT_EQ(names(work), (std::vector<std::string>{"big", "ro"}));
}

// A file written to while it is converted, and a run ended by each signal
// that ends it: the file is old or new, never half, and no temporary is left.
TEST_F(InPlace, AFileThatChangesAndARunInterrupted)
{
    const std::string big = repeat(ga_cp949 + "text ", 40 << 20);
    put("f", big);
    {
        const int wd = inotify_init1(IN_CLOEXEC);  // watch before the start: the creation is not missed
        ASSERT_GE(inotify_add_watch(wd, work.c_str(), IN_CREATE), 0);
        const pid_t pid = start({"--in-place", "f"});
        alignas(struct inotify_event) char buf[4096];
        ASSERT_GT(read(wd, buf, sizeof buf), 0);
        kill(pid, SIGSTOP);
        close(wd);
        // Another program: where the converter leases the file, its open
        // waits until the converter lets go.
        const pid_t writer = start_appending("f", "appended");
        int written = -1;
        const bool ended = wait_for_writer(writer, stat_of("f").st_ino, written);
        kill(pid, SIGCONT);
        const Result r = finish(pid);
        EXPECT_EQ(ended ? written : reap(writer), 0);
        EXPECT_EQ(r.status, 252);
        EXPECT_EQ(r.err, "file 'f' changed while it was converted: left as it is.\n");
        EXPECT_TRUE(get("f") == big + "appended") << "the file as the writer left it";
        EXPECT_EQ(names(work), std::vector<std::string>{"f"});
    }
    put("f", big);
    // Each signal whose default action ends the program, as a user, a
    // supervisor (a watchdog's SIGABRT), a timer or a CPU time limit
    // (SIGXCPU) sends it; no core is dumped.
    std::vector<int> signals = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGABRT, SIGRTMIN};
#ifdef CP949_EMULATED
    // qemu-user keeps the highest real-time signals for itself: a process
    // under it is not sent SIGRTMAX.
    std::printf("skipped under the emulator: SIGRTMAX\n");
#else
    signals.push_back(SIGRTMAX);
#endif
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        const int wd = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(wd, work.c_str(), IN_CREATE), 0);
        const pid_t pid = start({"--in-place", "f"}, [] {
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
        });
        alignas(struct inotify_event) char buf[4096];
        ASSERT_GT(read(wd, buf, sizeof buf), 0);
        kill(pid, sig);
        close(wd);
        const Result r = finish(pid);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_TRUE(get("f") == big) << "the old file, whole";
        EXPECT_EQ(names(work), std::vector<std::string>{"f"});
        for (const std::string& name : names(work))  // a temporary left, not to be blamed on the next signal
            if (name != "f")
                fs::remove(work / name);
    }
}

// The folder's flush failing after the rename (strace makes the second fsync,
// the folder's, fail): the file is new already, and the line says so, not
// that it was left as it was; named again, it is not converted twice.
TEST_F(InPlace, AFolderNotFlushedAfterTheRename)
{
    put("f", ga_cp949 + "\n");
    const std::optional<Result> traced =
        run_traced({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"}, {"--in-place", "--force", "f", "./f"});
    if (!traced)
        GTEST_SKIP() << "no strace that can trace here";
    const Result& r = *traced;
    EXPECT_EQ(r.status, 251);
    EXPECT_EQ(r.err,
              "file 'f' is replaced by its new file, but its folder could not be flushed to disk. "
              "(Input/output error)\n");
    EXPECT_EQ(get("f"), ga + "\n") << "converted once";
    EXPECT_EQ(names(work), std::vector<std::string>{"f"});
}

// A program that opens the file for writing as it is replaced: strace
// holds the converter on entering a system call of the replacement, where a
// writer (a process of the test) appends a line, and another, in one case,
// at the next stop. What was written is in the file afterwards (or kept
// beside it, and said so); where the file system could not swap, a line
// says that it is lost.
TEST_F(InPlace, AWriterAsTheFileIsReplaced)
{
#ifdef CP949_EMULATED
    GTEST_SKIP() << "under the emulator: leases and strace's stops are the emulator's";
#endif
    const bool leases = leases_here();
    if (!leases)
        std::printf("no leases here: only the case without a lease\n");
    const std::string delay = ":delay_enter=2000000";
    std::vector<long> renames = {SYS_renameat2};
#ifdef SYS_renameat
    renames.push_back(SYS_renameat);
#endif
    const std::string old_text = ga_cp949 + "\n", new_text = ga + "\n";
    const std::string line1 = "first writer\n", line2 = "second writer\n";
    struct row {
        const char* what;
        std::vector<std::string> how;  // strace's options
        std::vector<long> stops;       // the system calls that the writers come at
        bool lease;                    // else the file is another's, and CAP_LEASE taken away
        int writers;                   // the first at the first stop, the second at the next
        int status;
        std::string err;      // "TEMP" for the temporary's name
        std::string f, kept;  // the file afterwards, and the new file kept beside it
        int signal = 0;       // sent to the converter once the writers are there
    };
    const std::string changed = "file 'f' changed while it was converted: left as it is.\n";
    std::vector<row> rows = {
        {"the swap held, a writer of the old file",
         {"-e", "trace=?renameat,renameat2", "-e", "inject=?renameat,renameat2" + delay},
         renames,
         true,
         1,
         252,
         changed,
         old_text + line1,
         ""},
        {"the swap and the swap back held, a writer of each",
         {"-e", "trace=renameat2", "-e", "inject=renameat2" + delay},
         {SYS_renameat2},
         true,
         2,
         252,
         "file 'f' changed while it was converted: left as it is; its new file, opened for writing while it stood "
         "under the name, is kept beside it as 'TEMP'.\n",
         old_text + line1,
         new_text + line2},
        {"the old file's removal held, a writer of the new file",
         {"-e", "trace=unlinkat", "-e", "inject=unlinkat" + delay},
         {SYS_unlinkat},
         true,
         1,
         0,
         "",
         new_text + line1,
         ""},
        {"the swap held, a writer of the old file and SIGTERM",
         {"-e", "trace=?renameat,renameat2", "-e", "inject=?renameat,renameat2" + delay},
         renames,
         true,
         1,
         128 + SIGTERM,
         "",
         old_text + line1,
         "",
         SIGTERM},
        {"no lease, the swap held",
         {"-e", "trace=?renameat,renameat2", "-e", "inject=?renameat,renameat2" + delay},
         renames,
         false,
         1,
         252,
         changed,
         old_text + line1,
         ""},
    };
#ifdef SYS_renameat
    // glibc's renameat is the system call renameat here, so that the
    // swap's renameat2 alone fails.
    rows.push_back(
        {"no swap on this file system, the rename held",
         {"-e", "trace=renameat,renameat2", "-e", "inject=renameat2:error=EINVAL", "-e", "inject=renameat" + delay},
         {SYS_renameat},
         true,
         1,
         252,
         "file 'f' is replaced by its new file, but its old file was opened for writing as it was "
         "replaced: what is written to it is lost.\n",
         new_text,
         ""});
#endif
    const bool root = geteuid() == 0;
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        if (c.lease ? !leases : !root) {
            std::printf("skipped: %s (%s)\n", c.what, c.lease ? "no leases here" : "not root");
            continue;
        }
        for (const std::string& name : names(work))
            fs::remove(work / name);
        put("f", old_text);
        if (!c.lease) {  // another's file, and no CAP_LEASE: root converts it without a lease
            ASSERT_EQ(chown((work / "f").c_str(), 65534, 65534), 0);
        }
        const std::optional<pid_t> strace = start_traced(c.how, {"--in-place", "f"}, [&] {
            if (!c.lease)
                prctl(PR_CAPBSET_DROP, CAP_LEASE, 0, 0, 0);
        });
        if (!strace)
            GTEST_SKIP() << "no strace that can trace here";
        pid_t program = 0;
        for (int i = 0; program == 0 && i < 60000 && kill(*strace, 0) == 0; ++i) {
            program = converter_child_of(*strace);
            if (program == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Each writer comes while the converter is held on entering a
        // system call; the case is judged only if the writer has written, or
        // waits for a lease, before the converter goes on.
        bool in_time = true;
        std::string stop;
        std::vector<pid_t> writers;
        std::vector<int> statuses;
        const std::vector<std::string> lines = {line1, line2};
        for (int k = 0; k < c.writers && program != 0; ++k) {
            stop = wait_for_syscall(program, c.stops, stop);
            if (stop.empty())
                break;
            writers.push_back(start_appending("f", lines[k]));
            int status = -1;
            statuses.push_back(wait_for_writer(writers.back(), stat_of("f").st_ino, status) ? status : -2);
            long number = 0;
            in_time = in_time && syscall_of(program, number) == stop;
        }
        const bool held = program != 0 && writers.size() == static_cast<size_t>(c.writers);
        if (held && c.signal != 0)
            kill(program, c.signal);
        if (!held && program != 0)
            kill(program, SIGKILL);  // not where it was to be held: ended
        // The old file under its temporary name, or the new one kept there.
        std::string temp;
        for (const std::string& name : names(work))
            if (name != "f")
                temp = name;
        const Result r = finish(*strace);
        for (size_t k = 0; k < writers.size(); ++k)
            EXPECT_EQ(statuses[k] == -2 ? reap(writers[k]) : statuses[k], 0) << "writer " << k + 1;
        if (!held) {
            ADD_FAILURE() << "the converter was not held where the writers were to come (status " << r.status << ", "
                          << r.err << ")";
            continue;
        }
        if (!in_time) {
            std::printf("%s: a writer came after the converter went on (a busy machine): not judged\n", c.what);
            continue;
        }
        std::string err = c.err;
        if (const size_t at = err.find("TEMP"); at != std::string::npos)
            err.replace(at, 4, temp);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, err);
        EXPECT_TRUE(same_bytes(get("f"), c.f));
        if (!c.kept.empty()) {
            EXPECT_EQ(names(work), (std::vector<std::string>{temp, "f"}));
            EXPECT_TRUE(same_bytes(get(temp), c.kept));
        } else {
            EXPECT_EQ(names(work), std::vector<std::string>{"f"});
        }
    }
}

// A file that another program holds open for writing from before the run
// (a shell's `exec 3>>file`): what it wrote after the rename would go to a
// file no longer named, so it is refused and left as it is, the others
// converted; once closed, it is converted.
TEST_F(InPlace, AFileOpenForWritingElsewhere)
{
#ifdef CP949_EMULATED
    GTEST_SKIP() << "under the emulator: leases are the emulator's";
#endif
    if (!leases_here())
        GTEST_SKIP() << "no leases here: the file is converted, only checked before and after the rename";
    put("f", ga_cp949 + "\n");
    put("g", ga_cp949 + "\n");
    const pid_t holder = hold_open_for_writing("f");
    ASSERT_GT(holder, 0) << "the holder has the file open";
    const Result r = run({"--in-place", "f", "g"});
    EXPECT_EQ(end_holder(holder), 128 + SIGKILL);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "file 'f' is open for writing by another program, whose writes would be lost: left as it is.\n");
    EXPECT_EQ(get("f"), ga_cp949 + "\n");
    EXPECT_EQ(get("g"), ga + "\n");
    EXPECT_EQ(names(work), (std::vector<std::string>{"f", "g"}));
    const Result closed = run({"--in-place", "f"});
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.err, "");
    EXPECT_EQ(get("f"), ga + "\n");
}

// A read that fails while the file is judged, on the second reading, as
// CP949 (strace fails the third read of the file): the file is not read, not
// "neither CP949 nor UTF-8", and stays as it was.
TEST_F(InPlace, AReadFailsWhileTheFileIsJudged)
{
    const std::string cp949 = ga_cp949 + " " + ga_cp949 + "\n";
    put("f", cp949);
    const std::optional<Result> traced = run_traced(
        {"-P", (work / "f").string(), "-e", "trace=read", "-e", "inject=read:error=EIO:when=3"}, {"--in-place", "f"});
    if (!traced)
        GTEST_SKIP() << "no strace that can trace here";
    EXPECT_EQ(traced->status, 252);
    EXPECT_EQ(traced->err, "input file 'f' is not able to read. (Input/output error)\n");
    EXPECT_EQ(get("f"), cp949);
    EXPECT_EQ(names(work), std::vector<std::string>{"f"});
}

// A small stack (ulimit -s 64): where a file converts to another, it
// converts in place too, and nothing is left beside it.
TEST_F(InPlace, ASmallStack)
{
    const auto small_stack = [] {
        const struct rlimit stack = {64 << 10, 64 << 10}, no_core = {0, 0};
        setrlimit(RLIMIT_STACK, &stack);
        setrlimit(RLIMIT_CORE, &no_core);
    };
    if (sanitized)
        GTEST_SKIP() << "built with a sanitizer, whose stack frames are larger than the program's";
    put("in", ga_cp949);
    const Result copy = run({"in", "out"}, small_stack);
    if (copy.status != 0)
        GTEST_SKIP() << "converting to another file needs more than 64 KiB of stack here (status " << copy.status
                     << ")";
    EXPECT_EQ(get("out"), ga);
    const Result r = run({"--in-place", "in"}, small_stack);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("in"), ga);
    EXPECT_EQ(names(work), (std::vector<std::string>{"in", "out"}));
}

// A name as long as the system allows: the new file's name beside it is
// cut to fit.
TEST_F(InPlace, TheLongestName)
{
    const std::string name(255, 'n');
    put(name, ga_cp949);
    const Result r = run({"--in-place", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(name), ga);
    EXPECT_EQ(names(work), std::vector<std::string>{name});
}

TEST_F(InPlace, CommandLine)
{
    put("-dash", ga_cp949);
    const Result dashes = run({"--in-place", "--", "-dash"});
    EXPECT_EQ(dashes.status, 0);
    EXPECT_EQ(get("-dash"), ga);
    const struct {
        std::vector<std::string> args;
        std::string why;
    } refused[] = {
        {{"--in-place"}, "--in-place needs one name or more: none was given"},
        {{"--in-place", "--check", "x"}, "--check cannot go with --in-place: one task a run"},
        {{"--force", "in", "out"}, "--force goes with --in-place only"},
        {{"--in-place", "-dash"}, "unknown option '-dash' (a name that starts with '-' goes after '--')"},
        {{"--in-place", "--dry-run", "x"}, "unknown option '--dry-run' (--check reads files and writes nothing)"},
    };
    for (const auto& c : refused) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 255) << c.why;
        EXPECT_EQ(r.err, usage_error(c.why));
    }
    fs::create_directory(work / "dir");
    const Result dir = run({"--in-place", "dir"});
    EXPECT_EQ(dir.status, 254);
    EXPECT_EQ(dir.err, "input file 'dir' is not able to open. (Is a directory)\n");
}

// The help says each option with an example.
TEST_F(Cli, HelpSaysEachOption)
{
    const std::string help = run({"--help"}).stdout_text;
    for (const char* part : {"--on-error=skip", "--on-error=replace", "--on-error=stop", "--replacement=", "--check",
                             "--in-place", "--follow", "--force", "--keep-date", "--bom", "--diagnostics=json", "249"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
