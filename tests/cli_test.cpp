// SPDX-License-Identifier: MIT
// The built converter run end to end in a temporary folder: exact output
// bytes, exact standard error and exit status.
#include "cli_run.h"
#include "diagnostic_text.h"
#include "iconv_oracle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

namespace {

// `prefix` bytes 'a', then runs of k bytes 'x' (k = 0 to 17) each followed
// by `code`: single-byte runs that start and end at every offset of an
// 8-byte word, so a code's lead byte takes each place in a word.
std::string runs(size_t prefix, std::initializer_list<int> code)
{
    std::string s(prefix, 'a');
    for (size_t k = 0; k <= 17; ++k)
        s += std::string(k, 'x') + bytes(code);
    return s;
}

TEST_F(Cli, ConvertsAndReportsEveryBadByte)
{
    std::string ascii;
    for (int c = 0; c < 0x80; ++c)
        ascii += static_cast<char>(c);
    const std::string a4095(4095, 'a');
    const struct {
        const char* what;
        std::string input, output, diagnostics;
    } cases[] = {
        {"empty input", "", "", ""},
        {"ASCII, NUL and controls", ascii + ascii, ascii + ascii, ""},
        {"an added syllable", bytes({0x41, 0x81, 0x41}), bytes({0x41, 0xEA, 0xB0, 0x82}), ""},
        {"a two-byte character", bytes({0xA1, 0xA4}), bytes({0xC2, 0xB7}), ""},
        {"first and last syllables", bytes({0xB0, 0xA1, 0x81, 0x41, 0xC6, 0x52}),
         bytes({0xEA, 0xB0, 0x80, 0xEA, 0xB0, 0x82, 0xED, 0x9E, 0xA3}), ""},
        {"the last code", bytes({0xFD, 0xFE}), bytes({0xE8, 0xA9, 0xB0}), ""},
        {"lead 0x80", bytes({0x80, 0x41}), "A", "ERROR: 128 is not defined in CP949.\n"},
        {"lead 0xC9", bytes({0xC9, 0x41}), "A", "ERROR: 201 is not defined in CP949.\n"},
        {"lead 0xFE", bytes({0xFE, 0x41}), "A", "ERROR: 254 is not defined in CP949.\n"},
        {"a bad lead takes only itself", bytes({0x80, 0xB0, 0xA1}), bytes({0xEA, 0xB0, 0x80}),
         "ERROR: 128 is not defined in CP949.\n"},
        {"bad pair with an ASCII second byte, which is kept", bytes({0x41, 0x81, 0x0A}), "A\n",
         "error: character 81 0a at        2(00000002) in in is not defined in cp949.\n"},
        {"a string cut inside a character keeps its quote", bytes({'"', 0xC7, 0xD1, 0xB1, '"', ';'}),
         bytes({'"', 0xED, 0x95, 0x9C, '"', ';'}),
         "error: character b1 22 at        4(00000004) in in is not defined in cp949.\n"},
        {"NUL and '<' after a lead byte are kept", bytes({0xB0, 0x00, 0xB0, '<', 'p', '>'}), bytes({0, '<', 'p', '>'}),
         "error: character b0 00 at        1(00000001) in in is not defined in cp949.\n"
         "error: character b0 3c at        3(00000003) in in is not defined in cp949.\n"},
        {"a kept byte can lead no pair", bytes({0x81, 0x41 - 1, 0xB0, 0xA1}), bytes({0x40, 0xEA, 0xB0, 0x80}),
         "error: character 81 40 at        1(00000001) in in is not defined in cp949.\n"},
        {"trail the segment lacks", bytes({0xA2, 0xE8, 0xA5, 0xAB}), "",
         "error: character a2 e8 at        1(00000001) in in is not defined in cp949.\n"
         "error: character a5 ab at        3(00000003) in in is not defined in cp949.\n"},
        {"lead as last byte", bytes({0x41, 0xB0}), "A",
         "error: character b0 ff at        2(00000002) in in is not defined in cp949.\n"},
        {"0xFF as lead goes on", bytes({0x41, 0xFF, 0x42}), "AB", "ERROR: 255 is not defined in CP949.\n"},
        {"0xFF as trail", bytes({0xB0, 0xFF, 0x41}), "A",
         "error: character b0 ff at        1(00000001) in in is not defined in cp949.\n"},
        {"UTF-16 byte-order mark", bytes({0xFF, 0xFE, 0x41, 0x00}), bytes({0x41, 0x00}),
         "ERROR: 255 is not defined in CP949.\nERROR: 254 is not defined in CP949.\n"},
        {"a user-defined pair keeps the word after it",
         bytes({0xB4, 0xD9, 0xC0, 0xBD, ' ', 0xC9, 0xB0, 0xBE, 0xC8, 0xB3, 0xE7}),
         bytes({0xEB, 0x8B, 0xA4, 0xEC, 0x9D, 0x8C, ' ', 0xEC, 0x95, 0x88, 0xEB, 0x85, 0x95}),
         "error: character c9 b0 at        6(00000006) in in is not defined in cp949.\n"},
        {"the user-defined area's corners", bytes({0xC9, 0xA1, 0xC9, 0xFE, 0xFE, 0xA1, 0xFE, 0xFE, 'A'}), "A",
         "error: character c9 a1 at        1(00000001) in in is not defined in cp949.\n"
         "error: character c9 fe at        3(00000003) in in is not defined in cp949.\n"
         "error: character fe a1 at        5(00000005) in in is not defined in cp949.\n"
         "error: character fe fe at        7(00000007) in in is not defined in cp949.\n"},
        {"0xC9 and 0xFE before a byte that is no trail stand alone",
         bytes({0xC9, 0x80, 0xFE, 0xA0, 0xC9, 0xFF, 0xB0, 0xA1, 0xFE, 'A', 0xFE}),
         bytes({0xEC, 0xA1, 0x9D, 0xEA, 0xB0, 0x80, 'A'}),
         "ERROR: 201 is not defined in CP949.\nERROR: 128 is not defined in CP949.\n"
         "ERROR: 254 is not defined in CP949.\nERROR: 255 is not defined in CP949.\n"
         "ERROR: 254 is not defined in CP949.\nERROR: 254 is not defined in CP949.\n"},
        {"pair split across the block edge", a4095 + bytes({0xB0, 0xA1}), a4095 + bytes({0xEA, 0xB0, 0x80}), ""},
        {"ASCII second byte past the block edge", a4095 + bytes({0x81, 0x0A, 0x41}), a4095 + "\nA",
         "error: character 81 0a at     4096(00001000) in in is not defined in cp949.\n"},
        {"bad lead at the block edge", a4095 + bytes({0xC9, 0x41}), a4095 + "A",
         "ERROR: 201 is not defined in CP949.\n"},
        {"lead as the block's last byte and the file's", a4095 + bytes({0xB0}), a4095,
         "error: character b0 ff at     4096(00001000) in in is not defined in cp949.\n"},
        {"runs of every length 0-17 between codes", runs(0, {0xB0, 0xA1}), runs(0, {0xEA, 0xB0, 0x80}), ""},
        {"the same with a single-byte trail", runs(0, {0x81, 0x41}), runs(0, {0xEA, 0xB0, 0x82}), ""},
        {"the same across the block edge", runs(4090, {0xA1, 0xA4}), runs(4090, {0xC2, 0xB7}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = convert(c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(hex(r.out), hex(c.output));
        EXPECT_EQ(r.err, c.diagnostics);
    }
}

// The example kept for the README, against Python's cp949 decoding of it.
TEST_F(Cli, ConvertsTheExample)
{
    const Result r = convert(read_file(EXAMPLES_DIR "/sample.cp949.txt"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, read_file(EXAMPLES_DIR "/sample.utf8.txt")));
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, ReplacesAnExistingOutput)
{
    put("out", "older and longer content");
    const Result r = convert(bytes({0xB0, 0xA1}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(r.out), hex(bytes({0xEA, 0xB0, 0x80})));
}

// Every pair whose lead byte iconv knows, one after another: the output is
// iconv's for each pair it decodes, and each other pair is named at its offset
// (its second byte kept if it is ASCII).
// Lead bytes iconv does not know are named alone, and the byte after them is
// converted afresh. One byte ahead puts a pair across the edge of each span
// the core is given (4096 bytes) and of each block read; three rounds fill
// the output and diagnostic buffers more than once.
TEST_F(Cli, EveryPairAsIconvReadsIt)
{
    std::string input = "A", output = "A", diagnostics;
    for (int round = 0; round < 3; ++round) {
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            const auto l = static_cast<unsigned char>(lead);
            if (!iconv_has_lead(l)) {
                input += bytes({lead, 'A'});
                output += 'A';
                diagnostics += lead_diagnostic(lead);
                continue;
            }
            for (int trail = 0; trail <= 0xFF; ++trail) {
                const long long position = static_cast<long long>(input.size()) + 1;
                input += bytes({lead, trail});
                if (const auto utf8 = iconv_pair(l, static_cast<unsigned char>(trail))) {
                    output += *utf8;
                } else {
                    diagnostics += trail_diagnostic(lead, trail, position, "in");
                    if (trail < 0x80)  // an ASCII byte is kept
                        output += static_cast<char>(trail);
                }
            }
        }
    }
    const Result r = convert(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, output));
    EXPECT_TRUE(same_bytes(r.err, diagnostics));
}

// Text of codes alone, every pair iconv decodes in a row: the converter takes
// the codes of whole chunks for 3 bytes long until one is not, so its output
// must be iconv's across rows of 3-byte codes and rows of symbols that mix
// 2- and 3-byte codes, with no diagnostic.
TEST_F(Cli, EveryCodeInARowAsIconvReadsIt)
{
    std::string input, output;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x41; trail <= 0xFE; ++trail) {
            const auto l = static_cast<unsigned char>(lead), t = static_cast<unsigned char>(trail);
            if (const auto utf8 = iconv_pair(l, t)) {
                input += bytes({lead, trail});
                output += *utf8;
            }
        }
    }
    const Result r = convert(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, output));
    EXPECT_EQ(r.err, "");
}

