// SPDX-License-Identifier: MIT
// The platform layer on Windows: files by their wide names, handles read and
// written in binary, the same-file guard by file identity.
#include "platform/platform.h"
#include "platform/windows_shared.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstring>

namespace cp949::platform {

namespace windows {

int error_from(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return -static_cast<int>(error);
    }
}

bool wide(const char* utf8, wchar_t (&to)[longest_path])
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, to, longest_path) != 0;
}

file standard[3];

SRWLOCK swapping = SRWLOCK_INIT;

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    if (GetFileInformationByHandle(a, &x) != 0 && GetFileInformationByHandle(b, &y) != 0)
        return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
            x.nFileIndexLow == y.nFileIndexLow;
    // Under wine, a standard handle made from a descriptor that a Unix shell
    // gave the program knows its file's id but not its volume (given as 0),
    // and GetFileInformationByHandle fails on it: the same id, size and
    // number of links, on a volume not known to differ, is taken for the
    // same file.
    FILE_ID_INFO xi{}, yi{};
    FILE_STANDARD_INFO xs{}, ys{};
    if (GetFileInformationByHandleEx(a, FileIdInfo, &xi, sizeof xi) == 0 ||
        GetFileInformationByHandleEx(b, FileIdInfo, &yi, sizeof yi) == 0 ||
        GetFileInformationByHandleEx(a, FileStandardInfo, &xs, sizeof xs) == 0 ||
        GetFileInformationByHandleEx(b, FileStandardInfo, &ys, sizeof ys) == 0)
        return false;
    const FILE_ID_128 none{};
    return (xi.VolumeSerialNumber == 0 || yi.VolumeSerialNumber == 0 ||
            xi.VolumeSerialNumber == yi.VolumeSerialNumber) &&
        std::memcmp(&xi.FileId, &yi.FileId, sizeof xi.FileId) == 0 &&
        std::memcmp(&xi.FileId, &none, sizeof none) != 0 && xs.EndOfFile.QuadPart == ys.EndOfFile.QuadPart &&
        xs.NumberOfLinks == ys.NumberOfLinks && xs.Directory == ys.Directory;
}

}  // namespace windows

using namespace windows;

namespace {

// The standard handle that `name` stands for (0-2), or -1 if it names a
// file. `dash` is the one "-" stands for.
int standard_named(const char* name, int dash)
{
    if (std::strcmp(name, "-") == 0)
        return dash;
    const char* names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(name, names[i]) == 0)
            return i;
    return -1;
}

int take_standard(int i, file& f)
{
    if (standard[i].handle == 0 || handle_of(standard[i]) == INVALID_HANDLE_VALUE)
        return EBADF;
    f = standard[i];
    return 0;
}

bool is_folder(const wchar_t* name)
{
    const DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The standard handle `name` stands for ("-" for `dash`), or the file it
// names opened by CreateFileW with `access`, `share`, `disposition` and
// `flags`: 0, or the errno value of the failure (EISDIR for a folder).
int take_or_open(const char* name, int dash, DWORD access, DWORD share, DWORD disposition, DWORD flags, file& f)
{
    if (const int i = standard_named(name, dash); i >= 0)
        return take_standard(i, f);
    static wchar_t path[longest_path];
    if (!wide(name, path))
        return ENOENT;
    if (is_folder(path))
        return EISDIR;
    const HANDLE h = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    f = {value_of(h), true};
    return 0;
}

std::ptrdiff_t read_handle(void* self, unsigned char* buf, std::size_t n) noexcept
{
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (ReadFile(handle_of(*static_cast<file*>(self)), buf, want, &got, nullptr) != 0)
        return got;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)  // the writer is done
        return 0;
    errno = error_from(error);
    return -1;
}

