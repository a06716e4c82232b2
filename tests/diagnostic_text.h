// SPDX-License-Identifier: MIT
// The two conversion diagnostics as the tests expect them, formatted by
// printf from the texts the converter must write.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::string lead_diagnostic(int lead)
{
    return "ERROR: " + std::to_string(lead) + " is not defined in CP949.\n";
}

inline std::string trail_diagnostic(int lead, int trail, long long position, const std::string& path)
{
    std::vector<char> line(path.size() + 128);
    std::snprintf(line.data(), line.size(),
                  "error: character %02x %02x at %8lld(%08llx) in %s is not defined in cp949.\n", lead, trail, position,
                  position, path.c_str());
    return line.data();
}