// The input's name is written into every trail diagnostic as it stands, also
// when it is longer than a diagnostic line buffer could hold.
TEST_F(Cli, LongInputNameInDiagnostics)
{
    put("in", bytes({0x81, 0x0A, 0x41, 0x81, 0x0A}));
    for (size_t length : {4000, 4090}) {
        std::string name;
        while (name.size() + 2 < length)
            name += "./";
        name += "in";
        const Result r = run({name, "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get("out"), "\nA\n");
        EXPECT_EQ(r.err, trail_diagnostic(0x81, 0x0A, 1, name) + trail_diagnostic(0x81, 0x0A, 4, name))
            << "name of " << length << " bytes";
    }
}

// The shell examples of the manual page: the text between .EX and .EE, with
// the roff escapes for '-', "'" and '\\' undone.
std::vector<std::string> man_page_examples()
{
    std::istringstream page(read_file(MAN_PAGE));
    std::vector<std::string> examples;
    std::string line, example;
    bool inside = false;
    while (std::getline(page, line)) {
        if (line == ".EX") {
            inside = true;
            example.clear();
        } else if (line == ".EE") {
            inside = false;
            examples.push_back(example);
        } else if (inside) {
            for (size_t i = 0; i < line.size(); ++i) {
                if (line.compare(i, 2, "\\-") == 0) {
                    example += '-';
                    i += 1;
                } else if (line.compare(i, 2, "\\e") == 0) {
                    example += '\\';
                    i += 1;
                } else if (line.compare(i, 4, "\\(aq") == 0) {
                    example += '\'';
                    i += 3;
                } else {
                    example += line[i];
                }
            }
            example += '\n';
        }
    }
    return examples;
}

// The manual's examples, run as they stand by sh in the work folder with the
// built converter first on the PATH (and `less` as a plain pager).
TEST_F(Cli, ManPageExamplesWork)
{
    const std::vector<std::string> examples = man_page_examples();
    ASSERT_EQ(examples.size(), 11u);
    const auto [check, show_pair, find_lead, one_file, tree, pipe, log, count, check_then_convert, replace_json,
                charsets] =
        std::array<std::string, 11>{examples[0], examples[1], examples[2], examples[3], examples[4], examples[5],
                                    examples[6], examples[7], examples[8], examples[9], examples[10]};
    // Runs `script`, its standard output into `out` and standard error into
    // `err` in the work folder; returns its exit status.
    auto sh = [&](const std::string& script, const std::string& out = "sh.out", const std::string& err = "sh.err") {
        const std::string dir = fs::path(CONVERTER_PATH).parent_path().string();
        const std::string command = "cd '" + work.string() + "' && PATH='" + dir +
            "':\"$PATH\" && less() { cat; } && { " + script + "\n} > " + out + " 2> " + err;
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    const std::string hangul = bytes({0xB0, 0xA1, 0x0A}), hangul_utf8 = bytes({0xEA, 0xB0, 0x80, 0x0A});
    const std::string bad = bytes({0x41, 0x80, 0x0A}), bad_err = lead_diagnostic(128);

    // Checking a file and counting its reports; the pair at 1233 shown by
    // xxd; the offsets of a byte 0xC9.
    put("notes.txt", std::string(1233, 'a') + bytes({0xA2, 0xE8}) + bytes({0xC9, 'b', 0xC9}) + "\n");
    EXPECT_EQ(sh(check), 0);
    EXPECT_EQ(get("sh.out"), "3\n");
    EXPECT_EQ(sh(show_pair), 0);
    EXPECT_EQ(get("sh.out").substr(0, 24), "000004d1: a2e8 c962 c90a");
    EXPECT_EQ(sh(find_lead), 0);
    EXPECT_EQ(get("sh.out"), "1235\n1237\n");

    // One file.
    put("subtitles.smi", hangul);
    EXPECT_EQ(sh(one_file), 0);
    EXPECT_EQ(get("subtitles.utf8.smi"), hangul_utf8);
    EXPECT_EQ(get("subtitles.errors"), "");

    // A tree, copied by the tree migrator, and the list of the files with
    // bad bytes from its report beside the copy.
    fs::create_directories(work / "old/sub/deep");
    write_file(work / "old/a.txt", hangul);
    write_file(work / "old/sub/deep/b b.txt", bad);
    const size_t last_line = tree.rfind('\n', tree.size() - 2) + 1;
    EXPECT_EQ(sh(tree.substr(0, last_line)), 0) << get("sh.err");
    EXPECT_EQ(sh(tree.substr(last_line)), 0);
    EXPECT_EQ(read_file(work / "new/a.txt"), hangul_utf8);
    EXPECT_EQ(read_file(work / "new/sub/deep/b b.txt"), "A\n");
    EXPECT_EQ(read_file(work / "new.report"), "sub/deep/b b.txt\t" + bad_err);
    EXPECT_EQ(get("sh.out"), "sub/deep/b b.txt\n");

    // A pipe from standard input to standard output.
    put("notes.txt", hangul);
    ASSERT_EQ(sh("rm -f notes.txt.gz; gzip notes.txt"), 0);
    EXPECT_EQ(sh(pipe), 0);
    EXPECT_EQ(get("sh.out"), hangul_utf8);

    // Files appended to a log after its header, their diagnostics to another.
    put("part1.txt", hangul);
    put("part2.txt", bad);
    put("all.errors", "");
    EXPECT_EQ(sh(log), 0);
    const std::string all = get("all.txt");
    EXPECT_EQ(all.substr(0, 10), "converted ");
    EXPECT_EQ(all.substr(all.find('\n') + 1), hangul_utf8 + "A\n");
    EXPECT_EQ(get("all.errors"), bad_err);

    // Counting the diagnostics.
    put("in.txt", bad + bad);
    EXPECT_EQ(sh(count), 0);
    EXPECT_EQ(get("sh.out"), "2\n");

    // Declared charsets left after the conversion.
    fs::remove_all(work / "new");
    fs::create_directories(work / "new/web");
    write_file(work / "new/web/index.html", "<meta charset=\"EUC-KR\">\n");
    write_file(work / "new/web/ok.html", "<meta charset=\"UTF-8\">\n");
    write_file(work / "new/ko.po", "\"Content-Type: text/plain; charset=cp949\\n\"\n");
    EXPECT_EQ(sh(charsets), 0);
    std::istringstream found(get("sh.out"));
    std::vector<std::string> files;
    for (std::string line; std::getline(found, line);)
        files.push_back(line);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"new/ko.po", "new/web/index.html"}));

    // Files checked, then converted in place only if all are clean; then
    // replaced, with the JSON lines' offsets.
    fs::create_directories(work / "export");
    write_file(work / "export/a.csv", hangul);
    write_file(work / "export/b.csv", bad);
    EXPECT_EQ(sh(check_then_convert), 1);
    EXPECT_EQ(get("sh.err"), "export/b.csv: " + bad_err);
    EXPECT_EQ(read_file(work / "export/a.csv"), hangul);
    write_file(work / "export/b.csv", hangul);
    EXPECT_EQ(sh(check_then_convert), 0);
    EXPECT_EQ(read_file(work / "export/a.csv"), hangul_utf8);
    EXPECT_EQ(read_file(work / "export/b.csv"), hangul_utf8);
    put("in.txt", bad + bytes({0xB0}));
    EXPECT_EQ(sh(replace_json), 0);
    EXPECT_EQ(get("out.txt"), bytes({0x41, 0xEF, 0xBF, 0xBD, 0x0A, 0xEF, 0xBF, 0xBD}));
    EXPECT_EQ(get("sh.out"), "1\n3\n");
}

