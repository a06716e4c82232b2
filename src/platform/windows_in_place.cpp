// SPDX-License-Identifier: MIT
// Converting a file where it stands on Windows: the file held open so that
// no other program may write to it, rename it or delete it while it is read;
// the replacement written beside it under a temporary name, flushed, then
// swapped in with ReplaceFileW, which gives it the file's security
// descriptor, attributes and alternate data streams. The old file stays
// under a second temporary name until it is known that no program opened it
// for writing in the moment between its close and the swap; it is swapped
// back if one did. Names arrive as UTF-8 and are used as full paths with the
// \\?\ prefix, so that paths longer than MAX_PATH work.
#include "platform/platform.h"
#include "platform/windows_shared.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace cp949::platform {

using windows::error_from;
using windows::handle_of;
using windows::last_error;
using windows::longest_path;
using windows::same_file;
using windows::standard;
using windows::value_of;

bool in_place_supported()
{
    return true;
}

namespace {

// The paths of the one file converted at a time (the loop opens, converts
// and finishes or abandons each before the next), in the form Windows takes.
struct wide_paths {
    std::wstring name;         // the file's full path
    std::wstring folder;       // its folder, ending in a backslash
    std::wstring base;         // its name in the folder
    std::wstring temp;         // the replacement's full path, once created
    bool temp_doomed = false;  // the replacement is deleted when closed (not yet flushed)
} live;

// `name` as a full path with the \\?\ prefix (\\?\UNC\ for a share), which
// lifts the limit of MAX_PATH: 0, ENOENT where it is no UTF-8, or the errno
// value of the failure. A legacy device (NUL, CON, COM1, also as "dir\nul.txt")
// comes back as \\.\NAME, which `device` says.
int full_path(const char* name, std::wstring& path, bool& device)
{
    static wchar_t given[longest_path];
    static wchar_t full[longest_path];
    device = false;
    if (!windows::wide(name, given))
        return ENOENT;
    const DWORD len = GetFullPathNameW(given, longest_path, full, nullptr);
    if (len == 0)
        return last_error();
    if (len >= static_cast<DWORD>(longest_path))
        return ENAMETOOLONG;
    path = full;
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return 0;
    if (path.rfind(L"\\\\.\\", 0) == 0) {
        // \\.\C:\... is a file; anything else in that space a device.
        if (path.size() >= 7 && path[5] == L':' && path[6] == L'\\')
            path[2] = L'?';
        else
            device = true;
        return 0;
    }
    if (path.rfind(L"\\\\", 0) == 0)
        path = L"\\\\?\\UNC\\" + path.substr(2);
    else
        path = L"\\\\?\\" + path;
    return 0;
}

// UTF-16 as UTF-8, into `to` of `size` bytes: false where it does not fit.
bool narrow(const std::wstring& from, char* to, std::size_t size)
{
    return WideCharToMultiByte(CP_UTF8, 0, from.c_str(), -1, to, static_cast<int>(size), nullptr, nullptr) != 0;
}

// Whether a reparse point's tag makes it a link to another name: a symbolic
// link or a junction (mount point). Other reparse points (a cloud file's
// placeholder, a deduplicated file) are the file itself.
bool is_name_link(const FILE_ATTRIBUTE_TAG_INFO& tag)
{
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Opens `path` to ask what it is, neither reading nor writing it, so that no
// share mode of another program's stands in the way; a link itself, or
// with `follow` what it leads to.
HANDLE open_to_ask(const std::wstring& path, bool follow)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

std::int64_t ticks_of(const FILETIME& t)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FILETIME filetime_of(std::int64_t sec, std::int64_t nsec)
{
    const auto ticks = static_cast<std::uint64_t>(sec * 10000000 + nsec / 100);
    return {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t index_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// Whether a file is as it was opened: the same size and last write time.
bool unwritten(const in_place_file& f, const BY_HANDLE_FILE_INFORMATION& now)
{
    const std::int64_t written = ticks_of(now.ftLastWriteTime);
    return size_of(now) == f.size && written / 10000000 == f.mtime_sec && written % 10000000 * 100 == f.mtime_nsec;
}

// The file index and volume of what stands under `path` now (a link itself,
// not followed): false where nothing does.
bool identity_of(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE h = open_to_ask(path, false);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return known;
}

// A name beside the file, new in the folder: "." and at most 200 UTF-16
// units of the file's name (the component's limit is 255), the process and
// a number, then `suffix`.
std::wstring name_beside(const std::wstring& base, unsigned attempt, const wchar_t* suffix)
{
    std::size_t keep = base.size() < 200 ? base.size() : 200;
    if (keep > 0 && keep < base.size() && IS_HIGH_SURROGATE(base[keep - 1]))
        --keep;  // not half a character
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    wchar_t number[48];
    std::swprintf(
        number, 48, L".%lu%06lx", static_cast<unsigned long>(GetCurrentProcessId()),
        static_cast<unsigned long>((static_cast<std::uint64_t>(now.QuadPart) ^ (attempt * 7919u)) & 0xFFFFFF));
    return L"." + base.substr(0, keep) + number + suffix;
}

// The file's name as its folder holds it, where the one given differs from
// it in case or is its short (8.3) name: the new file takes the file's own
// name, not the one given.
std::wstring own_name(const std::wstring& path, const std::wstring& given)
{
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return given;
    FindClose(h);
    return found.cFileName;
}

// Whether two names in a folder are one, as Windows compares them.
bool same_name(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
        CSTR_EQUAL;
}

// Whether `folder` holds two names that differ from `base` only in case.
// Wine, on a file system whose names differ by case, takes a name that is
// not there for one of another case that is: once the file is moved aside,
// its name would lead to the other file, and neither the new file nor the
// old one could take it back. The last character is asked as "?", which
// makes the search go through the folder rather than to the one name; what
// it finds is compared here.
bool has_case_twin(const std::wstring& folder, const std::wstring& base)
{
    std::wstring pattern = folder + base;
    pattern.back() = L'?';
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The name as given may differ in case from the file's own: two names
    // that match it are the file and a twin.
    int matching = 0;
    do {
        if (same_name(found.cFileName, base))
            ++matching;
    } while (matching < 2 && FindNextFileW(h, &found) != 0);
    FindClose(h);
    return matching >= 2;
}

}  // namespace

int open_in_place(const char* name, bool follow, in_place_file& f, in_place_refusal& refused)
{
    refused = in_place_refusal::none;
    live = {};
    std::wstring path;
    bool device = false;
    if (const int error = full_path(name, path, device))
        return error;
    // A device (NUL, CON, a pipe) is refused unopened: opening one can
    // block, or take a pipe's one connection.
    if (device) {
        refused = in_place_refusal::not_regular;
        return 0;
    }
    const HANDLE asked = open_to_ask(path, false);
    if (asked == INVALID_HANDLE_VALUE)
        return last_error();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool told = GetFileInformationByHandleEx(asked, FileAttributeTagInfo, &tag, sizeof tag) != 0;
    const int asked_error = told ? 0 : last_error();
    CloseHandle(asked);
    if (!told)
        return asked_error;
    if (is_name_link(tag)) {
        f.symlink = true;
        if (!follow) {
            refused = in_place_refusal::symlink;
            return 0;
        }
        // The link stays; the file it leads to is replaced, beside itself.
        const HANDLE target = open_to_ask(path, true);
        if (target == INVALID_HANDLE_VALUE)
            return last_error();
        static wchar_t final_path[longest_path];
        const DWORD len = GetFinalPathNameByHandleW(target, final_path, longest_path, FILE_NAME_NORMALIZED);
        int error = len == 0 ? last_error() : len >= static_cast<DWORD>(longest_path) ? ENAMETOOLONG : 0;
        if (error == 0 && GetFileInformationByHandleEx(target, FileAttributeTagInfo, &tag, sizeof tag) == 0)
            error = last_error();
        CloseHandle(target);
        if (error != 0)
            return error;
        path = final_path;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    // Opened for reading, shared for reading alone: while the file is read
    // and converted no other program may open it for writing (its open
    // fails), nor rename or delete it; and where one has it open for writing
    // now, this open fails, and the file is refused rather than replaced
    // under that program, whose later writes would go to the old file and
    // be lost.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            return error_from(error);
        // Another open stands in the way: standard error's, or another
        // program's that writes (or deletes); or one that lets no one read,
        // whose reason is told.
        const HANDLE other =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (other == INVALID_HANDLE_VALUE)
            return error_from(error);
        const HANDLE err = handle_of(standard[2]);
        if (standard[2].handle != 0 && same_file(err, other)) {
            refused = in_place_refusal::same_as_stderr;
        } else {
            // Where an open that lets others delete succeeds, no one writes:
            // the open in the way may delete or rename the file.
            const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            refused = reader != INVALID_HANDLE_VALUE ? in_place_refusal::open_for_deleting
                                                     : in_place_refusal::open_for_writing;
            if (reader != INVALID_HANDLE_VALUE)
                CloseHandle(reader);
        }
        CloseHandle(other);
        return 0;
    }
    // Standard error on the file by a handle that the share mode does not
    // stand in the way of (under wine, a descriptor a Unix shell gave): each
    // line would go into the file.
    if (standard[2].handle != 0 && same_file(handle_of(standard[2]), h)) {
        CloseHandle(h);
        refused = in_place_refusal::same_as_stderr;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) == 0) {
        const int error = last_error();
        CloseHandle(h);
        return error;
    }
    const bool became_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0 && is_name_link(tag);
    if (GetFileType(h) != FILE_TYPE_DISK || became_link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        // A link now, where there was none: not what was asked.
        if (became_link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return EISDIR;
        refused = in_place_refusal::not_regular;
        return 0;
    }
    // A link the system does not show as one (under wine, a Unix symbolic
    // link): the file opened has another name than the one the folder lists
    // under the name given. Refused as a link is, or with `follow` the file
    // it leads to is replaced, beside itself; replacing the name would take
    // the link's place, and delete the file it leads to with the old file.
    if (!f.symlink) {
        const std::wstring listed = own_name(path, L"");
        static wchar_t final_path[longest_path];
        const DWORD len = GetFinalPathNameByHandleW(h, final_path, longest_path, FILE_NAME_NORMALIZED);
        if (!listed.empty() && len > 0 && len < static_cast<DWORD>(longest_path)) {
            const std::wstring opened(final_path, len);
            if (!same_name(opened.substr(opened.find_last_of(L'\\') + 1), listed)) {
                f.symlink = true;
                if (!follow) {
                    CloseHandle(h);
                    refused = in_place_refusal::symlink;
                    return 0;
                }
                path = opened;
            }
        }
    }
    // A read-only file is not replaced: the attribute says it is not to be
    // changed, and Windows would not let its name be taken.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(h);
        refused = in_place_refusal::read_only;
        return 0;
    }
    const std::size_t slash = path.find_last_of(L'\\');
    live.folder = path.substr(0, slash + 1);
    live.base = own_name(path, path.substr(slash + 1));
    live.name = live.folder + live.base;
    if (live.base.empty() || !narrow(live.base, f.base, sizeof f.base)) {
        CloseHandle(h);
        return ENAMETOOLONG;
    }
    if (has_case_twin(live.folder, live.base)) {
        CloseHandle(h);
        live = {};
        refused = in_place_refusal::case_twin;
        return 0;
    }
    f.in = {value_of(h), true};
    f.links = info.nNumberOfLinks;
    f.size = size_of(info);
    f.device = info.dwVolumeSerialNumber;
    f.inode = index_of(info);
    const std::int64_t written = ticks_of(info.ftLastWriteTime), read = ticks_of(info.ftLastAccessTime);
    f.mtime_sec = written / 10000000;
    f.mtime_nsec = written % 10000000 * 100;
    f.atime_sec = read / 10000000;
    f.atime_nsec = read % 10000000 * 100;
    return 0;
}

int rewind(in_place_file& f)
{
    LARGE_INTEGER zero{};
    return SetFilePointerEx(handle_of(f.in), zero, nullptr, FILE_BEGIN) != 0 ? 0 : last_error();
}

int create_replacement(in_place_file& f)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        live.temp = live.folder + name_beside(live.base, attempt, L".cp949");
        // Shared with no one while it is written: no other program reads it
        // under the permissions the folder gives a new file, which may be
        // wider than the file's until ReplaceFileW gives it the file's.
        // DELETE, so that it can be marked to go when closed.
        h = CreateFileW(live.temp.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            const int error = last_error();
            live.temp.clear();
            return error;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        live.temp.clear();
        return EEXIST;
    }
    f.temp = {value_of(h), true};
    narrow(live.temp.substr(live.folder.size()), f.temp_name, sizeof f.temp_name);
    // Deleted when closed until it is flushed and checked: a run ended by
    // Ctrl+C, or by another program, leaves nothing behind.
    FILE_DISPOSITION_INFO doomed{TRUE};
    live.temp_doomed = SetFileInformationByHandle(h, FileDispositionInfo, &doomed, sizeof doomed) != 0;
    // The attributes ReplaceFileW would give it (hidden, system, not to be
    // indexed, archive), also where the file system or Windows' stand-in
    // leaves them, and before any reader sees it.
    BY_HANDLE_FILE_INFORMATION old{}, mine{};
    constexpr DWORD kept_attributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    int error = 0;
    if (GetFileInformationByHandle(handle_of(f.in), &old) == 0 || GetFileInformationByHandle(h, &mine) == 0) {
        error = last_error();
    } else if ((old.dwFileAttributes & kept_attributes) != 0) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = old.dwFileAttributes & kept_attributes;
        if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) == 0)
            error = last_error();
    }
    if (error != 0)
        abandon_in_place(f);
    else
        f.new_inode = index_of(mine);
    return error;
}

