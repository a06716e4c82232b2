// Replays the fuzzer's seed corpus, and every input it ever found fault
// with, through the same property checks, in every build, by every path.
#include "conversion_check.h"
#include "each_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

using FuzzCorpus = each_path;

TEST_P(FuzzCorpus, EveryInputKeepsTheProperties)
{
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(FUZZ_CORPUS_DIR)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::string input{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        EXPECT_EQ(conversion_check::check(input, GetParam()), "") << entry.path().filename();
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no input in " FUZZ_CORPUS_DIR;
}

INSTANTIATE_FOR_EACH_PATH(FuzzCorpus);
