// SPDX-License-Identifier: MIT
// utf8-to-cp949, the way back, run end to end in a temporary folder: exact
// output bytes (Python's cp949 codec's, fixed below or asked at test time),
// exact standard error and exit status, for each policy, the lines of
// units CP949 cannot take, --check, the standard streams, the command
// lines refused and the failures of the files.
#include "cli_run.h"

#include <cstdio>
#include <string>

namespace {

// Known encodings, as Python's codec gives them:
// '가'.encode('cp949') == b'\xb0\xa1', '·' b'\xa1\xa4', '각' b'\xb0\xa2',
// '한국어' b'\xc7\xd1\xb1\xb9\xbe\xee'.
const std::string ga = "\xea\xb0\x80", ga_cp = "\xb0\xa1";
// The UTF-8 bytes of each character sit beside the CP949 bytes it must become, so a case can build
// its input and its expected output from the same names.
const std::string middle_dot = "\xc2\xb7", middle_dot_cp = "\xa1\xa4";
const std::string e_acute = "\xc3\xa9";  // U+00E9, not in CP949
// Three syllables are nine UTF-8 bytes but three columns in, and six CP949 bytes out. The offset
// arithmetic of later cases rests on this.
const std::string hangugeo = "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", hangugeo_cp = "\xc7\xd1\xb1\xb9\xbe\xee";
// Conjoining jamo: U+1100 (L), U+1161 (V), U+11A8 (T): 가 and 각 composed.
const std::string jamo_l = "\xe1\x84\x80", jamo_v = "\xe1\x85\xa1", jamo_t = "\xe1\x86\xa8";

// The text lines, as the program writes them for input "in".
std::string unmappable(const char* cp, unsigned long long at, int line, int column, const std::string& name = "in")
{
    // Builds one text line for a character CP949 lacks: its U+ form, its byte offset counted from
    // 0, its 1-based line and column counted in characters, and the input's name. The name
    // defaults to "in", as encode uses it.
    return "error: " + std::string(cp) + " at " + std::to_string(at) + ", line " + std::to_string(line) + ", column " +
        std::to_string(column) + " in " + name + " is not in CP949.\n";
}
// Builds one text line for invalid UTF-8 from spaced hex pairs. More than two characters means
// more than one byte: "ff" gives "byte ff", while "ea b0" gives "bytes ea b0".
std::string invalid(const char* bytes, unsigned long long at, int line, int column, const std::string& name = "in")
{
    const std::string b = bytes;
    return "error: invalid UTF-8 (" + std::string(b.size() > 2 ? "bytes " : "byte ") + b + ") at " +
        std::to_string(at) + ", line " + std::to_string(line) + ", column " + std::to_string(column) + " in " + name +
        ".\n";
}

// Fixture for the encoder run on named files. It reuses Cli's put, get and run and only sets which
// program they start.
class Encoder : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        converter = ENCODER_PATH;
    }

    // Converts `input` from "in" to "out" with `options` before the names.
    Result encode(const std::string& input, std::vector<std::string> options = {})
    {
        put("in", input);
        // Options go before the two names because the program refuses an option that stands after
        // a name. The returned out is then taken from the file "out", not from standard output.
        options.push_back("in");
        options.push_back("out");
        Result r = run(options);
        r.out = get("out");
        return r;
    }
};

