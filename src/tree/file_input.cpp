// SPDX-License-Identifier: MIT
#include "tree/file_input.h"

#include "driver/file_kind.h"
#include "tree/stop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cp949::tree {

std::ptrdiff_t read_input(void* self, unsigned char* buf, std::size_t n) noexcept
{
    fd_input& in = *static_cast<fd_input*>(self);
    // A requested stop is checked on every read, so the converter ends its input promptly.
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
    } else if (in.fd != platform::fs::no_handle) {
        k = platform::fs::read_some(in.fd, buf, n);
    }
    if (in.watch != nullptr && k > 0) {
        // A NUL byte in the chunk just read, or too many held diagnostic lines, cancels the
        // watched conversion.
        if (in.watch->too_many_lines.load() || std::memchr(buf, 0, static_cast<std::size_t>(k)) != nullptr) {
            in.watch->ended = true;
            errno = ECANCELED;
            return -1;
        }
        // Counted only for chunks that were delivered.
        in.watch->high += high_bytes(buf, static_cast<std::size_t>(k));
    }
    return k;
}

}  // namespace cp949::tree
