// SPDX-License-Identifier: MIT
// The built converter on Windows, started with CreateProcess in a temporary
// folder: exact output bytes, exact standard error and exit status, for what
// differs from other systems: file identity for the same-file guard, wide
// (Hangul) names, binary standard streams, a named pipe as output, missing
// standard handles.
#include "hex.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& utf8)
{
    std::wstring w(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
}

void write_file(const std::wstring& path, const std::string& data)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    CloseHandle(h);
}

std::string read_file(const std::wstring& path)
{
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) != 0 && got != 0)
        data.append(buf, got);
    CloseHandle(h);
    return data;
}

// Whether this runs under wine, whose symbolic links are a stub.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Result {
    DWORD status;
    std::string out, err;  // standard output and error
};

class WindowsCli : public ::testing::Test {
protected:
    std::wstring work, converter;

    void SetUp() override
    {
        wchar_t temp[MAX_PATH], self[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        work = std::wstring(temp) + L"cp949-cli-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
        ASSERT_NE(CreateDirectoryW(work.c_str(), nullptr), 0);
        // The converter stands in the folder above the tests'.
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring dir(self);
        dir.resize(dir.find_last_of(L"\\/"));
        dir.resize(dir.find_last_of(L"\\/") + 1);
        converter = dir + wide(CONVERTER_NAME);
    }

    void TearDown() override
    {
        std::wstring pattern = work + L"\\*";
        WIN32_FIND_DATAW found;
        const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring path = work + L"\\" + found.cFileName;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    if (found.cFileName[0] != L'.')
                        RemoveDirectoryW(path.c_str());
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(h, &found) != 0);
            FindClose(h);
        }
        RemoveDirectoryW(work.c_str());
    }

    std::wstring at(const std::string& name) { return work + L"\\" + wide(name); }

    // Runs the converter in the work folder with `args` (UTF-8), standard
    // input from `in` (empty if none), standard output and error into files;
    // `no_stderr` starts it without a standard error, and `stderr_to` with
    // one appending to that file of the work folder.
    Result run(const std::vector<std::string>& args, const std::string& in = "", bool no_stderr = false,
               const std::string& stderr_to = "")
    {
        std::wstring command = L"\"" + converter + L"\"";
        for (const std::string& a : args)
            command += L" \"" + wide(a) + L"\"";
        write_file(at("stdin.bin"), in);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE std_in =
            CreateFileW(at("stdin.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
        const HANDLE std_out =
            CreateFileW(at("stdout.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE std_err = stderr_to.empty()
            ? CreateFileW(at("stderr.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr)
            : CreateFileW(at(stderr_to).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = std_in;
        si.hStdOutput = std_out;
        si.hStdError = no_stderr ? nullptr : std_err;
        PROCESS_INFORMATION pi{};
        Result r{9999, "", ""};
        if (CreateProcessW(converter.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, work.c_str(), &si,
                           &pi) != 0) {
            WaitForSingleObject(pi.hProcess, 60000);
            GetExitCodeProcess(pi.hProcess, &r.status);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        } else {
            ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        }
        CloseHandle(std_in);
        CloseHandle(std_out);
        CloseHandle(std_err);
        r.out = read_file(at("stdout.bin"));
        r.err = read_file(at("stderr.bin"));
        return r;
    }
};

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

// The choices for a bad byte and --check as elsewhere; --in-place is
// refused, the file untouched.
TEST_F(WindowsCli, OnErrorCheckAndInPlace)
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
    write_file(at("in.txt"), hangul);
    const Result in_place = run({"--in-place", "in.txt"});
    EXPECT_EQ(in_place.status, 255u);
    EXPECT_EQ(in_place.err,
              "--in-place is not available on this system: convert to a new file and replace the old "
              "one with it.\n");
    EXPECT_EQ(read_file(at("in.txt")), hangul);
}

// utf8-to-cp949 refuses --in-place here as the converter does, the file
// untouched.
TEST_F(WindowsCli, EncoderRefusesInPlace)
{
    converter.resize(converter.size() - wide(CONVERTER_NAME).size());
    converter += wide(ENCODER_NAME);
    write_file(at("in.txt"), hangul_utf8);
    const Result in_place = run({"--in-place", "in.txt"});
    EXPECT_EQ(in_place.status, 255u);
    EXPECT_EQ(in_place.err,
              "--in-place is not available on this system: convert to a new file and replace the old "
              "one with it.\n");
    EXPECT_EQ(read_file(at("in.txt")), hangul_utf8);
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
