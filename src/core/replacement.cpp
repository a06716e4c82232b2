// SPDX-License-Identifier: MIT
#include "core/replacement.h"

#include <cstring>

namespace cp949 {

bool is_utf8(const unsigned char* p, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            lo = b == 0xE0 ? 0xA0 : 0x80;  // no overlong form
            hi = b == 0xED ? 0x9F : 0xBF;  // no surrogate
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

std::size_t put_replacements(unsigned char* out, std::size_t written, const std::uint32_t* places, std::size_t count,
                             const unsigned char* r, std::size_t r_len) noexcept
{
    // From the last place back, each piece of output moved once to where it
    // ends up, the replacement before it.
    std::size_t end = written;
    for (std::size_t k = count; k != 0; --k) {
        const std::size_t at = places[k - 1];
        const std::size_t shift = k * r_len;
        std::memmove(out + at + shift, out + at, end - at);
        std::memcpy(out + at + shift - r_len, r, r_len);
        end = at;
    }
    return written + count * r_len;
}

}  // namespace cp949