// The command line: help and version on standard output with status 0;
// anything else that is not two names is refused with a usage line and a
// hint, and opens nothing.
TEST_F(Cli, CommandLine)
{
    put("in", "A");
    // The first line, then what was wrong, then the usage and the hint.
    auto usage = [](const std::string& what) {
        return "incorrect input params\n" + what +
            "\nusage: cp949-to-utf8 INPUT OUTPUT\nTry 'cp949-to-utf8 --help' for more information.\n";
    };
    const std::string two_names = "two names are needed, INPUT and OUTPUT: ";
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out_starts;  // standard output begins with it
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "cp949-to-utf8 converts Korean text", ""},
        {{"-h"}, 0, "cp949-to-utf8 converts Korean text", ""},
        {{"--version"}, 0, "cp949-to-utf8 " CP949_VERSION "\n", ""},
        {{}, 255, "", usage(two_names + "none was given")},
        {{"in"}, 255, "", usage(two_names + "1 was given")},
        {{"in", "out", "more"}, 255, "", usage(two_names + "3 were given")},
        {{"--", "in"}, 255, "", usage(two_names + "1 was given")},
        {{"--help", "extra"}, 255, "", usage("--help stands alone, with no name or other option")},
        {{"--version", "in"}, 255, "", usage("--version stands alone, with no name or other option")},
        {{"-x", "in", "out"}, 255, "", usage("unknown option '-x' (a name that starts with '-' goes after '--')")},
        {{"-s", "out"}, 255, "", usage("unknown option '-s' (a name that starts with '-' goes after '--')")},
        {{"--frobnicate", "in", "out"}, 255, "", usage("unknown option '--frobnicate'")},
        {{"--dry-run", "in", "out"},
         255,
         "",
         usage("unknown option '--dry-run' (--check reads files and writes nothing)")},
        {{"--on-error=bogus", "in", "out"}, 255, "", usage("--on-error takes skip, replace or stop, not 'bogus'")},
        {{"--on-error", "in", "out"},
         255,
         "",
         usage("--on-error takes a value: skip, replace or stop (--on-error=replace)")},
        {{"--diagnostics=xml", "in", "out"}, 255, "", usage("--diagnostics takes text or json, not 'xml'")},
        {{"--follow", "in", "out"}, 255, "", usage("--follow goes with --in-place only")},
        {{"--keep-date", "in", "out"}, 255, "", usage("--keep-date goes with --in-place only")},
        {{"--check", "--bom", "in"}, 255, "", usage("--bom cannot go with --check, which writes nothing")},
        {{"--check", "--in-place", "in"}, 255, "", usage("--in-place cannot go with --check: one task a run")},
        {{"--check", "--check", "in"}, 255, "", usage("--check is given twice")},
        {{"--in-place"}, 255, "", usage("--in-place needs one name or more: none was given")},
        {{"in", "--help"},
         255,
         "",
         usage("'--help' stands after a name: options come before the names ('--' before a name lets it start "
               "with '-')")},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE("cp949-to-utf8" + line);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.stdout_text.substr(0, std::strlen(c.out_starts)), c.out_starts);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out"));
    }
    // The help names what a user needs to go on.
    const std::string help = run({"--help"}).stdout_text;
    for (const char* part : {"cp949-to-utf8 INPUT OUTPUT", "'-'", "/dev/stdout", "EXIT STATUS", "man cp949-to-utf8"})
        EXPECT_NE(help.find(part), std::string::npos) << part;

    // '--' lets a name start with '-'.
    put("-in", bytes({0xB0, 0xA1}));
    const Result dashes = run({"--", "-in", "-out"});
    EXPECT_EQ(dashes.status, 0);
    EXPECT_EQ(get("-out"), bytes({0xEA, 0xB0, 0x80}));
}

