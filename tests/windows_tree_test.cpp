// SPDX-License-Identifier: MIT
// The built tree migrator on Windows, started with CreateProcess on trees in
// a temporary folder: Hangul names kept as they are, CP949 text converted
// (examples/ has each sample in both forms), a path longer than MAX_PATH,
// the read-only and hidden attributes and the times kept, --hosts refused,
// --dry-run, --bom, --on-error=stop and --resume as on other systems, and a
// run stopped by Ctrl-Break leaving every file old or new, then resumed.
#include "windows_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string example(const char* name)
{
    std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Removes `path` and all below it, read-only entries too.
void remove_all(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                remove_all(path + L"\\" + name);
        } while (FindNextFileW(h, &found) != 0);
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The volume and index of the file at `path` (a link itself), and its names.
struct identity {
    DWORD volume = 0, high = 0, low = 0, links = 0, attributes = 0;
};

identity identity_of(const std::wstring& path)
{
    identity id;
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0)
        id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nNumberOfLinks,
              info.dwFileAttributes};
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return id;
}

struct Result {
    DWORD status;
    std::string out, err;
};

const std::string cp949_text = example("sample.cp949.txt"), utf8_text = example("sample.utf8.txt");

class WindowsTree : public ::testing::Test {
protected:
    std::wstring work, tree;

