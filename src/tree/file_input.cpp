// SPDX-License-Identifier: MIT
#include "tree/file_input.h"

#include "tree/stop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace cp949::tree {

std::uint64_t high_bytes(const unsigned char* p, std::size_t n) noexcept
{
    // Eight bytes at a time, each one's top bit added into a lane of its
    // own, up to 255 words before the lanes are summed: a byte a time took
    // a third of a large file's processor time in the tree migrator.
    constexpr std::uint64_t ones = 0x0101010101010101u, low_bytes = 0x00FF00FF00FF00FFu;
    std::uint64_t count = 0;
    std::size_t i = 0;
    while (n - i >= 8) {
        const std::size_t end = i + 8 * std::min<std::size_t>((n - i) / 8, 255);
        std::uint64_t lanes = 0;
        for (; i < end; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            lanes += (w >> 7) & ones;
        }
        const std::uint64_t pairs = (lanes & low_bytes) + (lanes >> 8 & low_bytes);  // four 16-bit sums
        count += (pairs * 0x0001000100010001u) >> 48;
    }
    for (; i < n; ++i)
        count += p[i] >> 7;
    return count;
}

std::ptrdiff_t read_input(void* self, unsigned char* buf, std::size_t n) noexcept
{
    fd_input& in = *static_cast<fd_input*>(self);
    if (stop.requested()) {
        errno = EINTR;
        return -1;
    }
    std::ptrdiff_t k = 0;
    if (in.mem_pos < in.mem_size) {
        const std::size_t m = std::min(n, in.mem_size - in.mem_pos);
        std::memcpy(buf, in.mem + in.mem_pos, m);
        in.mem_pos += m;
        k = static_cast<std::ptrdiff_t>(m);
    } else if (in.fd >= 0) {
        do
            k = read(in.fd, buf, n);
        while (k < 0 && errno == EINTR);
    }
    if (in.watch != nullptr && k > 0) {
        if (in.watch->too_many_lines.load() || std::memchr(buf, 0, static_cast<std::size_t>(k)) != nullptr) {
            in.watch->ended = true;
            errno = ECANCELED;
            return -1;
        }
        in.watch->high += high_bytes(buf, static_cast<std::size_t>(k));
    }
    return k;
}

}  // namespace cp949::tree
