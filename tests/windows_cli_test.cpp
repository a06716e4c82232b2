// SPDX-License-Identifier: MIT
// The built converter on Windows, started with CreateProcess in a temporary
// folder: exact output bytes, exact standard error and exit status, for what
// differs from other systems: file identity for the same-file guard, wide
// (Hangul) names, binary standard streams, a named pipe as output, missing
// standard handles.
#include "windows_run.h"

#include <string>
#include <vector>

namespace {

const std::string hangul = bytes({0xB0, 0xA1, '\n'}), hangul_utf8 = bytes({0xEA, 0xB0, 0x80, '\n'});

// Text, bad bytes and statuses as on other systems: no byte changed, no line
// end made "\r\n", the statuses as a byte (-1 to -6: 255 to 250).
TEST_F(WindowsCli, ConvertsAsElsewhere)
{
    write_file(at("in.txt"), hangul + bytes({'A', 0x80, '\r', '\n'}));
    const Result r = run({"in.txt", "out.txt"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(read_file(at("out.txt")), hangul_utf8 + "A\r\n");
    EXPECT_EQ(r.err, "ERROR: 128 is not defined in CP949.\n");

    const Result piped = run({"-", "-"}, hangul);
    EXPECT_EQ(piped.status, 0u);
    EXPECT_EQ(piped.out, hangul_utf8);

    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0u);
    EXPECT_EQ(version.out.rfind("cp949-to-utf8 ", 0), 0u) << version.out;

    EXPECT_EQ(run({"in.txt"}).status, 255u);
}

// The choices for a bad byte and --check as elsewhere (--in-place has its
// own tests, windows_in_place_test).
TEST_F(WindowsCli, OnErrorAndCheck)
{
    write_file(at("bad.txt"), bytes({'A', 0x80, 'B'}));
    const Result replaced = run({"--on-error=replace", "bad.txt", "out.txt"});
    EXPECT_EQ(replaced.status, 0u);
    EXPECT_EQ(read_file(at("out.txt")), bytes({'A', 0xEF, 0xBF, 0xBD, 'B'}));
    const Result stopped = run({"--on-error=stop", "bad.txt", "out.txt"});
    EXPECT_EQ(stopped.status, 249u);
    EXPECT_EQ(read_file(at("out.txt")), "A");
    const Result checked = run({"--check", "bad.txt"});
    EXPECT_EQ(checked.status, 1u);
    EXPECT_EQ(checked.err, "bad.txt: ERROR: 128 is not defined in CP949.\n");
}

TEST_F(WindowsCli, FailuresGiveTheirReason)
{
    CreateDirectoryW(at("folder").c_str(), nullptr);
    write_file(at("in.txt"), "A");
    const struct {
        std::vector<std::string> args;
        DWORD status;
        std::string err;
    } cases[] = {
        {{"missing.txt", "out.txt"},
         254,
         "input file 'missing.txt' is not able to open. (No such file or directory)\n"},
        {{"folder", "out.txt"}, 254, "input file 'folder' is not able to open. (Is a directory)\n"},
        {{"in.txt", "no\\such\\out.txt"},
         253,
         "output file 'no\\such\\out.txt' is not able to open. (No such file or directory)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// The input under any other name is still the input: refused, untouched.
TEST_F(WindowsCli, TheInputByAnotherNameIsRefused)
{
    write_file(at("a.txt"), hangul);
    ASSERT_NE(CreateHardLinkW(at("hard.txt").c_str(), at("a.txt").c_str(), nullptr), 0);
    char full[MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, at("a.txt").c_str(), -1, full, MAX_PATH, nullptr, nullptr);
    std::vector<std::string> names = {"a.txt", "A.TXT", ".\\a.txt", full, "hard.txt"};
    if (under_wine())
        std::printf("under wine, whose symbolic links are a stub: the symbolic link is not tried\n");
    else if (CreateSymbolicLinkW(at("link.txt").c_str(), at("a.txt").c_str(),
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0)
        names.push_back("link.txt");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Result r = run({"a.txt", name});
        EXPECT_EQ(r.status, 253u);
        EXPECT_EQ(r.err, "output file '" + name + "' is the same as the input file.\n");
        EXPECT_EQ(read_file(at("a.txt")), hangul);
    }
}

// Standard error appending to the input would feed each line back into it:
// refused before the output is made, the one line appended.
TEST_F(WindowsCli, StandardErrorOnTheInputIsRefused)
{
    write_file(at("a.txt"), bytes({'A', 0x80, '\n'}));
    const Result r = run({"a.txt", "out.txt"}, "", false, "a.txt");
    EXPECT_EQ(r.status, 254u);
    EXPECT_EQ(read_file(at("a.txt")),
              bytes({'A', 0x80, '\n'}) + "input file 'a.txt' is the file standard error writes to.\n");
    EXPECT_EQ(read_file(at("out.txt")), "<missing>");
}

// A Hangul name is opened whatever the code page, and named in UTF-8.
TEST_F(WindowsCli, HangulNames)
{
    const std::string name = "\xED\x95\x9C\xEA\xB8\x80.txt";  // 한글.txt
    write_file(at(name), bytes({0x81, '\n'}));
    const Result r = run({name, "out.txt"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.err, "error: character 81 0a at        1(00000001) in " + name + " is not defined in cp949.\n");
    EXPECT_EQ(read_file(at("out.txt")), "\n");
}

// A named pipe has one connection: the output is opened once, and the text
// arrives through it.
TEST_F(WindowsCli, NamedPipeAsOutput)
{
    const std::wstring pipe = L"\\\\.\\pipe\\cp949-to-utf8-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    write_file(at("in.txt"), hangul);
    std::string got;
    // The reader: connects and reads to the end, beside the run.
    struct reader_state {
        HANDLE server;
        std::string* got;
    } state{server, &got};
    const HANDLE reader = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* s = static_cast<reader_state*>(p);
            ConnectNamedPipe(s->server, nullptr);
            char buf[4096];
            DWORD n = 0;
            while (ReadFile(s->server, buf, sizeof buf, &n, nullptr) != 0 && n != 0)
                s->got->append(buf, n);
            return 0;
        },
        &state, 0, nullptr);
    char name[MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, pipe.c_str(), -1, name, MAX_PATH, nullptr, nullptr);
    const Result r = run({"in.txt", name});
    WaitForSingleObject(reader, 60000);
    CloseHandle(reader);
    CloseHandle(server);
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(got, hangul_utf8);
}

// A large file goes through the writer thread: the same bytes and lines.
TEST_F(WindowsCli, LargeFileWrittenBehind)
{
    std::string input(16 << 20, 'a');
    input.replace(9000000, 3, bytes({0xB0, 0xA1, 0x80}));
    write_file(at("big.txt"), input);
    std::string expected = input;
    expected.replace(9000000, 3, bytes({0xEA, 0xB0, 0x80}));
    const Result r = run({"big.txt", "out.txt"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.err, "ERROR: 128 is not defined in CP949.\n");
    EXPECT_TRUE(read_file(at("out.txt")) == expected) << "the output differs";
}

// Without a standard error the output is still whole; lost lines give their
// status, and nothing to say is nothing lost.
TEST_F(WindowsCli, MissingStandardError)
{
    write_file(at("bad.txt"), bytes({'A', 0x80}));
    write_file(at("good.txt"), hangul);
    EXPECT_EQ(run({"bad.txt", "out.txt"}, "", true).status, 250u);
    EXPECT_EQ(read_file(at("out.txt")), "A");
    EXPECT_EQ(run({"good.txt", "out.txt"}, "", true).status, 0u);
    EXPECT_EQ(read_file(at("out.txt")), hangul_utf8);
}

}  // namespace
