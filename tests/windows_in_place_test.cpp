// SPDX-License-Identifier: MIT
// --in-place of both programs on Windows, started with CreateProcess in a
// temporary folder: each file converted where it stands to the bytes of the
// examples' pair (and of a Hangul name, a path longer than MAX_PATH), and
// each file refused with its line and status and left as it was: text of
// the other code, neither, binary, another hard link, a read-only file, a
// device, a file open for writing by another handle, standard error's file;
// --force, --keep-date, the attributes kept, no temporary left.
#include "windows_run.h"

#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string ga_cp = bytes({0xB0, 0xA1}), ga = bytes({0xEA, 0xB0, 0x80});
const std::string hangul_name = "\xED\x95\x9C\xEA\xB8\x80.txt";  // 한글.txt
// 20 bytes that are no code in either: neither CP949 text nor UTF-8.
const std::string neither_text = std::string(20, '\x80') + "a\n";
const std::string binary_cp = std::string("\x00\x01", 2) + ga_cp, binary_utf8 = std::string("\x00\x01", 2) + ga;

// The examples, read where the build names them: the pair that converts
// into each other.
std::string example(const char* name)
{
    return read_file(wide(std::string(EXAMPLES_DIR) + "/" + name));
}

std::string narrow(const std::wstring& w)
{
    std::string s(w.size() * 3 + 1, '\0');
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), static_cast<int>(s.size()), nullptr, nullptr);
    s.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return s;
}

class WindowsInPlace : public WindowsCli {
protected:
    std::wstring encoder;

    void SetUp() override
    {
        WindowsCli::SetUp();
        encoder = converter.substr(0, converter.size() - wide(CONVERTER_NAME).size()) + wide(ENCODER_NAME);
        ASSERT_NE(CreateDirectoryW(at("d").c_str(), nullptr), 0);
    }

    // A name of the work folder (relative, in UTF-8) as a full path with the
    // \\?\ prefix, which reaches past MAX_PATH.
    std::wstring path(const std::string& name) { return L"\\\\?\\" + at(name); }

    // Runs the encoder (`encode`) or the converter.
    Result run_program(bool encode, const std::vector<std::string>& args, const std::string& stderr_to = "")
    {
        const std::wstring saved = converter;
        if (encode)
            converter = encoder;
        Result r = run(args, "", false, stderr_to);
        converter = saved;
        return r;
    }