int keep_times(in_place_file& f)
{
    // The times as they were when the file was opened: its reads since may
    // have moved its access time.
    const FILETIME read = filetime_of(f.atime_sec, f.atime_nsec), written = filetime_of(f.mtime_sec, f.mtime_nsec);
    return SetFileTime(handle_of(f.temp), nullptr, &read, &written) != 0 ? 0 : last_error();
}

namespace {

// Whether the file is as it was opened, through the handle held on it and
// under its name: 0, file_changed, or the errno value of a failure.
int check_unchanged(const in_place_file& f)
{
    BY_HANDLE_FILE_INFORMATION now{}, named{};
    if (GetFileInformationByHandle(handle_of(f.in), &now) == 0)
        return last_error();
    if (!unwritten(f, now) || index_of(now) != f.inode || now.dwVolumeSerialNumber != f.device ||
        !identity_of(live.name, named) || index_of(named) != f.inode || named.dwVolumeSerialNumber != f.device)
        return file_changed;
    return 0;
}

void remove_temp()
{
    if (!live.temp.empty())
        DeleteFileW(live.temp.c_str());
    live.temp.clear();
}

// The old file, now under `old` since the swap: deleted if no program opened
// it for writing, or wrote to it, between its close and the swap; else
// swapped back (file_changed) or, where it cannot be, kept under `old`
// (old_file_opened). Opened shared for reading alone, which fails while
// another program has it open for writing.
int settle_old_file(in_place_file& f, const std::wstring& old)
{
    const HANDLE h = CreateFileW(old.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD open_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    BY_HANDLE_FILE_INFORMATION now{};
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &now) != 0 && unwritten(f, now)) {
        FILE_DISPOSITION_INFO gone{TRUE};
        const bool deleted = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
        CloseHandle(h);
        if (!deleted)
            DeleteFileW(old.c_str());
        return 0;
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    // Written to: the old file, with what was written, takes its name back
    // and the replacement goes. Held open by a writer, it cannot move, and
    // is kept beside the new file.
    if (open_error != ERROR_SHARING_VIOLATION &&
        MoveFileExW(old.c_str(), live.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        f.renamed = false;
        return file_changed;
    }
    f.kept = true;
    narrow(old.substr(live.folder.size()), f.temp_name, sizeof f.temp_name);
    return old_file_opened;
}

// The replacement, closed, under the file's name, the file closed and
// checked unchanged just before: 0, or what finish_in_place returns.
int put_in_place(in_place_file& f)
{
    std::wstring old;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        old = live.folder + name_beside(live.base, attempt, L".cp949-old");
        if (GetFileAttributesW(old.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
            break;
    }
    // A twin that came while the file was converted (under wine): the file,
    // moved aside, could not take its name back.
    if (has_case_twin(live.folder, live.base)) {
        remove_temp();
        return error_from(ERROR_ALREADY_EXISTS);
    }
    if (ReplaceFileW(live.name.c_str(), live.temp.c_str(), old.c_str(), 0, nullptr, nullptr) != 0) {
        live.temp.clear();
        f.renamed = true;
        return settle_old_file(f, old);
    }
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file was moved to `old`, the replacement could not take
        // its name: the old file takes it back.
        if (MoveFileExW(old.c_str(), live.name.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
            f.kept = true;
            narrow(old.substr(live.folder.size()), f.temp_name, sizeof f.temp_name);
        }
        break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
        // A file system or network redirector that does not do what
        // ReplaceFileW asks of it (some network shares answer so): renamed
        // over the file, with the attributes create_replacement gave it,
        // but the folder's security descriptor and no alternate data
        // streams. Every other failure leaves the file as it was.
        if (MoveFileExW(live.temp.c_str(), live.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
            0) {
            live.temp.clear();
            f.renamed = true;
            return 0;
        }
        {
            const int move_error = last_error();
            remove_temp();
            return move_error;
        }
    default:
        break;
    }
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_REMOVE_REPLACED
    // (another program opened the file in the moment it was closed, or it
    // may not be deleted), and the rest: the file stays as it was.
    remove_temp();
    return error_from(error);
}

}  // namespace

int finish_in_place(in_place_file& f)
{
    const HANDLE tmp = handle_of(f.temp);
    int result = 0;
    if (FlushFileBuffers(tmp) == 0)
        result = last_error();
    else
        result = check_unchanged(f);
    if (result == 0 && live.temp_doomed) {
        FILE_DISPOSITION_INFO kept{FALSE};
        if (SetFileInformationByHandle(tmp, FileDispositionInfo, &kept, sizeof kept) == 0)
            result = last_error();
    }
    live.temp_doomed = false;
    if (const int error = close(f.temp); result == 0)
        result = error;
    // The file is closed before the swap: ReplaceFileW must open it to move
    // it, which the share mode held on it forbids. Another program that
    // opens it for writing in between is found in settle_old_file.
    close(f.in);
    if (result != 0) {
        remove_temp();
    } else {
        // Ctrl+C waits until the two have traded names and the old file is
        // settled.
        AcquireSRWLockExclusive(&windows::swapping);
        result = put_in_place(f);
        ReleaseSRWLockExclusive(&windows::swapping);
    }
    if (f.renamed) {
        BY_HANDLE_FILE_INFORMATION named{};
        if (identity_of(live.name, named))
            f.new_inode = index_of(named);
    }
    live = {};
    return result;
}

void abandon_in_place(in_place_file& f)
{
    if (f.temp.owned) {
        close(f.temp);
        remove_temp();
    }
    close(f.in);
    live = {};
}

}  // namespace cp949::platform
