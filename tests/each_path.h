// SPDX-License-Identifier: MIT
// The core's paths as the parameter of a test: it runs once for each path
// there is, and where this processor (or this build) lacks one, it is
// skipped with a line that says so.
#pragma once

#include "core/paths.h"

#include <gtest/gtest.h>

#include <string>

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

// Every path of decode_paths.h.
#define INSTANTIATE_FOR_EACH_PATH(suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(Paths, suite,                                                                             \
                             ::testing::Values(cp949::decode_path::portable, cp949::decode_path::sse2,                 \
                                               cp949::decode_path::avx2, cp949::decode_path::avx512,                   \
                                               cp949::decode_path::avx512vbmi2),                                       \
                             path_name)