// CP949_PATH names the decoding path: each one the processor has converts
// the same; a name the core does not know, or a path it cannot take here,
// stops the program before it opens anything, with status 255 and a line
// that says why. Empty or unset, the default path.
TEST_F(Cli, PathFromTheEnvironment)
{
    // Codes and ASCII enough for the chunk loops and the windows, then a bad byte.
    std::string input, output;
    for (int k = 0; k < 300; ++k) {
        input += bytes({0xB0, 0xA1, 'A'});
        output += bytes({0xEA, 0xB0, 0x80, 'A'});
    }
    input += bytes({0x80, 'B'});
    output += "B";
    const std::string bad_byte = "ERROR: 128 is not defined in CP949.\n";
    put("in", input);
    const std::string known = " (known: avx512vbmi2, avx2, avx512, sse2, neon, portable)\n";
    const auto run_with = [this](const char* value) {
        fs::remove(work / "out");
        return run({"in", "out"}, [value] {
            if (value != nullptr)
                setenv("CP949_PATH", value, 1);
            else
                unsetenv("CP949_PATH");
        });
    };
    // Where the processor has the path, the conversion; where it lacks it,
    // the refusal that says so.
    for (const char* value :
         {static_cast<const char*>(nullptr), "", "portable", "sse2", "avx2", "avx512", "avx512vbmi2"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : std::string("CP949_PATH=") + value);
        const Result r = run_with(value);
        if (r.status == 0) {
            EXPECT_TRUE(same_bytes(get("out"), output));
            EXPECT_EQ(r.err, bad_byte);
        } else {
            EXPECT_EQ(r.status, 255);
            const std::string name = value == nullptr ? "" : value;
            const std::string processor =
                "cp949-to-utf8: CP949_PATH: this processor lacks the " + name + " path, which needs ";
            const std::string build = "cp949-to-utf8: CP949_PATH: this build lacks the " + name + " path (it has: ";
            EXPECT_TRUE(r.err.starts_with(processor) || r.err.starts_with(build)) << r.err;
            EXPECT_TRUE(r.err.ends_with("portable)\n")) << r.err;
            EXPECT_FALSE(exists("out"));
        }
    }
    const struct {
        const char* value;
        std::string err;
    } refused[] = {
        {"nonsense", "cp949-to-utf8: CP949_PATH: unknown path 'nonsense'" + known},
        {"SSE2", "cp949-to-utf8: CP949_PATH: unknown path 'SSE2'" + known},
        {" sse2", "cp949-to-utf8: CP949_PATH: unknown path ' sse2'" + known},
        {"sse2,avx2", "cp949-to-utf8: CP949_PATH: unknown path 'sse2,avx2'" + known},
        {"\x1b[2J\n", "cp949-to-utf8: CP949_PATH: unknown path '?[2J?'" + known},
        {"a-name-far-longer-than-any-path-there-is-or-will-be",
         "cp949-to-utf8: CP949_PATH: unknown path 'a-name-far-longer-than-any-path-there-is'" + known},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string("CP949_PATH=") + c.value);
        const Result r = run_with(c.value);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out"));
    }
    // Help and version need no path.
    EXPECT_EQ(run({"--version"}, [] { setenv("CP949_PATH", "nonsense", 1); }).status, 0);
}

