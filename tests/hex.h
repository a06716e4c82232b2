// SPDX-License-Identifier: MIT
// Byte strings written as numbers or as a unit repeated, shown as
// upper-case hexadecimal pairs, and where two of them part, for failure
// messages.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

inline std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// `unit` again and again, cut to `length` bytes.
inline std::string repeat(const std::string& unit, size_t length)
{
    std::string s;
    while (s.size() < length)
        s += unit;
    s.resize(length);
    return s;
}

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

// The first place at which `a` and `b` differ (the shorter one's length if
// one begins the other).
inline size_t first_difference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}
