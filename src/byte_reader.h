// SPDX-License-Identifier: MIT
// The converter's block-buffered byte reader: the input 4096 bytes at a time.
#pragma once

#include <cstdint>
#include <cstdio>

// What getNextChar returns at the end of the input: no byte has this value,
// so a byte 0xFF inside the input is not taken for the end.
inline constexpr int end_of_input = 256;

inline constexpr std::uint32_t block_size = 4096;

// The reader's state: the block read most recently and the next byte to hand
// out. There is one per process, so the reader serves one stream at a time: a
// new stream may be passed only once the previous one has been read to its end.
struct reader_state {
    unsigned char buff[block_size];
    std::uint32_t curPo;     // index in buff of the next byte to hand out
    std::uint32_t num_read;  // valid bytes in buff
};

inline reader_state& reader()
{
    static reader_state state{{}, block_size, 0};
    return state;
}

// The next byte of `in` (0-255), or end_of_input once a read delivers nothing
// (at the end of the file, or on a read error: ferror tells them apart).
inline int getNextChar(std::FILE* in)
{
    reader_state& r = reader();
    if (r.curPo >= r.num_read) {
        r.num_read = static_cast<std::uint32_t>(std::fread(r.buff, 1, block_size, in));
        if (r.num_read == 0)
            return end_of_input;
        r.curPo = 0;
    }
    const int rtnVal = r.buff[r.curPo];
    ++r.curPo;
    return rtnVal;
}

// Hands out at once the rest of the current block, reading the next block
// first if it is used up: sets `first` to the first byte and returns the
// number of bytes, 0 once a read delivers nothing. getNextChar then goes on
// after the last of them.
inline std::uint32_t getBlock(std::FILE* in, const unsigned char*& first)
{
    reader_state& r = reader();
    if (r.curPo >= r.num_read) {
        r.num_read = static_cast<std::uint32_t>(std::fread(r.buff, 1, block_size, in));
        r.curPo = 0;
    }
    first = r.buff + r.curPo;
    const std::uint32_t n = r.num_read - r.curPo;
    r.curPo = r.num_read;
    return n;
}