bool write_handle(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    const HANDLE h = handle_of(*static_cast<file*>(self));
    while (n > 0) {
        DWORD put = 0;
        const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        if (WriteFile(h, buf, want, &put, nullptr) == 0) {
            errno = last_error();
            return false;
        }
        if (put == 0)  // a pipe in no-wait mode that is full: wait a little
            Sleep(1);
        buf += put;
        n -= put;
    }
    return true;
}

// Standard error on a console: its UTF-8 lines written as UTF-16 with
// WriteConsoleW, so that Hangul names read right whatever the console's code
// page (949, 65001 or another); the bytes of a character cut between two
// writes wait for the rest. Redirected to a file or a pipe, standard error
// takes the bytes as they are (write_handle).
bool write_console(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    const HANDLE h = handle_of(*static_cast<file*>(self));
    constexpr std::size_t size = 4096;
    static char text[size];
    static wchar_t units[size];
    static std::size_t held = 0;  // the start of a character the last write cut off
    while (n > 0) {
        const std::size_t take = n < size - held ? n : size - held;
        std::memcpy(text + held, buf, take);
        buf += take;
        n -= take;
        const std::size_t len = held + take;
        // The end of the last whole character: a lead byte among the last
        // three whose character goes past the end waits.
        std::size_t whole = len;
        for (std::size_t back = 1; back <= 3 && back <= len; ++back) {
            const auto c = static_cast<unsigned char>(text[len - back]);
            if ((c & 0xC0) == 0x80)
                continue;
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (need > back)
                whole = len - back;
            break;
        }
        // Bytes that are no UTF-8 become U+FFFD.
        const int count = whole == 0
            ? 0
            : MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(whole), units, static_cast<int>(size));
        for (int done = 0; done < count;) {
            DWORD put = 0;
            if (WriteConsoleW(h, units + done, static_cast<DWORD>(count - done), &put, nullptr) == 0 || put == 0) {
                errno = last_error();
                held = 0;
                return false;
            }
            done += static_cast<int>(put);
        }
        held = len - whole;
        std::memmove(text, text + whole, held);
    }
    return true;
}

// Ctrl+C, Ctrl+Break or the console closed: the run ends with the status
// Windows gives a run ended so (wine's own handling would give 0, which
// reads as success), once no file is between names. The handles close as
// it ends, and a replacement not yet flushed goes with its handle.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&swapping);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

}  // namespace

bool prepare()
{
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        const HANDLE h = GetStdHandle(ids[i]);
        standard[i] = {h == INVALID_HANDLE_VALUE ? 0 : value_of(h), false};
    }
    // A missing disk or a full one is told by the status, not by a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return true;
}

void utf8_arguments(int& argc, char**& argv)
{
    // The command line holds at most 32767 characters, 3 bytes each in UTF-8.
    static char text[3 * 32768 + 32768];
    static char* args[16385];
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr)
        return;
    std::size_t used = 0;
    for (int i = 0; i < count && i < 16384; ++i) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, wide_args[i], -1, text + used,
                                            static_cast<int>(sizeof text - used), nullptr, nullptr);
        if (len == 0)
            break;
        args[i] = text + used;
        used += static_cast<std::size_t>(len);
        argc = i + 1;
    }
    args[argc] = nullptr;
    argv = args;
    LocalFree(wide_args);
}

int open_input(const char* name, file& in, refusal& refused)
{
    refused = refusal::none;
    if (const int error = take_or_open(name, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, in))
        return error;
    // Each line written to the input would be read again: it would grow
    // without end.
    if (standard[2].handle != 0 && same_file(handle_of(standard[2]), handle_of(in))) {
        refused = refusal::same_as_stderr;
        close(in);
    }
    return 0;
}

