// SPDX-License-Identifier: MIT
// The tree migrator's folders, entries and metadata on Windows. A handle is
// a HANDLE with the full path it was opened by (\\?\ and the absolute path,
// so that no length limit applies): an entry below a folder is opened by
// that path and its name. Reparse points (symbolic links, junctions) are
// opened themselves, never followed. Names are UTF-16, given as UTF-8.
#include "platform/tree_platform.h"
#include "platform/windows_shared.h"

#include <windows.h>

#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace cp949::platform::fs {

namespace {

struct object {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring path;  // empty for a standard handle
};

object* of(handle h)
{
    return reinterpret_cast<object*>(h);
}

handle value(object* o)
{
    return reinterpret_cast<handle>(o);
}

// The errno value of a Windows error where there is one, so that the reasons
// read as on other systems: the converter's, and those of folders, links and
// names; otherwise the error negated, which describe() has Windows put into
// words (a file in use by another process is no matter of permission).
int error_from(DWORD error)
{
    switch (error) {
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    default:
        return windows::error_from(error);  // the converter's, which the tree shares
    }
}

// The last error as errno value, also left in errno.
int last_error()
{
    const int e = error_from(GetLastError());
    errno = e;
    return e;
}

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w)
{
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// `path` made absolute, in the form that takes any length: \\?\C:\... or
// \\?\UNC\server\share\...
std::wstring long_path(const std::string& path)
{
    std::wstring w = wide(path);
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    if (w.starts_with(L"\\\\?\\"))
        return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    full.resize(GetFullPathNameW(w.c_str(), n, full.data(), nullptr));
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring child(handle dir, const std::string& name)
{
    return of(dir)->path + L"\\" + wide(name);
}

// Whether `name` in `dir` finds an entry whose own name differs from it (in
// case alone, in a folder whose names differ only so): Windows takes either
// for the other, and the one would be read, replaced or removed for the
// other.
bool held_by_other_name(handle dir, const std::string& name)
{
    WIN32_FIND_DATAW found;
    const HANDLE h =
        FindFirstFileExW(child(dir, name).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return wide(name) != found.cFileName;
}

// The folder above `path`, or `path` where it is a root.
std::wstring parent_of(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'\\');
    // \\?\C:\ and \\?\UNC\server\share are roots.
    const std::size_t root = path.starts_with(L"\\\\?\\UNC\\") ? path.find(L'\\', path.find(L'\\', 8) + 1)
                                                               : std::wstring_view(L"\\\\?\\C:").size();
    if (slash == std::wstring::npos || slash <= root)
        return path.size() > root + 1 ? path.substr(0, root + 1) : path;
    return path.substr(0, slash);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` as CreateFileW does; the handle (with its path) or
// no_handle, errno set.
handle open_path(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags)
{
    const HANDLE h = CreateFileW(path.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        last_error();
        return no_handle;
    }
    return value(new object{h, path});
}

constexpr DWORD entry_flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// A reparse point that is a link: a symbolic link or a junction.
bool link_tag(DWORD tag)
{
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

struct timespec time_of(const FILETIME& t)
{
    // 100 ns steps since 1601.
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
        116444736000000000;
    std::int64_t sec = ticks / 10000000, rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --sec;
    }
    return {static_cast<time_t>(sec), static_cast<long>(rest * 100)};
}

LARGE_INTEGER filetime_of(const struct timespec& t)
{
    LARGE_INTEGER v;
    v.QuadPart = static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + 116444736000000000;
    return v;
}

int status_of_handle(HANDLE h, entry_status& st)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return last_error();
    const DWORD a = info.dwFileAttributes;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        tag.ReparseTag = IO_REPARSE_TAG_SYMLINK;  // unknown: never followed, taken for a link
    st.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0
        ? (link_tag(tag.ReparseTag) ? entry_kind::link : entry_kind::other)
        : (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::folder
        : (a & FILE_ATTRIBUTE_DEVICE) != 0    ? entry_kind::other
                                              : entry_kind::file;
    st.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    st.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    st.links = info.nNumberOfLinks;
    st.sparse = false;
    st.mode = a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    st.uid = st.gid = 0;
    st.atime = time_of(info.ftLastAccessTime);
    st.mtime = time_of(info.ftLastWriteTime);
    return 0;
}

// Sets the attributes (the read-only and hidden ones to `mode`) and the
// times given (a zero leaves one) of `h`.
int set_basic(HANDLE h, const std::uint32_t* mode, const struct timespec* atime, const struct timespec* mtime)
{
    FILE_BASIC_INFO info{};
    if (mode != nullptr) {
        FILE_BASIC_INFO now{};
        if (!GetFileInformationByHandleEx(h, FileBasicInfo, &now, sizeof now))
            return last_error();
        const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
        info.FileAttributes = (now.FileAttributes & ~kept) | (*mode & kept);
        if (info.FileAttributes == 0)
            info.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // 0 would leave them
    }
    if (atime != nullptr)
        info.LastAccessTime = filetime_of(*atime);
    if (mtime != nullptr)
        info.LastWriteTime = filetime_of(*mtime);
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : last_error();
}

// As set_basic, on a handle that may not have been opened to write
// attributes (a folder): then through a handle opened again by its path.
int set_basic_of(handle h, const std::uint32_t* mode, const struct timespec* atime, const struct timespec* mtime)
{
    const int error = set_basic(of(h)->h, mode, atime, mtime);
    if (error != EACCES || of(h)->path.empty())
        return error;
    handle_owner again(
        open_path(of(h)->path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, entry_flags));
    if (again.h == no_handle)
        return errno;
    return set_basic(of(again.h)->h, mode, atime, mtime);
}

// The names in the folder at `path`, each given to `each`.
int list_path(const std::wstring& path, const std::function<bool(std::string_view, const WIN32_FIND_DATAW&)>& each,
              bool& read_some)
{
    read_some = false;
    WIN32_FIND_DATAW d;
    const HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        read_some = e == ERROR_FILE_NOT_FOUND;  // not even "."
        return read_some ? 0 : last_error();
    }
    read_some = true;
    int error = 0;
    do {
        const std::wstring_view name = d.cFileName;
        if (name != L"." && name != L".." && !each(narrow(name), d))
            break;
        if (!FindNextFileW(find, &d)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                error = last_error();
            break;
        }
    } while (true);
    FindClose(find);
    return error;
}

// Opens the folder at `path`, a reparse point refused (ELOOP) unless `follow`.
handle open_folder_path(const std::wstring& path, bool follow)
{
    const DWORD flags = follow ? FILE_FLAG_BACKUP_SEMANTICS : entry_flags;
    handle h = open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                         OPEN_EXISTING, flags);
    if (h == no_handle && errno == EACCES)
        h = open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING, flags);
    if (h == no_handle)
        return no_handle;
    BY_HANDLE_FILE_INFORMATION info;
    int error = 0;
    if (!GetFileInformationByHandle(of(h)->h, &info))
        error = last_error();
    else if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        error = ELOOP;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        error = ENOTDIR;
    if (error != 0) {
        close_handle(h);
        errno = error;
        return no_handle;
    }
    return h;
}

// Removes the entry at `path` that is no folder (or a link to one), its
// read-only attribute taken off first.
int remove_path(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return last_error();
    const bool folder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0, link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (folder && !link)
        return errno = EISDIR;
    if ((a & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))
        return 0;
    const int error = last_error();
    if ((a & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), a);
    return errno = error;
}

int remove_empty_folder(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    return RemoveDirectoryW(path.c_str()) ? 0 : last_error();
}

}  // namespace

handle_owner::~handle_owner()
{
    if (h != no_handle)
        close_handle(h);
}

handle open_folder(const std::string& path)
{
    return open_folder_path(long_path(path), true);
}

handle open_folder_at(handle dir, const std::string& name)
{
    if (name == "..")
        return open_folder_path(parent_of(of(dir)->path), false);
    if (held_by_other_name(dir, name)) {
        errno = EEXIST;
        return no_handle;
    }
    return open_folder_path(child(dir, name), false);
}

handle open_folder_beneath(handle root, const std::string& rel)
{
    std::wstring path = of(root)->path;
    for (std::size_t from = 0; from < rel.size();) {
        const std::size_t slash = std::min(rel.find('/', from), rel.size());
        const std::string part = rel.substr(from, slash - from);
        from = slash + 1;
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) {
            errno = EXDEV;  // no path of the walk's own has these
            return no_handle;
        }
        // Each folder on the way is checked to be no link.
        path += L"\\" + wide(part);
        if (from < rel.size()) {
            const DWORD a = GetFileAttributesW(path.c_str());
            if (a == INVALID_FILE_ATTRIBUTES) {
                last_error();
                return no_handle;
            }
            if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                errno = ELOOP;
                return no_handle;
            }
        }
    }
    return rel.empty() ? duplicate(root) : open_folder_path(path, false);
}

handle duplicate(handle h)
{
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), of(h)->h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        last_error();
        return no_handle;
    }
    return value(new object{copy, of(h)->path});
}

int close_handle(handle h)
{
    if (of(h)->path.empty())
        return 0;  // a standard handle stays
    std::unique_ptr<object> o(of(h));
    return CloseHandle(o->h) ? 0 : last_error();
}

int list_folder(handle dir, const std::function<bool(std::string_view)>& each, bool& read_some)
{
    return list_path(
        of(dir)->path, [&](std::string_view name, const WIN32_FIND_DATAW&) { return each(name); }, read_some);
}

int status_of(handle h, entry_status& st)
{
    return status_of_handle(of(h)->h, st);
}

int status_at(handle dir, const std::string& name, entry_status& st)
{
    if (held_by_other_name(dir, name))
        return ENOENT;  // another entry's
    handle_owner h(open_path(child(dir, name), FILE_READ_ATTRIBUTES, OPEN_EXISTING, entry_flags));
    if (h.h == no_handle)
        return errno;
    return status_of_handle(of(h.h)->h, st);
}

int status_of_path(const std::string& path, entry_status& st, bool follow)
{
    handle_owner h(open_path(long_path(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                             follow ? FILE_FLAG_BACKUP_SEMANTICS : entry_flags));
    if (h.h == no_handle)
        return errno;
    return status_of_handle(of(h.h)->h, st);
}

bool count_files(handle root, std::uint64_t& files, std::uint64_t& bytes,
                 const std::function<bool(const file_id&)>& refused, const std::atomic<bool>& stopping)
{
    // The folders still to be read, each with its depth.
    std::vector<std::pair<std::wstring, std::size_t>> left{{of(root)->path, 0}};
    while (!left.empty() && !stopping.load(std::memory_order_relaxed)) {
        const auto [path, depth] = std::move(left.back());
        left.pop_back();
        bool read_some = false, refuse = false;
        list_path(
            path,
            [&](std::string_view, const WIN32_FIND_DATAW& d) {
                if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                    return true;
                if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    ++files;
                    bytes += (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
                } else if (depth < 4096) {
                    const std::wstring below = path + L"\\" + d.cFileName;
                    entry_status st;
                    handle_owner h(open_path(below, FILE_READ_ATTRIBUTES, OPEN_EXISTING, entry_flags));
                    if (h.h != no_handle && status_of_handle(of(h.h)->h, st) == 0 && refused(st.id)) {
                        refuse = true;
                        return false;
                    }
                    left.emplace_back(below, depth + 1);
                }
                return !stopping.load(std::memory_order_relaxed);
            },
            read_some);
        if (refuse)
            return true;
    }
    return false;
}

int make_folder_at(handle dir, const std::string& name)
{
    return CreateDirectoryW(child(dir, name).c_str(), nullptr) ? 0 : last_error();
}

int make_folders(const std::string& path)
{
    const std::wstring full = long_path(path);
    // Each folder after the root (\\?\C:\ or \\?\UNC\server\share\).
    const std::size_t root = full.starts_with(L"\\\\?\\UNC\\") ? full.find(L'\\', full.find(L'\\', 8) + 1)
                                                               : std::wstring_view(L"\\\\?\\C:").size();
    for (std::size_t at = root + 1; at <= full.size() && root != std::wstring::npos; ++at) {
        if (at != full.size() && full[at] != L'\\')
            continue;
        if (!CreateDirectoryW(full.substr(0, at).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return last_error();
    }
    const DWORD a = GetFileAttributesW(full.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return last_error();
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

bool folder_is_empty(const std::string& path)
{
    bool read_some = false, empty = true;
    list_path(
        long_path(path),
        [&](std::string_view, const WIN32_FIND_DATAW&) {
            empty = false;
            return false;
        },
        read_some);
    return read_some && empty;
}

std::vector<file_id> folders_up_from(std::string path)
{
    std::vector<file_id> up;
    std::wstring at = long_path(path);
    for (;;) {
        handle_owner h(open_path(at, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
        entry_status st;
        if (h.h != no_handle && status_of_handle(of(h.h)->h, st) == 0)
            up.push_back(st.id);
        const std::wstring above = parent_of(at);
        if (above == at)
            return up;
        at = above;
    }
}

int real_path(const std::string& path, std::string& resolved)
{
    std::wstring w = wide(path);
    if (w.size() == 2 && w[1] == L':')
        w += L'\\';  // the drive's root, not its current folder
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return last_error();
    std::wstring full(n, L'\0');
    full.resize(GetFullPathNameW(w.c_str(), n, full.data(), nullptr));
    // As the tree joins paths: with '/', without a '/' at the end but the root's.
    for (wchar_t& c : full)
        if (c == L'\\')
            c = L'/';
    while (full.size() > 3 && full.back() == L'/')
        full.pop_back();
    resolved = narrow(full);
    return 0;
}

int remove_file_at(handle dir, const std::string& name)
{
    return held_by_other_name(dir, name) ? EEXIST : remove_path(child(dir, name));
}

int remove_folder_at(handle dir, const std::string& name)
{
    return held_by_other_name(dir, name) ? EEXIST : remove_empty_folder(child(dir, name));
}

int remove_tree_at(handle dir, const std::string& name,
                   const std::function<void(handle, const std::string&)>& before_file)
{
    if (held_by_other_name(dir, name))
        return EEXIST;
    // A folder: emptied from the bottom up, each level open.
    struct level {
        handle h;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<level> path;
    const auto enter = [&](handle parent, const std::string& n) {
        const handle h = open_folder_at(parent, n);
        if (h == no_handle)
            return errno;
        const std::uint32_t writable = 0;
        set_basic_of(h, &writable, nullptr, nullptr);  // ours: its entries can then be removed
        level l{h, {}, 0};
        bool read_some = false;
        const int error = list_folder(
            h,
            [&](std::string_view entry) {
                l.names.emplace_back(entry);
                return true;
            },
            read_some);
        if (error != 0) {
            close_handle(h);
            return error;
        }
        path.push_back(std::move(l));
        return 0;
    };
    std::vector<std::wstring> folders{child(dir, name)};
    int error = enter(dir, name);
    while (error == 0 && !path.empty()) {
        level& l = path.back();
        if (l.next == l.names.size()) {
            close_handle(l.h);
            path.pop_back();
            error = remove_empty_folder(folders.back());
            folders.pop_back();
            continue;
        }
        const std::string n = l.names[l.next++];
        const std::wstring p = of(l.h)->path + L"\\" + wide(n);
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            folders.push_back(p);
            error = enter(l.h, n);
            continue;
        }
        before_file(l.h, n);
        error = remove_path(p);
    }
    for (const level& l : path)
        close_handle(l.h);
    return error;
}

int set_owner(handle, const entry_status&)
{
    return 0;  // never asked for: no owner is kept on Windows (as_superuser)
}

int set_mode(handle h, std::uint32_t mode)
{
    return set_basic_of(h, &mode, nullptr, nullptr);
}

int set_times(handle h, const struct timespec* atime, const struct timespec& mtime)
{
    return set_basic_of(h, nullptr, atime, &mtime);
}

int set_owner_at(handle, const std::string&, const entry_status&)
{
    return 0;  // never asked for, as set_owner
}

int set_times_at(handle dir, const std::string& name, const struct timespec* atime, const struct timespec& mtime)
{
    handle_owner h(
        open_path(child(dir, name), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, entry_flags));
    if (h.h == no_handle)
        return errno;
    return set_basic(of(h.h)->h, nullptr, atime, &mtime);
}

void copy_extended_attributes(handle, handle, const std::function<void(const std::string&, int)>&)
{
    // Windows keeps no extended attributes that the tree copies.
}

bool symbolic_links_made()
{
    return true;  // where Windows lets this user make them; else each is listed
}

namespace {

// A reparse point's data as FSCTL_GET_REPARSE_POINT gives it, for links.
struct reparse_data {
    ULONG tag;
    USHORT length, reserved;
    USHORT substitute_offset, substitute_length, print_offset, print_length;
    // ULONG flags (symbolic links only), then the names.
};

}  // namespace

int read_link_at(handle dir, const std::string& name, std::uint64_t, std::string& target)
{
    handle_owner h(open_path(child(dir, name), FILE_READ_ATTRIBUTES, OPEN_EXISTING, entry_flags));
    if (h.h == no_handle)
        return errno;
    alignas(8) unsigned char buf[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    if (!DeviceIoControl(of(h.h)->h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr))
        return last_error();
    reparse_data r;
    std::memcpy(&r, buf, sizeof r);
    if (!link_tag(r.tag))
        return EINVAL;
    const std::size_t names = sizeof r + (r.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
    const auto text = [&](USHORT offset, USHORT length) {
        std::wstring w(length / sizeof(wchar_t), L'\0');
        std::memcpy(w.data(), buf + names + offset, length);
        return w;
    };
    // The name a person gave; else the system's, without its \??\ prefix.
    std::wstring w = text(r.print_offset, r.print_length);
    if (w.empty()) {
        w = text(r.substitute_offset, r.substitute_length);
        if (w.starts_with(L"\\??\\"))
            w.erase(0, 4);
    }
    target = narrow(w);
    return 0;
}

int make_link_at(const std::string& target, handle dir, const std::string& name)
{
    // A link to a folder is made as one (as is a junction's copy).
    std::wstring to = wide(target);
    const bool relative = !(to.size() >= 2 && (to[1] == L':' || (to[0] == L'\\' && to[1] == L'\\')));
    const std::wstring seen = relative ? of(dir)->path + L"\\" + to : to;
    const DWORD a = GetFileAttributesW(seen.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (CreateSymbolicLinkW(child(dir, name).c_str(), to.c_str(), flags))
        return 0;
    // A system before the flag for users without the privilege refuses it.
    if (GetLastError() == ERROR_INVALID_PARAMETER &&
        CreateSymbolicLinkW(child(dir, name).c_str(), to.c_str(),
                            flags & ~SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return 0;
    if (GetFileAttributesW(child(dir, name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return errno = EEXIST;
    return last_error();
}

int hard_link_at(handle from_dir, const std::string& from, handle to_dir, const std::string& to)
{
    return CreateHardLinkW(child(to_dir, to).c_str(), child(from_dir, from).c_str(), nullptr) ? 0 : last_error();
}

int open_file_at(handle dir, const std::string& name, handle& h)
{
    h = open_path(child(dir, name), GENERIC_READ, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == no_handle)
        return errno;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(of(h)->h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        close_handle(h);
        h = no_handle;
        return errno = ELOOP;  // it became a link
    }
    return 0;
}

void read_blocking(handle)
{
    // A file opened by open_file_at never blocks: nothing to undo.
}

std::ptrdiff_t read_some(handle h, void* buf, std::size_t n)
{
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (ReadFile(of(h)->h, buf, want, &got, nullptr))
        return got;
    const DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE)
        return 0;
    last_error();
    return -1;
}

std::ptrdiff_t read_at(handle h, void* buf, std::size_t n, std::uint64_t at)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (ReadFile(of(h)->h, buf, want, &got, &o))
        return got;
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    last_error();
    return -1;
}

int seek_to(handle h, std::uint64_t at)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(of(h)->h, to, nullptr, FILE_BEGIN) ? 0 : last_error();
}

bool write_whole(handle h, const void* buf, std::size_t n) noexcept
{
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        DWORD put = 0;
        if (!WriteFile(of(h)->h, p, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &put, nullptr)) {
            last_error();
            return false;
        }
        p += put;
        n -= put;
    }
    return true;
}

int empty_file(handle h)
{
    if (const int error = seek_to(h, 0); error != 0)
        return error;
    return SetEndOfFile(of(h)->h) ? 0 : last_error();
}

int copy_contents(handle in, handle out, const entry_status&, unsigned char* buf, std::size_t size,
                  const std::atomic<bool>& stopping)
{
    if (const int error = seek_to(in, 0); error != 0)
        return error;
    for (;;) {
        if (stopping.load(std::memory_order_relaxed))
            return EINTR;
        const std::ptrdiff_t k = read_some(in, buf, size);
        if (k < 0)
            return errno;
        if (k == 0)
            return 0;
        if (!write_whole(out, buf, static_cast<std::size_t>(k)))
            return errno;
    }
}

bool unnamed_files_linkable()
{
    return false;  // no file without a name: each is written in the run's private folder
}

int open_unnamed(handle, handle& h)
{
    h = no_handle;
    return EOPNOTSUPP;
}

int create_new_at(handle dir, const std::string& name, handle& h)
{
    h = open_path(child(dir, name), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL);
    return h == no_handle ? errno : 0;
}

int name_unnamed(handle, handle, const std::string&)
{
    return EOPNOTSUPP;  // open_unnamed makes none
}

int rename_new_at(handle from_dir, const std::string& from, handle to_dir, const std::string& to)
{
    // Never over an entry: where one stands, the tree decides what goes.
    return MoveFileExW(child(from_dir, from).c_str(), child(to_dir, to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                                                         : last_error();
}

int create_beside(const std::string& path, bool replace, handle& h)
{
    const std::wstring p = long_path(path);
    for (bool again = replace;; again = false) {
        h = open_path(p, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h != no_handle)
            return 0;
        if (errno != EEXIST)
            return errno;
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a == INVALID_FILE_ATTRIBUTES)
            return last_error();
        if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return ELOOP;
        if (!again || (a & FILE_ATTRIBUTE_DIRECTORY) != 0 || remove_path(p) != 0)
            return EEXIST;
    }
}

namespace {

// `h` opened on a reparse point is refused: ELOOP, closed.
int refuse_link(handle& h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(of(h)->h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return 0;
    close_handle(h);
    h = no_handle;
    return ELOOP;
}

}  // namespace

int open_for_reading(const std::string& path, handle& h)
{
    h = open_path(long_path(path), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    return h == no_handle ? errno : refuse_link(h);
}

int open_for_appending(const std::string& path, handle& h)
{
    h = open_path(long_path(path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS,
                  FILE_FLAG_OPEN_REPARSE_POINT);
    return h == no_handle ? errno : refuse_link(h);
}

int rename_over(const std::string& from, const std::string& to)
{
    return MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        ? 0
        : last_error();
}

int remove_file(const std::string& path)
{
    return remove_path(long_path(path));
}

handle standard_output()
{
    // One of each for the whole run, never closed (no path).
    static object out{GetStdHandle(STD_OUTPUT_HANDLE), {}};
    return value(&out);
}

handle standard_error()
{
    static object err{GetStdHandle(STD_ERROR_HANDLE), {}};
    return value(&err);
}

bool error_is_terminal()
{
    // A console that takes the line's escape sequences (\r\033[K): one
    // that cannot be asked to shows no progress line.
    DWORD mode;
    const HANDLE h = of(standard_error())->h;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0 &&
        SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void write_error(const void* buf, std::size_t n) noexcept
{
    write_whole(standard_error(), buf, n);
}

int readable(const std::string& path)
{
    handle_owner h(open_path(long_path(path), GENERIC_READ, OPEN_EXISTING, 0));
    return h.h == no_handle ? errno : 0;
}

}  // namespace cp949::platform::fs