    void SetUp() override
    {
        wchar_t temp[MAX_PATH], self[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // \\?\ and the absolute path: the test itself makes paths past MAX_PATH.
        work = L"\\\\?\\" + std::wstring(temp) + L"cp949-tree-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
        ASSERT_NE(CreateDirectoryW(work.c_str(), nullptr), 0);
        ASSERT_NE(CreateDirectoryW(at("old").c_str(), nullptr), 0);
        // The program stands in the folder above the tests'.
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring dir(self);
        dir.resize(dir.find_last_of(L"\\/"));
        dir.resize(dir.find_last_of(L"\\/") + 1);
        tree = dir + wide(TREE_NAME);
    }

    void TearDown() override { remove_all(work); }

    std::wstring at(const std::string& rel)
    {
        std::wstring w = work + L"\\" + wide(rel);
        for (wchar_t& c : w)
            if (c == L'/')
                c = L'\\';
        return w;
    }

    void make_folder(const std::string& rel) { ASSERT_NE(CreateDirectoryW(at(rel).c_str(), nullptr), 0) << rel; }

    // Starts the program in the work folder with `args` (UTF-8), standard
    // output and error into files of the work folder.
    PROCESS_INFORMATION start(const std::vector<std::string>& args, DWORD flags = 0)
    {
        std::wstring command = L"\"" + tree + L"\"";
        for (const std::string& a : args)
            command += L" \"" + wide(a) + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE std_out =
            CreateFileW(at("stdout.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE std_err =
            CreateFileW(at("stderr.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = std_out;
        si.hStdError = std_err;
        PROCESS_INFORMATION pi{};
        // The work folder without \\?\, as a program's current folder is given.
        const std::wstring cwd = work.substr(4);
        if (CreateProcessW(tree.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, cwd.c_str(), &si,
                           &pi) == 0)
            ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        CloseHandle(std_out);
        CloseHandle(std_err);
        return pi;
    }

    Result finish(const PROCESS_INFORMATION& pi)
    {
        Result r{9999, "", ""};
        if (pi.hProcess != nullptr) {
            WaitForSingleObject(pi.hProcess, 300000);
            GetExitCodeProcess(pi.hProcess, &r.status);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        r.out = read_file(at("stdout.bin"));
        r.err = read_file(at("stderr.bin"));
        return r;
    }

    Result run(const std::vector<std::string>& args) { return finish(start(args)); }
};

// Hangul names kept as they are (never read as CP949: they are Unicode
// already), CP949 text converted, UTF-8 and binary files copied unchanged.
TEST_F(WindowsTree, ConvertsTextAndKeepsNames)
{
    make_folder("old/한글 폴더");
    write_file(at("old/한글 폴더/문서.txt"), cp949_text);
    write_file(at("old/utf8.txt"), utf8_text);
    const std::string binary("\x00\x01\xb0\xa1\xff", 5);
    write_file(at("old/data.bin"), binary);
    const Result r = run({"old", "new"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(read_file(at("new/한글 폴더/문서.txt")), utf8_text);
    EXPECT_EQ(read_file(at("new/utf8.txt")), utf8_text);
    EXPECT_EQ(read_file(at("new/data.bin")), binary);
    EXPECT_NE(r.err.find("3 files: 1 converted, 2 copied unchanged (1 binary, 1 already UTF-8)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(exists(at("new.run")));
}

// A file far below MAX_PATH's 260 characters, found, converted and named.
TEST_F(WindowsTree, PathsLongerThanMaxPath)
{
    std::string rel = "old";
    for (int i = 0; i < 12; ++i) {
        rel += "/folder-of-a-long-path-" + std::to_string(i);
        make_folder(rel);
    }
    write_file(at(rel + "/긴 경로.txt"), cp949_text);
    ASSERT_GT(at(rel).size(), 300u);
    const Result r = run({"old", "new"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(read_file(at("new" + rel.substr(3) + "/긴 경로.txt")), utf8_text);
}

// The read-only and hidden attributes and the modification time of files
// and folders are their copies' too.
TEST_F(WindowsTree, AttributesAndTimesKept)
{
    struct Case {
        const char* rel;
        DWORD attributes;  // of FILE_ATTRIBUTE_READONLY and FILE_ATTRIBUTE_HIDDEN
        bool folder;
    };
    const Case cases[] = {
        {"old/plain.txt", 0, false},
        {"old/read-only.txt", FILE_ATTRIBUTE_READONLY, false},
        {"old/hidden.txt", FILE_ATTRIBUTE_HIDDEN, false},
        {"old/both.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, false},
        {"old/hidden folder", FILE_ATTRIBUTE_HIDDEN, true},
    };
    FILETIME when;
    SYSTEMTIME st{2001, 2, 6, 3, 4, 5, 6, 0};
    SystemTimeToFileTime(&st, &when);
    for (const Case& c : cases) {
        if (c.folder)
            make_folder(c.rel);
        else
            write_file(at(c.rel), cp949_text);
        const HANDLE h = CreateFileW(at(c.rel).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        SetFileTime(h, nullptr, nullptr, &when);
        CloseHandle(h);
        if (c.attributes != 0)
            SetFileAttributesW(at(c.rel).c_str(), c.attributes | (c.folder ? FILE_ATTRIBUTE_DIRECTORY : 0));
    }
    const Result r = run({"old", "new"});
    EXPECT_EQ(r.status, 0u) << r.err;
    for (const Case& c : cases) {
        const std::string copy = "new" + std::string(c.rel).substr(3);
        WIN32_FILE_ATTRIBUTE_DATA old_data, new_data;
        ASSERT_NE(GetFileAttributesExW(at(c.rel).c_str(), GetFileExInfoStandard, &old_data), 0) << c.rel;
        ASSERT_NE(GetFileAttributesExW(at(copy).c_str(), GetFileExInfoStandard, &new_data), 0) << copy;
        const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
        EXPECT_EQ(new_data.dwFileAttributes & kept, old_data.dwFileAttributes & kept) << copy;
        EXPECT_EQ(new_data.dwFileAttributes & kept, c.attributes) << copy;
        EXPECT_EQ(CompareFileTime(&new_data.ftLastWriteTime, &old_data.ftLastWriteTime), 0) << copy;
        if (!c.folder) {
            EXPECT_EQ(read_file(at(copy)), utf8_text) << copy;
        }
    }
}

// The names of one file are one file in NEW too: converted once, the
// other name a hard link to the copy.
TEST_F(WindowsTree, HardLinksKept)
{
    write_file(at("old/first.txt"), cp949_text);
    ASSERT_NE(CreateHardLinkW(at("old/second.txt").c_str(), at("old/first.txt").c_str(), nullptr), 0);
    const Result r = run({"old", "new"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(read_file(at("new/first.txt")), utf8_text);
    EXPECT_EQ(read_file(at("new/second.txt")), utf8_text);
    const identity a = identity_of(at("new/first.txt")), b = identity_of(at("new/second.txt"));
    EXPECT_EQ(a.links, 2u);
    EXPECT_TRUE(a.volume == b.volume && a.high == b.high && a.low == b.low);
    EXPECT_NE(r.err.find("1 hard links"), std::string::npos) << r.err;
}

// A symbolic link is made again as one, to the same target, never
// followed; where Windows does not let this user make one, the test has
// nothing to copy.
TEST_F(WindowsTree, SymbolicLinksMadeAgain)
{
    if (under_wine())
        GTEST_SKIP() << "wine's symbolic links are a stub";
    make_folder("old/d");
    write_file(at("old/d/f.txt"), cp949_text);
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (CreateSymbolicLinkW(at("old/to-file").c_str(), L"d\\f.txt", unprivileged) == 0 ||
        CreateSymbolicLinkW(at("old/to-folder").c_str(), L"d", SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) == 0)
        GTEST_SKIP() << "this user may not make symbolic links (error " << GetLastError() << ")";
    const Result r = run({"old", "new"});
    EXPECT_EQ(r.status, 0u) << r.err;
    for (const char* link : {"new/to-file", "new/to-folder"})
        EXPECT_NE(identity_of(at(link)).attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << link;
    EXPECT_EQ(read_file(at("new/to-file")), utf8_text);
    EXPECT_NE(r.err.find("2 symbolic links"), std::string::npos) << r.err;
}

// --hosts runs GNU parallel over ssh, which Windows has not: refused with a
// line saying why, nothing made.
TEST_F(WindowsTree, HostsRefused)
{
    write_file(at("hosts.txt"), "localhost\n");
    const Result r = run({"--hosts", "hosts.txt", "old", "new"});
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(r.err.find("--hosts is not available on Windows"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(at("new")));
}

// --dry-run writes nothing and says what a run would do; --bom and
// --on-error=stop as on other systems.
TEST_F(WindowsTree, DryRunBomAndOnError)
{
    write_file(at("old/a.txt"), cp949_text);
    write_file(at("old/bad.txt"), cp949_text + "\x80");  // CP949 text, and a byte that is no CP949
    const Result dry = run({"--dry-run", "old", "new"});
    EXPECT_EQ(dry.status, 0u) << dry.err;
    EXPECT_FALSE(exists(at("new")));
    EXPECT_NE(dry.out.find("convert a.txt\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.err.find("--dry-run: nothing was written"), std::string::npos) << dry.err;

    const Result bom = run({"--bom", "old", "new-bom"});
    EXPECT_EQ(bom.status, 0u) << bom.err;
    EXPECT_EQ(read_file(at("new-bom/a.txt")), "\xef\xbb\xbf" + utf8_text);

    const Result stop = run({"--on-error=stop", "old", "new-stop"});
    EXPECT_EQ(stop.status, 1u) << stop.err;
    EXPECT_EQ(read_file(at("new-stop/a.txt")), utf8_text);
    EXPECT_FALSE(exists(at("new-stop/bad.txt")));
}

// A NEW not empty is refused without --resume; with it, what is missing is
// made again, and a NEW made from another OLD is refused.
TEST_F(WindowsTree, Resume)
{
    make_folder("old/d");
    for (int i = 0; i < 5; ++i)
        write_file(at("old/d/" + std::to_string(i) + ".txt"), cp949_text);
    ASSERT_EQ(run({"old", "new"}).status, 0u);
    ASSERT_NE(DeleteFileW(at("new/d/3.txt").c_str()), 0);
    const Result again = run({"old", "new"});
    EXPECT_EQ(again.status, 2u);
    EXPECT_NE(again.err.find("is not empty"), std::string::npos) << again.err;
    const Result resumed = run({"--resume", "old", "new"});
    EXPECT_EQ(resumed.status, 0u) << resumed.err;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read_file(at("new/d/" + std::to_string(i) + ".txt")), utf8_text) << i;
    make_folder("other");
    const Result other = run({"--resume", "other", "new"});
    EXPECT_EQ(other.status, 2u);
    EXPECT_NE(other.err.find("is a copy of"), std::string::npos) << other.err;
}

// What Windows says of `error`, in UTF-8, without the full stop it ends with.
std::string windows_words(DWORD error)
{
    wchar_t words[512];
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                     words, 512, nullptr);
    std::string text(len * 3 + 1, '\0');
    text.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(len), text.data(),
                                                        static_cast<int>(text.size()), nullptr, nullptr)));
    while (!text.empty() && std::string(".\r\n ").find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}

// A file of OLD held open by another process: copied where the holder
// shares reading, else listed as failed with what Windows says of it (it is
// in use; the user's rights are not in question).
TEST_F(WindowsTree, FileHeldOpen)
{
    struct Case {
        DWORD access, share, status;
        bool copied;
    };
    const Case cases[] = {
        {GENERIC_READ | GENERIC_WRITE, 0, 1, false},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, 1, false},
        {GENERIC_READ, FILE_SHARE_READ, 0, true},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, true},
    };
    write_file(at("old/held.txt"), cp949_text);
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "new-" + std::to_string(n++);
        const HANDLE held =
            CreateFileW(at("old/held.txt").c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        const Result r = run({"old", name});
        CloseHandle(held);
        EXPECT_EQ(r.status, c.status) << c.share << ": " << r.err;
        if (c.copied) {
            EXPECT_EQ(read_file(at(name + "/held.txt")), utf8_text) << c.share;
        } else {
            EXPECT_FALSE(exists(at(name + "/held.txt"))) << c.share;
            EXPECT_NE(r.err.find("held.txt: not opened (" + windows_words(ERROR_SHARING_VIOLATION) + ")\n"),
                      std::string::npos)
                << c.share << ": " << r.err;
        }
    }
}

// A run whose report has lines, as text and as JSON, then resumed after a
// file of NEW is removed: the report is kept (the lines of a file made again
// are written again, once), though the run reads it, and writes it, while
// its new form takes its name.
TEST_F(WindowsTree, ReportWrittenAndResumed)
{
    struct Case {
        const char* form;
        const char* removed;
    };
    const Case cases[] = {
        {"", "a.txt"},
        {"", "bad.txt"},
        {"--diagnostics=json", "a.txt"},
        {"--diagnostics=json", "bad.txt"},
    };
    write_file(at("old/a.txt"), cp949_text);
    write_file(at("old/bad.txt"), cp949_text + "\x80");  // CP949 text, and a byte that is no CP949
    const std::string json_line = "{\"file\":\"bad.txt\",\"offset\":" + std::to_string(cp949_text.size()) +
        ",\"bytes\":\"80\",\"kind\":\"byte\"}\n";
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "new-" + std::to_string(n++);
        std::vector<std::string> args;
        if (*c.form != '\0')
            args.push_back(c.form);
        args.insert(args.end(), {"old", name});
        const Result first = run(args);
        EXPECT_EQ(first.status, 0u) << c.form << " " << c.removed << ": " << first.err;
        const std::string report = read_file(at(name + ".report"));
        if (*c.form != '\0')
            EXPECT_EQ(report, json_line) << c.removed;
        else
            EXPECT_EQ(report.rfind("bad.txt\t", 0), 0u) << report;
        ASSERT_NE(DeleteFileW(at(name + "/" + c.removed).c_str()), 0) << c.removed;
        args.insert(args.begin(), "--resume");
        const Result resumed = run(args);
        EXPECT_EQ(resumed.status, 0u) << c.form << " " << c.removed << ": " << resumed.err;
        EXPECT_EQ(read_file(at(name + "/a.txt")), utf8_text) << c.form << " " << c.removed;
        EXPECT_EQ(read_file(at(name + "/bad.txt")), utf8_text) << c.form << " " << c.removed;  // the byte skipped
        EXPECT_EQ(read_file(at(name + ".report")), report) << c.form << " " << c.removed;
        for (const char* left : {".report.resumed", ".report.json", ".report.sorted"})
            EXPECT_FALSE(exists(at(name + left))) << c.form << " " << c.removed << ": " << left;
    }
}

// Two names of OLD that differ only in case (a case-sensitive folder; made
// here with the system's cp, which wine can start): they collide in NEW, the
// one left out is listed (status 1), and --resume lists it again, never
// taking the other's copy for its own, replacing or removing it (status 0
// with one of them missing, before).
TEST_F(WindowsTree, NamesThatDifferOnlyInCase)
{
    make_folder("old/D");
    write_file(at("old/a.txt"), cp949_text);
    write_file(at("old/D/x.txt"), cp949_text);
    std::wstring command = L"sh -c \"cp a.txt A.TXT && mkdir d && cp D/x.txt d/y.txt\"";
    const std::wstring cwd = at("old").substr(4);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!under_wine() ||
        CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi) == 0)
        GTEST_SKIP() << "two names that differ only in case cannot be made here";
    // Wine gives no handle to wait on for a Unix program: its work is
    // waited for.
    for (int i = 0; i < 6000 && !exists(at("old/d/y.txt")); ++i)
        Sleep(10);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_TRUE(exists(at("old/d/y.txt")));
    Sleep(100);  // its last write
    const Result first = run({"old", "new"});
    EXPECT_EQ(first.status, 1u) << first.err;
    EXPECT_NE(first.err.find("File exists"), std::string::npos) << first.err;
    for (int i = 0; i < 2; ++i) {
        const Result resumed = run({"--resume", "old", "new"});
        EXPECT_EQ(resumed.status, 1u) << resumed.err;
        EXPECT_NE(resumed.err.find("File exists"), std::string::npos) << resumed.err;
        EXPECT_EQ(resumed.err.find("no longer has them"), std::string::npos) << resumed.err;
        EXPECT_EQ(read_file(at("new/D/x.txt")), utf8_text) << "the first folder's file stays";
    }
}

// Ctrl-Break stops a run in order: every file of NEW is whole (old files
// are not there yet, new ones are finished), the status is 128 + SIGTERM,
// and --resume finishes it. Where the console event cannot reach the
// program (no console, as under wine), the run ends by itself, whole.
TEST_F(WindowsTree, StoppedByCtrlBreakThenResumed)
{
    const int folders = 20, files = 100;
    for (int d = 0; d < folders; ++d) {
        make_folder("old/" + std::to_string(d));
        for (int f = 0; f < files; ++f)
            write_file(at("old/" + std::to_string(d) + "/" + std::to_string(f) + ".txt"), cp949_text);
    }
    // A console for the event to go through, shared with the program.
    if (GetConsoleWindow() == nullptr)
        AllocConsole();
    const PROCESS_INFORMATION pi = start({"--jobs", "1", "old", "new"}, CREATE_NEW_PROCESS_GROUP);
    Sleep(300);
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId) != 0;
    const DWORD why = GetLastError();
    const Result r = finish(pi);
    int whole = 0;
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < files; ++f) {
            const std::string copy = read_file(at("new/" + std::to_string(d) + "/" + std::to_string(f) + ".txt"));
            if (copy != "<missing>") {
                EXPECT_EQ(copy, utf8_text) << d << "/" << f;
                ++whole;
            }
        }
    if (r.status == 143u) {
        EXPECT_LT(whole, folders * files);
        const Result resumed = run({"--resume", "old", "new"});
        EXPECT_EQ(resumed.status, 0u) << resumed.err;
        for (int d = 0; d < folders; ++d)
            for (int f = 0; f < files; ++f)
                EXPECT_EQ(read_file(at("new/" + std::to_string(d) + "/" + std::to_string(f) + ".txt")), utf8_text);
    } else {
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(whole, folders * files);
        if (!sent)
            GTEST_SKIP() << "no console to send Ctrl-Break through (error " << why << "): the run was not stopped";
    }
}

}  // namespace