int open_output(const char* name, const file& in, file& out, refusal& refused)
{
    refused = refusal::none;
    // Opened once, not emptied yet: it may turn out to be the input. (A named
    // pipe has one connection; a second open would take it.)
    if (const int error = take_or_open(name, 1, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, out))
        return error;
    if (same_file(handle_of(in), handle_of(out)))
        refused = refusal::same_as_input;
    else if (out.owned && standard[2].handle != 0 && same_file(handle_of(standard[2]), handle_of(out)))
        refused = refusal::same_as_stderr;
    if (refused != refusal::none) {
        close(out);
        return 0;
    }
    if (out.owned && GetFileType(handle_of(out)) == FILE_TYPE_DISK && SetEndOfFile(handle_of(out)) == 0) {
        const int error = last_error();
        close(out);
        return error;
    }
    return 0;
}

int close(file& f)
{
    int error = 0;
    if (f.owned && CloseHandle(handle_of(f)) == 0)
        error = last_error();
    f = {};
    return error;
}

std::uint64_t regular_file_size(const file& f)
{
    LARGE_INTEGER size;
    if (GetFileType(handle_of(f)) != FILE_TYPE_DISK || GetFileSizeEx(handle_of(f), &size) == 0)
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

int position(const file& f, std::uint64_t& at)
{
    if (GetFileType(handle_of(f)) != FILE_TYPE_DISK)
        return ESPIPE;
    LARGE_INTEGER zero{}, here{};
    if (SetFilePointerEx(handle_of(f), zero, &here, FILE_CURRENT) == 0)
        return last_error();
    at = static_cast<std::uint64_t>(here.QuadPart);
    return 0;
}

int seek(const file& f, std::uint64_t at)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(handle_of(f), to, nullptr, FILE_BEGIN) != 0 ? 0 : last_error();
}

bool stderr_is_terminal()
{
    DWORD mode;
    return standard[2].handle != 0 && GetConsoleMode(handle_of(standard[2]), &mode) != 0;
}

bool stderr_shares(const file& out)
{
    if (standard[2].handle == 0)
        return false;
    const HANDLE err = handle_of(standard[2]);
    if (err == handle_of(out) || same_file(err, handle_of(out)))
        return true;
    // Two pipes or consoles cannot be told apart by identity here: taken for
    // one, they cost the writer thread and nothing else.
    const DWORD out_type = GetFileType(handle_of(out));
    return out_type != FILE_TYPE_DISK && out_type == GetFileType(err);
}

namespace {

struct windows_thread {
    HANDLE handle;
    void (*work)(void*);
    void* arg;
};

DWORD WINAPI run_work(void* self)
{
    auto& t = *static_cast<windows_thread*>(self);
    t.work(t.arg);
    return 0;
}

bool start_thread(void* self, void (*work)(void*), void* arg) noexcept
{
    auto& t = *static_cast<windows_thread*>(self);
    t.work = work;
    t.arg = arg;
    t.handle = CreateThread(nullptr, 0, run_work, &t, 0, nullptr);
    return t.handle != nullptr;
}

void join_thread(void* self) noexcept
{
    const HANDLE h = static_cast<windows_thread*>(self)->handle;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

}  // namespace

thread_maker threads()
{
    static windows_thread writer;
    return {start_thread, join_thread, &writer};
}

const char* describe(int error) noexcept
{
    if (error >= 0)
        return std::strerror(error);
    static wchar_t words[512];
    static char text[1536];
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(-error), 0, words, 512, nullptr);
    if (len == 0 ||
        WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(len) + 1, text, sizeof text, nullptr, nullptr) == 0)
        return "Unknown error";
    // As a line ends: without the full stop and line break Windows adds.
    for (std::size_t end = std::strlen(text); end > 0 && std::strchr(".\r\n ", text[end - 1]) != nullptr; --end)
        text[end - 1] = '\0';
    return text;
}

input_stream reading(file& f)
{
    return {read_handle, &f};
}

output_stream writing(file& f)
{
    DWORD mode;
    if (&f == &standard[2] && f.handle != 0 && GetConsoleMode(handle_of(f), &mode) != 0)
        return {write_console, &f};
    return {write_handle, &f};
}

file& standard_output()
{
    return standard[1];
}

file& standard_error()
{
    return standard[2];
}

}  // namespace cp949::platform
