// SPDX-License-Identifier: MIT
// Bytes as upper-case hexadecimal pairs, for failure messages.
#pragma once

#include <cstdio>
#include <string>

inline std::string hex(const std::string& bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", c);
        s += b;
    }
    return s;
}
