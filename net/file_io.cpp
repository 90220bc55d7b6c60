/*
 * Wraps POSIX write() in a loop for whole buffers and turns errno values into error objects.
 */
#include "net/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool netWriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        // Nothing was written, so the same bytes are tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

platform::NetErrorPtr netPosixError(int err) {
    return platform::NetError::make(platform::kPosixErrorDomain, err, std::strerror(err));
}
