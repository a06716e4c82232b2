// SPDX-License-Identifier: MIT
// Replays the fuzzers' seed corpora, and every input they ever found fault
// with, through the same property checks, in every build: the decoding
// core's by every path, the C interface's, and the code-point form's; the
// encoding core's by every path.
#include "c_api_check.h"
#include "conversion_check.h"
#include "each_path.h"
#include "encode_check.h"
#include "ucs2_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each input of the corpus in `dir` through `check`.
void check_corpus(const std::function<std::string(const std::string&)>& check, const char* dir = FUZZ_CORPUS_DIR)
{
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::string input{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        EXPECT_EQ(check(input), "") << entry.path().filename();
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no input in " << dir;
}

}  // namespace

using FuzzCorpus = each_path;

TEST_P(FuzzCorpus, EveryInputKeepsTheProperties)
{
    check_corpus([](const std::string& input) { return conversion_check::check(input, GetParam()); });
}

INSTANTIATE_FOR_EACH_PATH(FuzzCorpus);

TEST(FuzzCorpusCInterface, CutAndSqueezedGivesTheSame)
{
    check_corpus(c_api_check::check);
}

TEST(FuzzCorpusCodePoints, AsTheUtf8Form)
{
    check_corpus(ucs2_check::check);
}

// Every path, in one call and cut, against the reference.
TEST(EncodeFuzzCorpus, EveryInputKeepsTheProperties)
{
    check_corpus(encode_check::check, ENCODE_FUZZ_CORPUS_DIR);
}
