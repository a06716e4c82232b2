// Replays the fuzzer's seed corpus, and every input it ever found fault
// with, through the same property checks, in every build.
#include "conversion_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryInputKeepsTheProperties)
{
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(FUZZ_CORPUS_DIR)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::string input{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        EXPECT_EQ(conversion_check::check(input), "") << entry.path().filename();
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no input in " FUZZ_CORPUS_DIR;
}
