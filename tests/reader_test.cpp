// SPDX-License-Identifier: MIT
// The block-buffered byte reader. Its buffer is process-wide and serves one
// stream at a time, so every test reads its stream to the end before closing it.
#include "byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A temporary file holding `size` bytes of a pattern that takes every value
// 0-255 (0xFF included) and does not repeat with the block size.
std::FILE* stream_of(size_t size, std::vector<int>& bytes)
{
    std::FILE* f = std::tmpfile();
    if (f == nullptr)
        return nullptr;
    for (size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<int>((i * 7 + i / 256 + 3) % 256));
        std::fputc(bytes.back(), f);
    }
    std::rewind(f);
    return f;
}

TEST(Reader, HandsOutEveryByteThenTheEnd)
{
    for (size_t size : {0, 1, 37, 4095, 4096, 4097, 2 * 4096 + 3}) {
        SCOPED_TRACE("input of " + std::to_string(size) + " bytes");
        std::vector<int> bytes;
        std::FILE* f = stream_of(size, bytes);
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < size; ++i) {
            const int got = getNextChar(f);
            if (got != bytes[i]) {
                ADD_FAILURE() << "byte " << i << ": got " << got << ", expected " << bytes[i];
                break;
            }
        }
        // The end is a value no byte has, and it stays the end.
        EXPECT_EQ(getNextChar(f), end_of_input);
        EXPECT_EQ(getNextChar(f), end_of_input);
        EXPECT_FALSE(std::ferror(f));
        std::fclose(f);
    }
}

TEST(Reader, ByteFFIsNotTheEnd)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("\xFF" "A\xFF", f);
    std::rewind(f);
    EXPECT_EQ(getNextChar(f), 0xFF);
    EXPECT_EQ(getNextChar(f), 'A');
    EXPECT_EQ(getNextChar(f), 0xFF);
    EXPECT_EQ(getNextChar(f), end_of_input);
    std::fclose(f);
}

// getBlock hands out the rest of the current block at once, and getNextChar
// goes on after it: every byte comes out once and in order, whichever call
// takes it, for each way of taking a few bytes singly first.
TEST(Reader, BlocksAndSingleBytesShareOnePlace)
{
    for (size_t singles : {0, 1, 4095, 4096}) {
        SCOPED_TRACE(std::to_string(singles) + " bytes singly before each block");
        std::vector<int> bytes;
        std::FILE* f = stream_of(3 * 4096 + 5, bytes);
        ASSERT_NE(f, nullptr);
        std::vector<int> got;
        for (;;) {
            int c = 0;
            for (size_t i = 0; i < singles && (c = getNextChar(f)) != end_of_input; ++i)
                got.push_back(c);
            if (c == end_of_input)
                break;
            const unsigned char* first;
            const std::uint32_t n = getBlock(f, first);
            ASSERT_LE(n, block_size);
            if (n == 0)
                break;
            got.insert(got.end(), first, first + n);
        }
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(getNextChar(f), end_of_input);
        const unsigned char* first;
        EXPECT_EQ(getBlock(f, first), 0u);
        std::fclose(f);
    }
}

// A read that fails ends the input like the end of the file, and the stream's
// error flag is what tells the two apart. Reading /proc/self/mem at offset 0
// fails with an I/O error on Linux.
TEST(Reader, ReadErrorEndsTheInputWithErrorFlag)
{
    std::FILE* f = std::fopen("/proc/self/mem", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(getNextChar(f), end_of_input);
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
}

}  // namespace
