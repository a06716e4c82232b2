// SPDX-License-Identifier: MIT
// Which decoding path the core takes: by default the first of the list this
// processor has, as the x86-64 rule says it (avx512vbmi2, else avx2, else
// sse2; avx512 only where named); CP949_PATH's value as the core reads it.
#include "each_path.h"

#include "core/paths.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using cp949::decode_path;
using cp949::path_request;

decode_path default_path()
{
    for (const decode_path p : {decode_path::avx512vbmi2, decode_path::avx2, decode_path::sse2})
        if (cp949::is_supported(p))
            return p;
    return decode_path::portable;
}

TEST(PathChoice, TheDefaultIsTheFastestButAvx512)
{
    EXPECT_EQ(cp949::choose_path(nullptr).path, default_path());
    EXPECT_EQ(cp949::choose_path(nullptr).request, path_request::none);
    EXPECT_TRUE(cp949::is_supported(decode_path::portable));
    const auto all = cp949::supported_paths();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), default_path());
    // In the list's order, each once.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(PathChoice, ActiveIsWhatTheEnvironmentAsked)
{
    const char* asked = std::getenv("CP949_PATH");
    EXPECT_EQ(cp949::active_path(), cp949::choose_path(asked).path);
    EXPECT_EQ(cp949::path_problem(), nullptr);  // else the test environment failed first
}

TEST(PathChoice, NamesAsTheyAreWritten)
{
    const struct {
        const char* value;
        path_request request;  // for a name, where the processor has that path
    } cases[] = {
        {"", path_request::none},
        {"portable", path_request::taken},
        {"sse2", path_request::taken},
        {"avx2", path_request::taken},
        {"avx512", path_request::taken},
        {"avx512vbmi2", path_request::taken},
        {"Portable", path_request::unknown},
        {"sse", path_request::unknown},
        {"sse2 ", path_request::unknown},
        {"avx", path_request::unknown},
        {"avx512vbmi", path_request::unknown},
        {"0", path_request::unknown},
        {"none", path_request::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("CP949_PATH=") + c.value);
        const cp949::path_choice got = cp949::choose_path(c.value);
        if (c.request != path_request::taken) {
            EXPECT_EQ(got.request, c.request);
            EXPECT_EQ(got.path, default_path());
            continue;
        }
        const auto named = std::find_if(std::begin(cp949::all_decode_paths), std::end(cp949::all_decode_paths),
                                        [&c](decode_path p) { return std::string(cp949::name_of(p)) == c.value; });
        ASSERT_NE(named, std::end(cp949::all_decode_paths));
        if (cp949::is_supported(*named)) {
            EXPECT_EQ(got.request, path_request::taken);
            EXPECT_EQ(got.path, *named);
        } else {
            EXPECT_EQ(got.request, path_request::unsupported);
            EXPECT_EQ(got.path, default_path());
        }
    }
}

}  // namespace
