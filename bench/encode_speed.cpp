// SPDX-License-Identifier: MIT
// The encoding core's speed: MB of UTF-8 a second on Korean prose (Hangul
// syllables of KS X 1001 in words, spaces, punctuation, a LF every line) and
// on English-like ASCII, each 16 MiB in one buffer, encoded in spans of 64
// KiB as libcp949 hands them over; the best of 9 runs.
//   encode_speed
#include "core/encode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8_of(unsigned cp)
{
    return {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
}

std::string korean(std::size_t size)
{
    std::string s;
    unsigned x = 949, column = 0;
    auto next = [&] { return x = x * 1103515245 + 12345, x >> 16; };
    while (s.size() < size) {
        for (unsigned k = 0, n = 2 + next() % 3; k < n; ++k)
            s += utf8_of(0xAC00 + next() % 11172);
        column += 4;
        if (next() % 8 == 0)
            s += next() % 2 ? "." : ",";
        if (column > 30) {
            s += '\n';
            column = 0;
        } else {
            s += ' ';
        }
    }
    return s;
}

std::string ascii(std::size_t size)
{
    static const char* const words[] = {"the", "code", "page", "of", "Korean", "text", "converts", "into", "bytes"};
    std::string s;
    unsigned x = 949, column = 0;
    while (s.size() < size) {
        x = x * 1103515245 + 12345;
        s += words[(x >> 16) % 9];
        column += 6;
        s += column > 70 ? (column = 0, '\n') : ' ';
    }
    return s;
}

double mb_per_s(const std::string& text)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<unsigned char> out(text.size() + 16);
    std::vector<cp949::encode_bad> bad(1024);
    double best = 1e9;
    for (int run = 0; run < 9; ++run) {
        cp949::encode_state state;
        const cp949::encode_options options;
        std::size_t at = 0, written = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (at < text.size()) {
            const std::size_t m = std::min<std::size_t>(text.size() - at, 1 << 16);
            const cp949::encode_result r =
                cp949::encode(state, options, in + at, m, at + m == text.size(), out.data() + written,
                              out.size() - written, bad.data(), bad.size());
            at += r.read;
            written += r.written;
        }
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
        best = std::min(best, t.count());
    }
    return static_cast<double>(text.size()) / best / 1e6;
}

}  // namespace

int main()
{
    const std::size_t size = std::size_t{16} << 20;
    std::printf("Korean prose: %.0f MB/s\n", mb_per_s(korean(size)));
    std::printf("ASCII:        %.0f MB/s\n", mb_per_s(ascii(size)));
}
