// SPDX-License-Identifier: MIT
// What the Windows platform files share: handles as the program keeps them,
// Windows errors as errno values, UTF-8 names made wide, the standard
// handles, and the test of two handles on one file.
#pragma once

#include "platform/platform.h"

#include <windows.h>

#include <cstdint>

namespace cp949::platform::windows {

inline HANDLE handle_of(const file& f)
{
    return reinterpret_cast<HANDLE>(f.handle);
}

inline std::intptr_t value_of(HANDLE h)
{
    return reinterpret_cast<std::intptr_t>(h);
}

// The errno value of a Windows error where there is one, so that the reasons
// read as on other systems; otherwise the error negated, which describe()
// has Windows put into words.
int error_from(DWORD error);

inline int last_error()
{
    return error_from(GetLastError());
}

// The longest path Windows takes, in UTF-16 units.
inline constexpr int longest_path = 32768;

// A UTF-8 name as Windows takes it: false where it is no UTF-8 or too long.
bool wide(const char* utf8, wchar_t (&to)[longest_path]);

// The standard handles as the process got them; a missing one is null.
extern file standard[3];

// Held while a file and its replacement trade names: Ctrl+C waits for it,
// so that a run it ends leaves no file under a temporary name.
extern SRWLOCK swapping;

// Whether two handles are open on one file: the same volume and the same
// file index, whatever names, case, links or drive paths led to it.
bool same_file(HANDLE a, HANDLE b);

}  // namespace cp949::platform::windows