// A file the program cannot open, and the system's reason it gives.
struct unopenable {
    const char* name;
    const char* reason;
};

// Each failure to open ends its line with the system's reason.
TEST_F(Cli, InputCannotBeOpened)
{
    fs::create_directory(work / "folder");
    put("kept", "do not touch");
    put("secret", "A");
    fs::permissions(work / "secret", fs::perms::none);
    const unopenable cases[] = {
        {"missing", "No such file or directory"},
        {"folder", "Is a directory"},
        {"secret", "Permission denied"},
    };
    // Run as a user who is not root, where the test runs as root, from a
    // copy that user may execute.
    const bool as_root = geteuid() == 0;
    if (as_root) {
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::copy_file(converter, root / "converter");
        converter = (root / "converter").string();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* output : {"out", "kept"}) {
            const Result r = run({c.name, output}, [as_root] {
                if (as_root && setuid(65534) != 0)
                    _exit(125);
            });
            EXPECT_EQ(r.status, 254);
            EXPECT_EQ(r.err, std::string("input file '") + c.name + "' is not able to open. (" + c.reason + ")\n");
        }
        EXPECT_FALSE(exists("out"));
        EXPECT_EQ(get("kept"), "do not touch");
    }
}

TEST_F(Cli, OutputCannotBeOpened)
{
    put("in", "A");
    fs::create_directory(work / "folder");
    const unopenable cases[] = {
        {"no/such/folder/out", "No such file or directory"},
        {"folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        const Result r = run({"in", c.name});
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.err, std::string("output file '") + c.name + "' is not able to open. (" + c.reason + ")\n");
    }
    EXPECT_EQ(get("in"), "A");
    EXPECT_TRUE(fs::is_empty(work / "folder"));
    EXPECT_FALSE(exists("no"));
}

