// The converter's block-buffered byte reader.
#pragma once

#include <cstdint>
#include <cstdio>

// What getNextChar returns at the end of the input: no byte has this value,
// so a byte 0xFF inside the input is not taken for the end.
inline constexpr int end_of_input = 256;

inline constexpr std::uint32_t block_size = 4096;

// The next byte of `in` (0-255), or end_of_input once a read delivers nothing
// (at the end of the file, or on a read error: ferror tells them apart).
// The buffer is process-wide, so the reader serves one stream at a time: a
// new stream may be passed only once the previous one has been read to its end.
inline int getNextChar(std::FILE* in)
{
    static unsigned char buff[block_size];
    static std::uint32_t curPo = block_size;
    static std::uint32_t num_read = 0;

    if (curPo >= num_read) {
        num_read = static_cast<std::uint32_t>(std::fread(buff, 1, block_size, in));
        if (num_read == 0)
            return end_of_input;
        curPo = 0;
    }
    const int rtnVal = buff[curPo];
    ++curPo;
    return rtnVal;
}