TEST_F(Encoder, ConvertsAndNamesEveryUnitCp949Lacks)
{
    std::string ascii;
    for (int c = 0; c < 0x80; ++c)
        ascii += static_cast<char>(c);
    const std::string a65535(65535, 'a'), a70000(70000, 'a');
    const struct {
        const char* what;
        std::string input, output, diagnostics;
    } cases[] = {
        {"empty input", "", "", ""},
        {"ASCII, NUL and controls", ascii, ascii, ""},
        {"a syllable and a symbol", "A" + ga + middle_dot, "A" + ga_cp + middle_dot_cp, ""},
        {"prose", hangugeo + " " + hangugeo + "\n", hangugeo_cp + " " + hangugeo_cp + "\n", ""},
        {"a leading byte order mark is dropped", "\xef\xbb\xbf" + ga, ga_cp, ""},
        {"a later one is a character CP949 lacks", "a\xef\xbb\xbf", "a", unmappable("U+FEFF", 1, 1, 2)},
        {"L V composed", jamo_l + jamo_v, ga_cp, ""},
        {"L V T composed", jamo_l + jamo_v + jamo_t, "\xb0\xa2", ""},
        {"a character CP949 lacks is left out", "a" + e_acute + "b", "ab", unmappable("U+00E9", 1, 1, 2)},
        {"beyond the Basic Multilingual Plane", "\xf0\x9f\x98\x80!", "!", unmappable("U+1F600", 0, 1, 1)},
        {"a byte that starts nothing", "\xff" + ga, ga_cp, invalid("ff", 0, 1, 1)},
        {"a stray continuation byte", "a\x80", "a", invalid("80", 1, 1, 2)},
        {"a surrogate's bytes, each its own unit", "\xed\xa0\x80", "",
         invalid("ed", 0, 1, 1) + invalid("a0", 1, 1, 2) + invalid("80", 2, 1, 3)},
        {"a sequence cut by another", "\xea\xb0" + ga, ga_cp, invalid("ea b0", 0, 1, 1)},
        {"a sequence cut by the end", "a\xea\xb0", "a", invalid("ea b0", 1, 1, 2)},
        {"lines and columns count characters", "x\n" + ga + "y\n" + hangugeo + e_acute,
         "x\n" + ga_cp + "y\n" + hangugeo_cp, unmappable("U+00E9", 16, 3, 4)},
        {"a character across the block edge", a65535 + ga, a65535 + ga_cp, ""},
        {"far into the input", a70000 + "\n" + e_acute, a70000 + "\n", unmappable("U+00E9", 70001, 2, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = encode(c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(hex(r.out), hex(c.output));
        EXPECT_EQ(r.err, c.diagnostics);
    }
}

// Each policy on the same text: 'a', é, invalid UTF-8, '가', U+1F600.
// Python: 'aé\ufffd가😀'.encode('cp949', 'xmlcharrefreplace') for ncr, with
// 'replace' for '?'.
TEST_F(Encoder, EachPolicy)
{
    const std::string input = "a" + e_acute + "\xff" + ga + "\xf0\x9f\x98\x80";
    // Byte offsets: a at 0, é at 1 and 2, FF at 3, 가 at 4 to 6, U+1F600 at 7. Columns count units,
    // so these are 2, 3 and 5. Every policy but stop writes these same three lines.
    const std::string lines = unmappable("U+00E9", 1, 1, 2) + invalid("ff", 3, 1, 3) + unmappable("U+1F600", 7, 1, 5);
    const struct {
        std::vector<std::string> options;
        int status;
        std::string output, diagnostics;
    } cases[] = {
        {{}, 0, "a" + ga_cp, lines},
        {{"--on-error=skip"}, 0, "a" + ga_cp, lines},
        {{"--on-error=replace"}, 0, "a??" + ga_cp + "?", lines},
        {{"--replacement=" + middle_dot}, 0, "a" + middle_dot_cp + middle_dot_cp + ga_cp + middle_dot_cp, lines},
        {{"--on-error=replace", "--replacement=<>"}, 0, "a<><>" + ga_cp + "<>", lines},
        {{"--replacement="}, 0, "a" + ga_cp, lines},
        {{"--on-error=ncr"}, 0, "a&#233;&#65533;" + ga_cp + "&#128512;", lines},
        {{"--on-error=stop"}, 249, "a", unmappable("U+00E9", 1, 1, 2)},
    };
    // With stop the run ends at é: status 249, only "a" written and only é's line on standard
    // error. An empty --replacement= acts like skip.
    for (const auto& c : cases) {
        // The last option labels the case, or "default" when there is none.
        SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
        const Result r = encode(input, c.options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(hex(r.out), hex(c.output));
        EXPECT_EQ(r.err, c.diagnostics);
    }
}

TEST_F(Encoder, NoComposeLeavesJamo)
{
    // Without composing, L and V stay separate characters CP949 lacks: offsets 1 and 4, columns 2
    // and 3. They are written as decimal NCRs, 4352 for 0x1100 and 4449 for 0x1161.
    const Result r = encode("[" + jamo_l + jamo_v + "]", {"--no-compose", "--on-error=ncr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[&#4352;&#4449;]");
    EXPECT_EQ(r.err, unmappable("U+1100", 1, 1, 2) + unmappable("U+1161", 4, 1, 3));
}

TEST_F(Encoder, JsonLines)
{
    const std::string input = "x\n" + ga + e_acute + "\n\xc0\xaf";
    const Result r = encode(input, {"--diagnostics=json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x\n" + ga_cp + "\n");
    EXPECT_EQ(r.err,
              "{\"offset\":5,\"line\":2,\"column\":2,\"code_point\":\"U+00E9\",\"kind\":\"unmappable\"}\n"
              "{\"offset\":8,\"line\":3,\"column\":1,\"bytes\":\"c0\",\"kind\":\"invalid_utf8\"}\n"
              "{\"offset\":9,\"line\":3,\"column\":2,\"bytes\":\"af\",\"kind\":\"invalid_utf8\"}\n");
}

// Python's codec asked at test time: every character of the Basic
// Multilingual Plane but the surrogates, a few beyond it and invalid UTF-8,
// with NCRs (jamo left as they are, which Python does not compose).
TEST_F(Encoder, EveryCharacterAsPythonEncodesIt)
{
#ifdef CP949_EMULATED
    GTEST_SKIP() << "Python runs on the build machine, not under the emulator";
#endif
    // The script writes two files. The input holds 'A', every BMP character but the surrogates,
    // two characters beyond the BMP and a tail of invalid sequences. The expected file holds
    // Python's bytes: U+FFFD for each bad unit, then cp949 with NCRs.
    const std::string script =
        "import sys\n"
        "s = 'A' + ''.join(chr(c) for c in range(0x10000) if not 0xD800 <= c < 0xE000) + '\\U0001F600\\U0010FFFF'\n"
        "b = s.encode('utf-8') + b'\\xff\\xc0\\xaf\\xe0\\x80\\xf4\\x90\\x80\\x80\\xed\\xa0\\x80\\xf0\\x9f\\x98'\n"
        "open(sys.argv[1], 'wb').write(b)\n"
        "open(sys.argv[2], 'wb').write(b.decode('utf-8', 'replace').encode('cp949', 'xmlcharrefreplace'))\n";
    put("oracle.py", script);
    const std::string command = "cd '" + work.string() + "' && python3 oracle.py in expected";
    // Any failure of the script, including a missing codec, skips the test instead of failing it.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "no python3 with the cp949 codec";
    // Only the output bytes are compared. The JSON lines on standard error go unchecked here.
    const Result r = run({"--on-error=ncr", "--no-compose", "--diagnostics=json", "in", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(get("out"), get("expected")));
}

// Large enough to be written behind by a thread, with the output growing
// past the input's size (NCRs) and lines on every repetition.
TEST_F(Encoder, LargeFileWrittenBehind)
{
    std::string input, expected, lines;
    // Each piece is 13 bytes, with é at +9 and FF at +11, columns 4 and 5 of its line. Its output
    // is 21 bytes, because each NCR is longer than the unit it replaces.
    const std::string piece = hangugeo + e_acute + "\xff\n";
    const std::string piece_out = hangugeo_cp + "&#233;&#65533;\n";
    // Pieces are added until the input reaches 9 MiB (9 << 20 bytes).
    for (int k = 0; input.size() < (std::size_t{9} << 20); ++k) {
        const std::size_t at = input.size();
        input += piece;
        expected += piece_out;
        // Only the first three pieces' lines are built. Standard error is compared as a prefix, so
        // the later lines need not be spelled out.
        if (k < 3)
            lines += unmappable("U+00E9", at + 9, k + 1, 4) + invalid("ff", at + 11, k + 1, 5);
    }
    const Result r = encode(input, {"--on-error=ncr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, expected));
    EXPECT_EQ(r.err.substr(0, lines.size()), lines);
}

// A unit read across the program's 64 KiB blocks of input, starting at
// each offset near the first block's end: conjoining jamo still composed, a
// 4-byte character still one unit, a cut sequence still one piece of
// invalid UTF-8, each at its offset and column.
TEST_F(Encoder, UnitsAcrossReadBlocks)
{
    const struct {
        const char* what;
        std::string unit;
        std::string cp949;       // with --on-error=ncr
        const char* code_point;  // the line of a character CP949 lacks
        // For the cut case, f0 9f 98 followed by 'z' must give one line and one &#65533;, not
        // three.
        const char* bytes;       // the line of invalid UTF-8 (no line where both are null)
    } cases[] = {
        {"L V T", jamo_l + jamo_v + jamo_t, "\xb0\xa2", nullptr, nullptr},
        {"L V", jamo_l + jamo_v, ga_cp, nullptr, nullptr},
        {"a lone L", jamo_l, "&#4352;", "U+1100", nullptr},
        {"four bytes", "\xf0\x9f\x98\x80", "&#128512;", "U+1F600", nullptr},
        {"a sequence cut", "\xf0\x9f\x98", "&#65533;", nullptr, "f0 9f 98"},
    };
    const size_t block = 65536;
    for (const auto& c : cases) {
        // at runs from 65526 to 65537, so the unit starts before, on and just after the block
        // edge. For widths in between it straddles the edge.
        for (size_t at = block - 10; at <= block + 1; ++at) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
            const std::string before(at, 'a');
            const Result r = encode(before + c.unit + "z\n", {"--on-error=ncr"});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(same_bytes(r.out, before + c.cp949 + "z\n"));
            // Everything before the unit is 'a', one column each, so the unit's offset is at and
            // its column at + 1.
            const int column = static_cast<int>(at) + 1;
            EXPECT_EQ(r.err,
                      c.code_point != nullptr  ? unmappable(c.code_point, at, 1, column)
                          : c.bytes != nullptr ? invalid(c.bytes, at, 1, column)
                                               : "");
        }
    }
}

TEST_F(Encoder, Check)
{
    put("clean", hangugeo + "\n");
    put("bad", "a" + e_acute + "\n\xff");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string diagnostics;
    } cases[] = {
        {{"--check", "clean"}, 0, ""},
        {{"--check", "clean", "bad"},
         1,
         "bad: " + unmappable("U+00E9", 1, 1, 2, "bad") + "bad: " + invalid("ff", 4, 2, 1, "bad")},
        {{"--check", "--on-error=stop", "bad", "bad"},
         1,
         "bad: " + unmappable("U+00E9", 1, 1, 2, "bad") + "bad: " + unmappable("U+00E9", 1, 1, 2, "bad")},
        {{"--check", "--diagnostics=json", "bad"},
         1,
         "{\"file\":\"bad\",\"offset\":1,\"line\":1,\"column\":2,\"code_point\":\"U+00E9\",\"kind\":\"unmappable\"}\n"
         "{\"file\":\"bad\",\"offset\":4,\"line\":2,\"column\":1,\"bytes\":\"ff\",\"kind\":\"invalid_utf8\"}\n"},
        {{"--check", "missing", "bad"},
         254,
         "input file 'missing' is not able to open. (No such file or directory)\nbad: " +
             unmappable("U+00E9", 1, 1, 2, "bad") + "bad: " + invalid("ff", 4, 2, 1, "bad")},
        {{"--check", "."}, 254, "input file '.' is not able to open. (Is a directory)\n"},
    };
    // --check prefixes each text line with the file's name and writes no output. A file with a
    // unit gives status 1. A file that cannot be opened gives 254 but does not stop the files
    // after it. With stop, each file's check ends at its first unit, so "bad" named twice gives
    // the é line twice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.diagnostics);
    }
    // With standard error closed the check's lines cannot be written, and the status is 250.
    EXPECT_EQ(run({"--check", "bad"}, [] { close(2); }).status, 250);
}

// Names are shown with their control bytes escaped, in the lines and the
// messages.
TEST_F(Encoder, NamesEscaped)
{
    // The name holds a real newline byte, and the diagnostic shows it as a backslash and n. A tab
    // in a missing file's name is shown the same way.
    put("a\nb", e_acute);
    const Result r = run({"a\nb", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, unmappable("U+00E9", 0, 1, 1, "a\\nb"));
    const Result missing = run({"x\ty", "out"});
    EXPECT_EQ(missing.status, 254);
    EXPECT_EQ(missing.err, "input file 'x\\ty' is not able to open. (No such file or directory)\n");
}

// '-', /dev/stdin and /dev/stdout as cp949-to-utf8 takes them.
TEST_F(Encoder, StandardStreams)
{
    put("in", ga + e_acute);
    // This hook puts the file "in" on descriptor 0, so '-' and /dev/stdin read it.
    const auto input_on_stdin = [this] {
        const int fd = open((work / "in").c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
    };
    // Each pair's output goes to standard output. The line names the input as given ('-',
    // /dev/stdin or in), with é at offset 3, column 2, after the three bytes of 가.
    for (const auto& [in, out] : {std::pair{"-", "-"}, {"/dev/stdin", "/dev/stdout"}, {"in", "-"}}) {
        SCOPED_TRACE(std::string(in) + " " + out);
        const Result r = finish(start({in, out}, input_on_stdin));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(hex(r.stdout_text), hex(ga_cp));
        EXPECT_EQ(r.err, unmappable("U+00E9", 3, 1, 2, in));
    }
    // '-' read as input while the output goes to a named file.
    const Result to_file = run({"-", "out"}, input_on_stdin);
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(hex(get("out")), hex(ga_cp));
}

TEST_F(Encoder, RefusedCommandLines)
{
    const std::string tail = "usage: utf8-to-cp949 INPUT OUTPUT\nTry 'utf8-to-cp949 --help' for more information.\n";
    // The replacement cases refuse a character CP949 lacks, invalid UTF-8, a byte order mark alone
    // or leading, and 17 bytes, one past the limit.
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{}, "two names are needed, INPUT and OUTPUT: none was given"},
        {{"in"}, "two names are needed, INPUT and OUTPUT: 1 was given"},
        {{"a", "b", "c"}, "two names are needed, INPUT and OUTPUT: 3 were given"},
        {{"--in-place"}, "--in-place needs one name or more: none was given"},
        {{"--in-place", "--check", "in"}, "--check cannot go with --in-place: one task a run"},
        {{"--follow", "in", "out"}, "--follow goes with --in-place only"},
        {{"--check", "--force", "in"}, "--force goes with --in-place only"},
        {{"--keep-date", "in", "out"}, "--keep-date goes with --in-place only"},
        {{"-x", "in", "out"}, "unknown option '-x' (a name that starts with '-' goes after '--')"},
        {{"--on-error=drop", "in", "out"}, "--on-error takes skip, replace, ncr or stop, not 'drop'"},
        {{"--on-error", "in", "out"}, "--on-error takes a value: skip, replace, ncr or stop (--on-error=ncr)"},
        {{"--replacement=" + e_acute, "in", "out"},
         "the replacement '" + e_acute + "' is not valid UTF-8 of at most 16 bytes that CP949 has"},
        {{"--replacement=\xff", "in", "out"},
         "the replacement '\xff' is not valid UTF-8 of at most 16 bytes that CP949 has"},
        {{"--replacement=\xef\xbb\xbf", "in", "out"},
         "the replacement '\xef\xbb\xbf' is not valid UTF-8 of at most 16 bytes that CP949 has"},
        {{"--replacement=\xef\xbb\xbf?", "in", "out"},
         "the replacement '\xef\xbb\xbf?' is not valid UTF-8 of at most 16 bytes that CP949 has"},
        {{"--replacement=" + std::string(17, 'r'), "in", "out"},
         "the replacement '" + std::string(17, 'r') + "' is not valid UTF-8 of at most 16 bytes that CP949 has"},
        {{"--on-error=ncr", "--replacement=?", "in", "out"}, "--replacement goes with --on-error=replace only"},
        {{"--diagnostics=xml", "in", "out"}, "--diagnostics takes text or json, not 'xml'"},
        {{"--check", "--check", "in"}, "--check is given twice"},
        {{"--check"}, "--check needs one name or more: none was given"},
        {{"--check", "in", "--no-compose"},
         "'--no-compose' stands after a name: options come before the names ('--' before a name lets it start with "
         "'-')"},
        {{"--help", "in"}, "--help stands alone, with no name or other option"},
    };
    // Each refusal gives status 255, a fixed first line, the reason and the usage tail, and
    // creates no "out".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "incorrect input params\n" + c.what + "\n" + tail);
        EXPECT_FALSE(exists("out"));
    }
}

TEST_F(Encoder, HelpAndVersion)
{
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line is the program's name and the compile-time CP949_VERSION string.
    EXPECT_EQ(version.stdout_text, "utf8-to-cp949 " CP949_VERSION "\n");
    for (const char* option : {"--help", "-h"}) {
        const Result help = run({option});
        EXPECT_EQ(help.status, 0);
        // rfind at position 0 checks that the help text starts with this sentence.
        EXPECT_EQ(help.stdout_text.rfind("utf8-to-cp949 converts UTF-8 text to Korean code page 949", 0), 0u);
        EXPECT_NE(help.stdout_text.find("\n       utf8-to-cp949 --in-place [--follow] [--force] [--keep-date]"),
                  std::string::npos);
        EXPECT_EQ(help.err, "");
    }
}

TEST_F(Encoder, FailuresOfTheFiles)
{
    put("in", "a" + e_acute);
    // Naming the input as the output gives 253, and the input keeps its bytes.
    const Result same = run({"in", "in"});
    EXPECT_EQ(same.status, 253);
    EXPECT_EQ(same.err, "output file 'in' is the same as the input file.\n");
    EXPECT_EQ(get("in"), "a" + e_acute);
    const Result missing = run({"missing", "out"});
    EXPECT_EQ(missing.status, 254);
    EXPECT_EQ(missing.err, "input file 'missing' is not able to open. (No such file or directory)\n");
    EXPECT_FALSE(exists("out"));
    // A folder as output also gives 253, with the system's reason in parentheses.
    const Result folder = run({"in", "."});
    EXPECT_EQ(folder.status, 253);
    EXPECT_EQ(folder.err, "output file '.' is not able to open. (Is a directory)\n");
    // /dev/full accepts the open but fails the write. The status is 251, and é's line is already
    // written before the write error's message.
    const Result full = run({"in", "/dev/full"});
    EXPECT_EQ(full.status, 251);
    EXPECT_EQ(full.err,
              unmappable("U+00E9", 1, 1, 2) +
                  "output file '/dev/full' is not able to write. (No space left on device)\n");
    // With standard error closed, the output is still written in full, "a" under skip and
    // "a&#233;" under ncr. Yet the run ends with 250, since é's line cannot be written.
    const Result closed = run({"in", "out"}, [] { close(2); });
    EXPECT_EQ(closed.status, 250);
    EXPECT_EQ(get("out"), "a");
    const Result clean_closed = run({"--on-error=ncr", "in", "out"}, [] { close(2); });
    EXPECT_EQ(clean_closed.status, 250);
    EXPECT_EQ(get("out"), "a&#233;");
}

}  // namespace
