// SPDX-License-Identifier: MIT
#include "platform/posix_io.h"

#include <cerrno>

#include <unistd.h>

namespace cp949::platform {

// Closes the owned descriptor on destruction when it is non-negative, and writes a whole buffer by
// looping over partial writes.
fd_owner::~fd_owner()
{
    if (fd >= 0)
        ::close(fd);
}

bool write_all(int fd, const void* buf, std::size_t n) noexcept
{
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            // A write interrupted by a signal is retried; any other failure returns false,
            // possibly after part of the buffer was written.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace cp949::platform