TEST_F(Cli, OutputThatIsTheInputIsRefused)
{
    const std::string input = bytes({0xB0, 0xA1, 0x41});
    put("in", input);
    fs::create_symlink("in", work / "link");
    fs::create_hard_link(work / "in", work / "hard");
    for (const char* output : {"in", "./in", "link", "hard", "../work/in"}) {
        SCOPED_TRACE(output);
        const Result r = run({"in", output});
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.err, std::string("output file '") + output + "' is the same as the input file.\n");
        EXPECT_EQ(get("in"), input);
    }
    // The same works when the link is the input.
    const Result r = run({"link", "in"});
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(get("in"), input);
}

// The decimal position fills its field of 8 and then overflows it.
TEST_F(Cli, PositionsOfEightAndNineDigits)
{
    write_sparse(work / "in", 100000003, {{99999998, bytes({0x81, 0x0A})}, {100000001, bytes({0x81, 0x0A})}});
    const Result r = run({"in", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "error: character 81 0a at 99999999(05f5e0ff) in in is not defined in cp949.\n"
              "error: character 81 0a at 100000002(05f5e102) in in is not defined in cp949.\n");
}

// ThreadSanitizer's own bookkeeping of the threads' handoffs grows a little
// with the run (by up to 1.2 MiB over this test's 4 GiB, as measured), more
// than the ring's varying use; a growth with the input would be far more.
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif
#else
constexpr bool thread_sanitizer = false;
#endif

// A sparse input of more than 4 GiB, with bad pairs whose trail bytes lie at
// 2^31 and 2^32 + 5 and a lead byte as its last byte. Its peak memory is
// that of a 16 MiB input: nothing grows with the input.
using Scale = Cli;
TEST_F(Scale, PositionsPastTwoAndFourGiB)
{
    const long long size = (1LL << 32) + 4096;
    write_sparse(
        work / "big", size,
        {{(1LL << 31) - 1, bytes({0x81, 0x0A})}, {(1LL << 32) + 4, bytes({0xA2, 0xE8})}, {size - 1, bytes({0xB0})}});
    // Of the size from which a thread writes behind, as for the large one.
    write_sparse(work / "small", 16 << 20, {{1000, bytes({0x81, 0x0A})}});
    const Result small = run({"small", "/dev/null"});
    const Result r = run({"big", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "error: character 81 0a at 2147483648(80000000) in big is not defined in cp949.\n"
              "error: character a2 e8 at 4294967301(100000005) in big is not defined in cp949.\n"
              "error: character b0 ff at 4294971392(100001000) in big is not defined in cp949.\n");
    EXPECT_EQ(small.status, 0);
    std::printf("peak resident memory: %ld KiB for 16 MiB, %ld KiB for 4 GiB + 4 KiB\n", small.peak_kib, r.peak_kib);
    // The writer's ring (3 blocks of 194 KiB) is in use more or less fully
    // as the threads' timing goes; a growth with the input would be far more.
    const long slack_kib = thread_sanitizer ? 8192 : 1024;
    EXPECT_LE(r.peak_kib, small.peak_kib + slack_kib) << "memory grew with the input";
}

}  // namespace
