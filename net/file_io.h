#pragma once
// Small file helpers shared by the request body, the download file and the
// compressor's file-to-file paths.
#include <cstddef>
#include <cstdint>

#include "platform/net/net_error.h"

// Writes all `n` bytes, continuing after interrupted and short writes; false
// (with errno set by the failing write) when the file takes no more.
bool netWriteAll(int fd, const std::uint8_t* p, std::size_t n);

// An error of the POSIX domain for `err`, with the system's text for it.
platform::NetErrorPtr netPosixError(int err);