    // The names in the folder `name` of the work folder, sorted.
    std::vector<std::string> names(const std::string& name)
    {
        std::vector<std::string> all;
        WIN32_FIND_DATAW found;
        const HANDLE h = FindFirstFileW((path(name) + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return all;
        do {
            const std::wstring n = found.cFileName;
            if (n != L"." && n != L"..")
                all.push_back(narrow(n));
        } while (FindNextFileW(h, &found) != 0);
        FindClose(h);
        std::sort(all.begin(), all.end());
        return all;
    }

    // What the system says of the file: its index, attributes and times;
    // zeroes where it cannot be opened.
    BY_HANDLE_FILE_INFORMATION info_of(const std::string& name)
    {
        BY_HANDLE_FILE_INFORMATION info{};
        const HANDLE h = CreateFileW(path(name).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
        if (h != INVALID_HANDLE_VALUE) {
            GetFileInformationByHandle(h, &info);
            CloseHandle(h);
        }
        return info;
    }

    static std::uint64_t index_of(const BY_HANDLE_FILE_INFORMATION& info)
    {
        return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }

    // The folders of a path of more than 260 characters under "long", made:
    // the file's name in it, relative to the work folder.
    std::string long_name(const std::string& file)
    {
        std::string name = "long";
        EXPECT_NE(CreateDirectoryW(path(name).c_str(), nullptr), 0) << GetLastError();
        for (const char c : {'x', 'y', 'z'}) {
            name += "\\" + std::string(100, c);
            EXPECT_NE(CreateDirectoryW(path(name).c_str(), nullptr), 0) << GetLastError();
        }
        return name + "\\" + file;
    }
};

// Both ways, each file converted where it stands to the bytes of the
// examples' pair, also under a Hangul name and through a path longer than
// MAX_PATH, relative and absolute; ASCII alone is the same in both codes
// and not written. No temporary is left beside it.
TEST_F(WindowsInPlace, ConvertsBothWays)
{
    const std::string cp949 = example("sample.cp949.txt"), utf8 = example("sample.utf8.txt");
    ASSERT_FALSE(cp949.empty());
    ASSERT_NE(cp949, utf8);
    const std::string long_relative = long_name("f.txt");
    const std::string long_absolute = narrow(work) + "\\" + long_relative;
    ASSERT_GT(long_relative.size(), 300u);
    const struct {
        const char* what;
        bool encode;
        std::string name;
        std::vector<std::string> options;
        std::string before, after;
    } cases[] = {
        {"CP949 to UTF-8", false, "d\\f.txt", {}, cp949, utf8},
        {"UTF-8 to CP949", true, "d\\f.txt", {}, utf8, cp949},
        {"--bom", false, "d\\f.txt", {"--bom"}, cp949, bytes({0xEF, 0xBB, 0xBF}) + utf8},
        {"a Hangul name", false, "d\\" + hangul_name, {}, cp949, utf8},
        {"a Hangul name, back", true, "d\\" + hangul_name, {}, utf8, cp949},
        {"a long path", false, long_relative, {}, cp949, utf8},
        {"a long path, back", true, long_relative, {}, utf8, cp949},
        {"a long absolute path", false, long_absolute, {}, cp949, utf8},
        {"ASCII alone", false, "d\\f.txt", {}, "plain\r\n", "plain\r\n"},
        {"ASCII alone, back", true, "d\\f.txt", {}, "plain\r\n", "plain\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string relative = c.name.rfind(narrow(work), 0) == 0 ? long_relative : c.name;
        const std::string folder = relative.substr(0, relative.find_last_of('\\'));
        write_file(path(relative), c.before);
        const std::uint64_t before = index_of(info_of(relative));
        std::vector<std::string> args = {"--in-place"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.name);
        const Result r = run_program(c.encode, args);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(path(relative)) == c.after) << "the bytes differ";
        if (c.before == c.after) {
            EXPECT_EQ(index_of(info_of(relative)), before) << "not written";
        } else {
            EXPECT_NE(index_of(info_of(relative)), before) << "a new file in place of the old";
        }
        EXPECT_EQ(names(folder), std::vector<std::string>{relative.substr(relative.find_last_of('\\') + 1)});
        DeleteFileW(path(relative).c_str());
    }
}

// A file named in another case than its own (Windows and wine find it
// either way) keeps its own name: the new file takes that, not the one
// given, which under wine would rename the file on the Unix side.
TEST_F(WindowsInPlace, TheFileKeepsItsOwnName)
{
    const struct {
        bool encode;
        std::string own, given;
    } cases[] = {
        {false, "f.txt", "d\\F.TXT"},
        {true, "f.txt", "d\\F.txt"},
        {false, "Readme.TXT", "d\\readme.txt"},
        {true, hangul_name, "D\\" + hangul_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string text = c.encode ? ga + "\n" : ga_cp + "\n", converted = c.encode ? ga_cp + "\n" : ga + "\n";
        write_file(path("d\\" + c.own), text);
        const Result r = run_program(c.encode, {"--in-place", c.given});
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names("d"), std::vector<std::string>{c.own});
        EXPECT_EQ(read_file(path("d\\" + c.own)), converted);
        DeleteFileW(path("d\\" + c.own).c_str());
    }
}

// Each file that is not the text its program converts, another hard link,
// a read-only file, text with a unit its program cannot keep: left as it
// was (not written), with its line and status 1.
TEST_F(WindowsInPlace, Refusals)
{
    const std::string name = "d\\f.txt";
    const std::string left = ": left as it is.\n";
    const struct {
        const char* what;
        bool encode;
        std::string text;
        std::string line;
        bool hard_link, read_only;
    } cases[] = {
        {"UTF-8 already", false, ga + "\n", "file 'd\\f.txt' is already UTF-8 (--force converts it anyway)" + left,
         false, false},
        {"CP949 already", true, ga_cp + "\n",
         "file 'd\\f.txt' reads as CP949, not UTF-8 (--force converts it anyway)" + left, false, false},
        {"neither", false, neither_text,
         "file 'd\\f.txt' reads as neither CP949 nor UTF-8 (20 units are not CP949)" + left, false, false},
        {"neither, back", true, neither_text,
         "file 'd\\f.txt' reads as neither UTF-8 nor CP949 (20 units are not CP949)" + left, false, false},
        {"binary", false, binary_cp,
         "file 'd\\f.txt' reads as neither CP949 nor UTF-8 (--force converts it anyway)" + left, false, false},
        {"binary, back", true, binary_utf8,
         "file 'd\\f.txt' reads as neither UTF-8 nor CP949 (--force converts it anyway)" + left, false, false},
        {"a bad byte, no policy", false, bytes({'A', 0x80, 'B'}) + ga_cp,
         "file 'd\\f.txt': 1 unit is not CP949: --on-error=skip or --on-error=replace converts it; left as it is.\n",
         false, false},
        {"another hard link", false, ga_cp,
         "file 'd\\f.txt' has other hard links, which the new file would not replace (--force converts it anyway)" +
             left,
         true, false},
        {"another hard link, back", true, ga,
         "file 'd\\f.txt' has other hard links, which the new file would not replace (--force converts it anyway)" +
             left,
         true, false},
        {"read-only", false, ga_cp, "file 'd\\f.txt' is read-only" + left, false, true},
        {"read-only, back", true, ga, "file 'd\\f.txt' is read-only" + left, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at(name), c.text);
        std::vector<std::string> expected_names = {"f.txt"};
        if (c.hard_link) {
            ASSERT_NE(CreateHardLinkW(at("d\\other.txt").c_str(), at(name).c_str(), nullptr), 0);
            expected_names.push_back("other.txt");
        }
        if (c.read_only) {
            ASSERT_NE(SetFileAttributesW(at(name).c_str(), FILE_ATTRIBUTE_READONLY), 0);
        }
        const std::uint64_t before = index_of(info_of(name));
        const Result r = run_program(c.encode, {"--in-place", name});
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(read_file(at(name)), c.text);
        EXPECT_EQ(index_of(info_of(name)), before) << "not written";
        if (c.read_only) {
            EXPECT_NE(info_of(name).dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
        }
        if (c.hard_link) {
            EXPECT_EQ(read_file(at("d\\other.txt")), c.text);
        }
        EXPECT_EQ(names("d"), expected_names);
        SetFileAttributesW(at(name).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(at(name).c_str());
        DeleteFileW(at("d\\other.txt").c_str());
    }
}

// A device or a pipe is no regular file, refused unopened; a folder and a
// missing file fail to open; the file after them is still converted, and
// the worst status wins.
TEST_F(WindowsInPlace, WhatIsNoRegularFile)
{
    const std::wstring pipe = L"\\\\.\\pipe\\cp949-in-place-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    write_file(at("d\\ok.txt"), ga_cp);
    for (const bool encode : {false, true}) {
        SCOPED_TRACE(encode ? "utf8-to-cp949" : "cp949-to-utf8");
        const Result r =
            run_program(encode, {"--in-place", "NUL", "CON", narrow(pipe), "d", "missing.txt", "d\\ok.txt"});
        EXPECT_EQ(r.status, 254u);
        EXPECT_EQ(r.err,
                  "file 'NUL' is not a regular file: left as it is.\n"
                  "file 'CON' is not a regular file: left as it is.\n"
                  "file '" +
                      narrow(pipe) +
                      "' is not a regular file: left as it is.\n"
                      "input file 'd' is not able to open. (Is a directory)\n"
                      "input file 'missing.txt' is not able to open. (No such file or directory)\n");
        EXPECT_EQ(read_file(at("d\\ok.txt")), encode ? ga_cp : ga);
    }
    // The pipe's one connection was not taken: a client still connects.
    const HANDLE client = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(server);
}

// --force converts what would be refused: another hard link (which keeps
// the old file; named too, it is not converted twice) and binary text.
TEST_F(WindowsInPlace, Force)
{
    const struct {
        bool encode;
        std::string before, after;
    } cases[] = {
        {false, ga_cp + "\n", ga + "\n"},
        {true, ga + "\n", ga_cp + "\n"},
        {false, binary_cp, binary_utf8},
        {true, binary_utf8, binary_cp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.before));
        write_file(at("d\\f.txt"), c.before);
        ASSERT_NE(CreateHardLinkW(at("d\\other.txt").c_str(), at("d\\f.txt").c_str(), nullptr), 0);
        const Result r = run_program(c.encode, {"--in-place", "--force", "d\\f.txt", "d\\other.txt"});
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.err,
                  "file 'd\\other.txt' is already converted under another name, which the new file has; this "
                  "name keeps the old file: left as it is.\n");
        EXPECT_EQ(read_file(at("d\\f.txt")), c.after);
        EXPECT_EQ(read_file(at("d\\other.txt")), c.before) << "the other name keeps the old file";
        EXPECT_EQ(info_of("d\\other.txt").nNumberOfLinks, 1u);
        EXPECT_EQ(names("d"), (std::vector<std::string>{"f.txt", "other.txt"}));
        DeleteFileW(at("d\\f.txt").c_str());
        DeleteFileW(at("d\\other.txt").c_str());
    }
}

// --keep-date gives the new file the old one's last write and access times;
// without it the new file has the time it was written. The hidden
// attribute stays as ReplaceFileW keeps it.
TEST_F(WindowsInPlace, KeepDateAndAttributes)
{
    // 2001-02-03 04:04:05.1234567 and 04:03:20, in 100 ns since 1601.
    const ULONGLONG written = 126258110451234567ULL, read = 126258110000000000ULL;
    const FILETIME old_written{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    const FILETIME old_read{static_cast<DWORD>(read), static_cast<DWORD>(read >> 32)};
    const struct {
        bool encode, keep, hidden;
    } cases[] = {
        {false, true, false}, {true, true, false}, {false, false, false}, {true, false, true}, {false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encode ? "utf8-to-cp949" : "cp949-to-utf8") + (c.keep ? " --keep-date" : "") +
                     (c.hidden ? " hidden" : ""));
        write_file(at("d\\f.txt"), c.encode ? ga : ga_cp);
        const HANDLE h =
            CreateFileW(at("d\\f.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_NE(SetFileTime(h, nullptr, &old_read, &old_written), 0);
        CloseHandle(h);
        if (c.hidden) {
            ASSERT_NE(SetFileAttributesW(at("d\\f.txt").c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
        }
        std::vector<std::string> args = {"--in-place", "d\\f.txt"};
        if (c.keep)
            args.insert(args.begin() + 1, "--keep-date");
        const Result r = run_program(c.encode, args);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.err, "");
        const BY_HANDLE_FILE_INFORMATION after = info_of("d\\f.txt");  // before the read below
        EXPECT_EQ(read_file(at("d\\f.txt")), c.encode ? ga_cp : ga);
        const auto ticks = [](const FILETIME& t) {
            return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        if (c.keep) {
            EXPECT_EQ(ticks(after.ftLastWriteTime), written);
            EXPECT_EQ(ticks(after.ftLastAccessTime), read);
        } else {
            EXPECT_GT(ticks(after.ftLastWriteTime), written + 36000000000ULL) << "the time it was written";
        }
        EXPECT_EQ((after.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0, c.hidden);
        EXPECT_EQ(names("d"), std::vector<std::string>{"f.txt"});
        SetFileAttributesW(at("d\\f.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(at("d\\f.txt").c_str());
    }
}

// A file held open by another handle: for writing, it is refused with its
// line and status 1, and what that handle writes afterwards is in the file;
// held so that no one may read it, it fails to open (254); held for reading
// by a handle that does not let it be deleted, its name cannot be taken
// (251); held to be deleted or renamed, not written, it is refused with a
// line that says so. The file stays as it was each time, with no temporary beside it;
// the file after it is converted.
TEST_F(WindowsInPlace, AFileHeldOpenElsewhere)
{
    const std::string old = ga_cp + "\n";
    const struct {
        const char* what;
        DWORD access, share;
        DWORD status;
        std::string err;  // its start
    } cases[] = {
        {"open for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 1,
         "file 'd\\f.txt' is open for writing by another program, whose writes would be lost: left as it is.\n"},
        {"open for writing, shared for deleting too", GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1,
         "file 'd\\f.txt' is open for writing by another program, whose writes would be lost: left as it is.\n"},
        {"open for writing, shared with no one", GENERIC_WRITE, 0, 254, "input file 'd\\f.txt' is not able to open. ("},
        {"open for reading, not to be deleted", GENERIC_READ, FILE_SHARE_READ, 251,
         "file 'd\\f.txt' is not able to be replaced by its new file. ("},
        {"open to be deleted, not written", GENERIC_READ | DELETE, FILE_SHARE_READ, 1,
         "file 'd\\f.txt' is open by another program that may delete or rename it: left as it is.\n"},
        {"open to be deleted, shared for deleting", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, 1,
         "file 'd\\f.txt' is open by another program that may delete or rename it: left as it is.\n"},
    };
    for (const auto& c : cases) {
        for (const bool encode : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (encode ? ", utf8-to-cp949" : ", cp949-to-utf8"));
            const std::string text = encode ? ga + "\n" : old, converted = encode ? old : ga + "\n";
            write_file(at("d\\f.txt"), text);
            write_file(at("d\\g.txt"), text);
            const HANDLE holder =
                CreateFileW(at("d\\f.txt").c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
            const Result r = run_program(encode, {"--in-place", "d\\f.txt", "d\\g.txt"});
            // What the holder writes now is in the file under the name.
            bool appended = false;
            if (c.access == GENERIC_WRITE) {
                LARGE_INTEGER end{};
                DWORD put = 0;
                appended = SetFilePointerEx(holder, end, nullptr, FILE_END) != 0 &&
                    WriteFile(holder, "appended", 8, &put, nullptr) != 0 && put == 8;
                EXPECT_TRUE(appended);
            }
            CloseHandle(holder);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(read_file(at("d\\f.txt")), text + (appended ? "appended" : ""));
            EXPECT_EQ(read_file(at("d\\g.txt")), converted);
            EXPECT_EQ(names("d"), (std::vector<std::string>{"f.txt", "g.txt"}));
        }
    }
}

// Under wine, a folder of a file system whose names differ by case can hold
// two names that differ only in case, and wine takes a missing name for the
// other one: the file, once moved aside, could not take its name back. Each
// such file is refused with its line and left as it was, its twin too; the
// file after them is converted. The twin is made by the system's own cp,
// which wine starts; elsewhere no twin can be made, which this says.
TEST_F(WindowsInPlace, NamesThatDifferOnlyInCase)
{
    const std::string twin_line =
        " has a name in its folder that differs from its own only in case, which its new file could take: left as "
        "it is.\n";
    const struct {
        bool encode;
        std::vector<std::string> given;
    } cases[] = {
        {false, {"d\\a.txt"}},
        {true, {"d\\A.TXT"}},
        {false, {"d\\a.txt", "d\\A.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encode ? "utf8-to-cp949" : "cp949-to-utf8") + " " + c.given[0]);
        const std::string text = c.encode ? ga + "\n" : ga_cp + "\n", converted = c.encode ? ga_cp + "\n" : ga + "\n";
        write_file(at("d\\a.txt"), text);
        write_file(at("d\\g.txt"), text);
        std::wstring command = L"cp a.txt A.TXT";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!under_wine() ||
            CreateProcessW(L"Z:\\bin\\cp", command.data(), nullptr, nullptr, FALSE, 0, nullptr, at("d").c_str(), &si,
                           &pi) == 0) {
            GTEST_SKIP() << "two names that differ only in case cannot be made here";
        }
        // Wine gives no handle to wait on for a Unix program: its copy is
        // waited for.
        for (int i = 0; i < 6000 && (names("d").size() < 3 || read_file(path("d\\A.TXT")) != text); ++i)
            Sleep(10);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        ASSERT_EQ(names("d"), (std::vector<std::string>{"A.TXT", "a.txt", "g.txt"}));
        ASSERT_EQ(read_file(path("d\\A.TXT")), text);
        std::vector<std::string> args = {"--in-place"};
        args.insert(args.end(), c.given.begin(), c.given.end());
        args.push_back("d\\g.txt");
        const Result r = run_program(c.encode, args);
        std::string lines;
        for (const std::string& name : c.given)
            lines += "file '" + name + "'" + twin_line;
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.err, lines);
        EXPECT_EQ(read_file(path("d\\g.txt")), converted);
        EXPECT_EQ(names("d"), (std::vector<std::string>{"A.TXT", "a.txt", "g.txt"}));
        // Each name still leads to a file with the old bytes: wine opens the
        // one of the exact case.
        EXPECT_EQ(read_file(path("d\\a.txt")), text);
        EXPECT_EQ(read_file(path("d\\A.TXT")), text);
        DeleteFileW(path("d\\A.TXT").c_str());
        DeleteFileW(path("d\\a.txt").c_str());
        DeleteFileW(path("d\\g.txt").c_str());
    }
}

// Standard error appending to a file given to convert: each line would go
// into it. Refused, the file holding what it had and the one line; the
// other file is converted.
TEST_F(WindowsInPlace, StandardErrorWritesToTheFile)
{
    for (const bool encode : {false, true}) {
        SCOPED_TRACE(encode ? "utf8-to-cp949" : "cp949-to-utf8");
        const std::string text = encode ? ga + "\n" : ga_cp + "\n", converted = encode ? ga_cp + "\n" : ga + "\n";
        write_file(at("d\\f.txt"), text);
        write_file(at("d\\g.txt"), text);
        const Result r = run_program(encode, {"--in-place", "d\\f.txt", "d\\g.txt"}, "d\\f.txt");
        EXPECT_EQ(r.status, 254u);
        EXPECT_EQ(read_file(at("d\\f.txt")), text + "input file 'd\\f.txt' is the file standard error writes to.\n");
        EXPECT_EQ(read_file(at("d\\g.txt")), converted);
        EXPECT_EQ(names("d"), (std::vector<std::string>{"f.txt", "g.txt"}));
    }
}

// A junction made with FSCTL_SET_REPARSE_POINT, from `link` to the folder
// `target` (a full path): false where the file system or the system cannot.
bool make_junction(const std::wstring& link, const std::wstring& target)
{
    if (CreateDirectoryW(link.c_str(), nullptr) == 0)
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    const auto sub_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    // The reparse data of a mount point: tag, length, then the substitute
    // and print names, each ended by a NUL.
    std::vector<unsigned char> data(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
    const auto put16 = [&data](std::size_t at, WORD v) { std::memcpy(data.data() + at, &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, 4);
    put16(4, static_cast<WORD>(data.size() - 8));
    put16(8, 0);
    put16(10, sub_bytes);
    put16(12, static_cast<WORD>(sub_bytes + 2));
    put16(14, print_bytes);
    std::memcpy(data.data() + 16, substitute.c_str(), sub_bytes);
    std::memcpy(data.data() + 16 + sub_bytes + 2, target.c_str(), print_bytes);
    const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD got = 0;
    const bool made = h != INVALID_HANDLE_VALUE &&
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0, &got,
                        nullptr) != 0;
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made;
}

// A symbolic link is refused without --follow, and with it the file it leads
// to is converted, the link kept; a junction is refused as a link is, and a
// file reached through one is converted. Where the system makes neither
// (wine's links are a stub), this says so.
TEST_F(WindowsInPlace, LinksAndJunctions)
{
    write_file(at("d\\target.txt"), ga_cp);
    const bool symlink = CreateSymbolicLinkW(at("d\\link.txt").c_str(), at("d\\target.txt").c_str(),
                                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
        (GetFileAttributesW(at("d\\link.txt").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        GetFileAttributesW(at("d\\link.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
    if (symlink) {
        const Result refused = run_program(false, {"--in-place", "d\\link.txt"});
        EXPECT_EQ(refused.status, 1u);
        EXPECT_EQ(refused.err,
                  "file 'd\\link.txt' is a symbolic link (--follow converts the file it leads to): left as it is.\n");
        EXPECT_EQ(read_file(at("d\\target.txt")), ga_cp);
        const Result followed = run_program(false, {"--in-place", "--follow", "d\\link.txt"});
        EXPECT_EQ(followed.status, 0u);
        EXPECT_EQ(followed.err, "");
        EXPECT_EQ(read_file(at("d\\target.txt")), ga);
        EXPECT_NE(GetFileAttributesW(at("d\\link.txt").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "still a link";
    }
    ASSERT_NE(CreateDirectoryW(at("d\\real").c_str(), nullptr), 0);
    write_file(at("d\\real\\f.txt"), ga_cp);
    const bool junction = make_junction(at("d\\junction"), at("d\\real"));
    const DWORD junction_error = GetLastError();
    if (junction) {
        const Result refused = run_program(false, {"--in-place", "d\\junction"});
        EXPECT_EQ(refused.status, 1u);
        EXPECT_EQ(refused.err,
                  "file 'd\\junction' is a symbolic link (--follow converts the file it leads to): left as it is.\n");
        const Result through = run_program(false, {"--in-place", "d\\junction\\f.txt"});
        EXPECT_EQ(through.status, 0u);
        EXPECT_EQ(through.err, "");
        EXPECT_EQ(read_file(at("d\\real\\f.txt")), ga);
        EXPECT_EQ(names("d\\real"), std::vector<std::string>{"f.txt"});
    }
    if (!symlink && !junction)
        GTEST_SKIP() << "neither a symbolic link nor a junction can be made here" << (under_wine() ? " (wine's " : " (")
                     << "symbolic links are a stub; a junction fails with error " << junction_error << ")";
    if (!symlink)
        std::printf("no symbolic link made here: not tried\n");
    if (!junction)
        std::printf("no junction made here (error %lu): not tried\n", junction_error);
}

// Under wine a Unix symbolic link shows as the file it leads to, no link:
// it is refused as a link is, and with --follow the file it leads to is
// converted beside itself and the link kept. (Replacing the name would put
// a file in the link's place and delete the file it led to.) The link is
// made by the system's own ln, which wine starts; elsewhere this says so.
TEST_F(WindowsInPlace, UnixSymbolicLinksUnderWine)
{
    if (!under_wine())
        GTEST_SKIP() << "no Unix symbolic link here";
    ASSERT_NE(CreateDirectoryW(at("d\\o").c_str(), nullptr), 0);
    // Runs a Unix program in d; wine gives no handle to wait on for one.
    const auto unix_program = [this](const wchar_t* program, std::wstring command) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_NE(
            CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, at("d").c_str(), &si, &pi), 0);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    };
    const struct {
        bool encode, follow;
        std::string target;  // relative to d, as the link gives it (Unix)
    } cases[] = {
        {false, false, "target.txt"}, {true, false, "target.txt"},   {false, true, "target.txt"},
        {true, true, "target.txt"},   {false, true, "o/target.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encode ? "utf8-to-cp949 " : "cp949-to-utf8 ") + (c.follow ? "--follow " : "") +
                     c.target);
        const std::string text = c.encode ? ga + "\n" : ga_cp + "\n", converted = c.encode ? ga_cp + "\n" : ga + "\n";
        std::string target = "d\\" + c.target;
        std::replace(target.begin(), target.end(), '/', '\\');
        write_file(path(target), text);
        unix_program(L"Z:\\bin\\ln", L"ln -s " + wide(c.target) + L" link.txt");
        for (int i = 0; i < 6000 && read_file(path("d\\link.txt")) != text; ++i)  // a bound, not a time asserted
            Sleep(10);
        ASSERT_EQ(read_file(path("d\\link.txt")), text);
        const std::vector<std::string> before = names("d");
        std::vector<std::string> args = {"--in-place", "d\\link.txt"};
        if (c.follow)
            args.insert(args.begin() + 1, "--follow");
        const Result r = run_program(c.encode, args);
        if (c.follow) {
            EXPECT_EQ(r.status, 0u);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(path(target)), converted);
        } else {
            EXPECT_EQ(r.status, 1u);
            EXPECT_EQ(
                r.err,
                "file 'd\\link.txt' is a symbolic link (--follow converts the file it leads to): left as it is.\n");
            EXPECT_EQ(read_file(path(target)), text);
        }
        EXPECT_EQ(names("d"), before) << "the link and its file where they were, nothing beside them";
        EXPECT_EQ(names("d\\o"),
                  c.target == "o/target.txt" ? std::vector<std::string>{"target.txt"} : std::vector<std::string>{});
        // Still a link: its name leads to the file.
        EXPECT_EQ(read_file(path("d\\link.txt")), read_file(path(target)));
        // The link goes by Unix's rm (wine's DeleteFileW would take the file it leads to).
        unix_program(L"Z:\\bin\\rm", L"rm link.txt");
        for (int i = 0; i < 6000 && read_file(path("d\\link.txt")) != "<missing>"; ++i)  // a bound
            Sleep(10);
        DeleteFileW(path(target).c_str());
    }
}

// A run ended from outside while it writes the new file (TerminateProcess,
// as Task Manager ends it) leaves the file whole, old or new, and no
// temporary beside it: the temporary is deleted when its handle closes until
// it is flushed and checked.
TEST_F(WindowsInPlace, ARunEndedLeavesNoTemporary)
{
    const auto temporary_written = [this] {
        WIN32_FIND_DATAW found;
        const HANDLE h = FindFirstFileW((path("d") + L"\\.f.txt.*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        FindClose(h);
        return found.nFileSizeLow != 0 || found.nFileSizeHigh != 0;
    };
    std::string big;
    for (int i = 0; i < (8 << 20); ++i)
        big += ga_cp + "text ";
    std::string converted;
    for (int i = 0; i < (8 << 20); ++i)
        converted += ga + "text ";
    write_file(at("d\\f.txt"), big);
    std::wstring command = L"\"" + converter + L"\" --in-place d\\f.txt";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_NE(
        CreateProcessW(converter.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, work.c_str(), &si, &pi),
        0);
    // Ended once the temporary has bytes (it is marked to go before it is
    // written), or when the run is over.
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {  // a bound, not a time asserted
        seen = temporary_written();
        if (!seen && WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!seen)
        std::printf("the run ended before its temporary was seen\n");
    const std::string now = read_file(at("d\\f.txt"));
    EXPECT_TRUE(now == big || now == converted) << "old or new, whole";
    EXPECT_EQ(names("d"), std::vector<std::string>{"f.txt"});
}

}  // namespace
