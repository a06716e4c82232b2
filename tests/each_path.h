// SPDX-License-Identifier: MIT
// The core's paths as the parameter of a test: it runs once for each path
// of the list (core/paths.h), and where this processor (or this build) lacks
// one, it is skipped with a line that says so. A CP949_PATH that the core
// refused fails every test of the program, so that a run meant for one path
// never passes on another.
#pragma once

#include "core/paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cp949 {
// A path shows in gtest's lines by its name.
inline void PrintTo(decode_path path, std::ostream* os)
{
    *os << name_of(path);
}
}  // namespace cp949

class each_path : public ::testing::TestWithParam<cp949::decode_path> {
protected:
    void SetUp() override
    {
        if (!cp949::is_supported(GetParam()))
            GTEST_SKIP() << "the " << cp949::name_of(GetParam()) << " path: this processor or build lacks it";
    }
};

inline std::string path_name(const ::testing::TestParamInfo<cp949::decode_path>& info)
{
    return cp949::name_of(info.param);
}

class path_request_check : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (const char* problem = cp949::path_problem())
            FAIL() << "CP949_PATH: " << problem;
    }
};
inline ::testing::Environment* const path_request_checked = ::testing::AddGlobalTestEnvironment(new path_request_check);

// Every path of the list.
#define INSTANTIATE_FOR_EACH_PATH(suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::ValuesIn(cp949::all_decode_paths), path_name)
