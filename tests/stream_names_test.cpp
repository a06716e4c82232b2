// SPDX-License-Identifier: MIT
// The standard streams as users name them, in the shell recipes people write:
// '-', /dev/stdin, /dev/stdout, /dev/stderr and /dev/fd/N are the descriptors
// the shell set up, used as they are (appends stay appends, offsets are
// kept), and standard error never writes over the output. Each recipe runs
// in bash in a temporary folder; its files, standard error and status are
// compared byte for byte.
#include "cli_run.h"
#include "diagnostic_text.h"

#include <map>

namespace {

// Runs `script` in bash in the work folder with the converter first on the
// PATH, its standard output and error into sh.out and sh.err; its status.
int bash(const fs::path& work, const std::string& script)
{
    const std::string dir = fs::path(CONVERTER_PATH).parent_path().string();
    const std::string command = "cd '" + work.string() + "' && PATH='" + dir + "':\"$PATH\" bash -c '" + script +
        "' > sh.out 2> sh.err < /dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Cli, ShellRecipesWithStandardStreams)
{
    const std::string a = bytes({0xB0, 0xA1, '\n'}), a8 = bytes({0xEA, 0xB0, 0x80, '\n'});
    const std::string b = bytes({0xB3, 0xAA, '\n'}), b8 = bytes({0xEB, 0x82, 0x98, '\n'});
    const std::string bad = bytes({'A', 0x80, '\n'}), bad8 = "A\n", bad_err = lead_diagnostic(128);
    const std::string refused_stderr = "output file 'out' is the file standard error writes to.\n";
    const struct {
        const char* what;
        const char* script;  // no single quote in it
        int status;
        std::map<std::string, std::string> files;  // sh.out and sh.err among them
    } cases[] = {
        {"an append to a log stays an append",
         "echo HEADER > log; cp949-to-utf8 a /dev/stdout >> log",
         0,
         {{"log", "HEADER\n" + a8}, {"sh.err", ""}}},
        {"a loop writes each file after the last",
         "for f in a b a; do cp949-to-utf8 \"$f\" /dev/stdout; done > all",
         0,
         {{"all", a8 + b8 + a8}}},
        {"a group keeps what comes before and after",
         "{ echo first; cp949-to-utf8 a /dev/stdout; echo last; } > f",
         0,
         {{"f", "first\n" + a8 + "last\n"}}},
        {"'-' is standard input and standard output", "cp949-to-utf8 - - < a", 0, {{"sh.out", a8}, {"sh.err", ""}}},
        {"'-' through pipes", "cat a b | cp949-to-utf8 - - | cat > f", 0, {{"f", a8 + b8}}},
        {"'-' as input into a file", "cp949-to-utf8 - out < b", 0, {{"out", b8}}},
        {"a file named '-' is ./-", "cp949-to-utf8 ./- ./-.utf8", 0, {{"-.utf8", bad8}, {"sh.err", bad_err}}},
        {"/dev/stdin after the shell read its first line",
         "{ read -r first; cp949-to-utf8 /dev/stdin out; } < two",
         0,
         {{"out", a8}}},
        {"/dev/fd/N appends", "echo x > log; cp949-to-utf8 b /dev/fd/3 3>> log", 0, {{"log", "x\n" + b8}}},
        {"/proc/self/fd/N reads from its offset",
         "{ read -r first; cp949-to-utf8 /proc/self/fd/3 out; } 3< two <&3",
         0,
         {{"out", a8}}},
        {"output and diagnostics through one descriptor both arrive",
         "cp949-to-utf8 bad /dev/stdout > both 2>&1",
         0,
         {{"both", bad8 + bad_err}}},
        {"/dev/stderr as output shares standard error",
         "cp949-to-utf8 bad /dev/stderr 2> f",
         0,
         {{"f", bad8 + bad_err}}},
        {"standard error on the output file is refused",
         "cp949-to-utf8 bad out 2> out",
         253,
         {{"out", refused_stderr}}},
        {"standard error appending to the output file is refused",
         "echo kept > out; cp949-to-utf8 bad out 2>> out",
         253,
         {{"out", "kept\n" + refused_stderr}}},
        {"standard output and error on one file by two opens are refused",
         "cp949-to-utf8 bad /dev/stdout > out 2> out",
         253,
         {{"out", "output file '/dev/stdout' is the file standard error writes to.\n"}}},
        {"standard input appended to itself is refused",
         "cp949-to-utf8 - - < a >> a",
         253,
         {{"a", a}, {"sh.err", "output file '-' is the same as the input file.\n"}}},
        {"'-' as output leaves a file named '-' alone", "cp949-to-utf8 a - > f", 0, {{"f", a8}, {"-", bad}}},
        {"standard error appending to the input file is refused, the output not made",
         "cp949-to-utf8 bad out 2>> bad; s=$?; test -e out && echo made; exit $s",
         254,
         {{"bad", bad + "input file 'bad' is the file standard error writes to.\n"}, {"sh.out", ""}}},
        {"standard error appending to standard input's file is refused",
         "cp949-to-utf8 - - < bad 2>> bad",
         254,
         {{"bad", bad + "input file '-' is the file standard error writes to.\n"}, {"sh.out", ""}}},
        {"/dev/fd/N past the largest descriptor is a name, not standard input",
         "cp949-to-utf8 /dev/fd/4294967296 out < a",
         254,
         {{"sh.err", "input file '/dev/fd/4294967296' is not able to open. (No such file or directory)\n"}}},
        {"/dev/fd/N past the largest descriptor is a name, not standard output",
         "cp949-to-utf8 a /dev/fd/4294967297",
         253,
         {{"sh.out", ""},
          {"sh.err", "output file '/dev/fd/4294967297' is not able to open. (No such file or directory)\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.script);
        fs::remove_all(work);
        fs::create_directory(work);
        put("a", a);
        put("b", b);
        put("bad", bad);
        put("-", bad);
        put("two", "skip this line\n" + a);
        EXPECT_EQ(bash(work, c.script), c.status) << get("sh.err");
        for (const auto& [name, content] : c.files)
            EXPECT_TRUE(same_bytes(get(name), content)) << name;
    }
}

// Output and diagnostics into one file or pipe, from an input large enough
// for the writer thread: every diagnostic stays a whole line, and the text
// between the lines is exactly the output, in order.
TEST_F(Cli, OutputAndDiagnosticsInOnePlaceStayWhole)
{
    const std::string line = lead_diagnostic(128);
    std::string input, text;
    for (int i = 0; i < 50; ++i) {
        input += bytes({0xB0, 0xA1});
        text += bytes({0xEA, 0xB0, 0x80});
    }
    input += bytes({0x80});
    const int count = 90000;
    std::string all_input, all_text;
    for (int i = 0; i < count; ++i) {
        all_input += input;
        all_text += text;
    }
    ASSERT_GT(all_input.size(), size_t{8} << 20) << "the writer thread takes 8 MiB and more";
    put("big", all_input);
    for (const char* script :
         {"cp949-to-utf8 big - > got 2>&1", "cp949-to-utf8 big - 2>&1 | dd bs=700 status=none > got",
          "cp949-to-utf8 big - >> got 2>&1"}) {
        SCOPED_TRACE(script);
        fs::remove(work / "got");
        ASSERT_EQ(bash(work, script), 0) << get("sh.err");
        // The lines taken out, what is left is the text: a line cut apart
        // would leave its pieces in it.
        std::string got = get("got"), rest;
        int lines = 0;
        rest.reserve(got.size());
        for (size_t at = 0; at < got.size();) {
            const size_t next = got.find(line, at);
            rest.append(got, at, (next == std::string::npos ? got.size() : next) - at);
            if (next == std::string::npos)
                break;
            ++lines;
            at = next + line.size();
        }
        EXPECT_EQ(lines, count);
        EXPECT_TRUE(same_bytes(rest, all_text));
    }
}

// A name with control bytes shows them escaped, so each line stays one line.
TEST_F(Cli, NamesWithControlBytes)
{
    put("a\nb\tc", bytes({0x81, 0x0A}));
    const Result r = run({"a\nb\tc", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, trail_diagnostic(0x81, 0x0A, 1, "a\\nb\\tc"));
    const Result missing = run({"no\rsuch\x01", "out"});
    EXPECT_EQ(missing.status, 254);
    EXPECT_EQ(missing.err, "input file 'no\\rsuch\\x01' is not able to open. (No such file or directory)\n");
}

}  // namespace
