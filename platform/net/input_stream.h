#pragma once
// Sources of request bodies: bytes in memory or a file, read from the start.
// A read stream pulls from one on its transfer thread (a small one at once, on
// the thread that opens the stream); a source is used by one stream at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/net_error.h"

namespace platform {

class InputStream {
public:
    virtual ~InputStream() = default;
    // Prepares (or re-prepares) reading from the first byte.
    virtual bool open() = 0;
    virtual void close() = 0;
    // Bytes read, 0 at the end, -1 on failure (see error()).
    virtual long read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    virtual std::optional<std::uint64_t> length() const = 0;
    virtual NetErrorPtr error() const = 0;

    static std::shared_ptr<InputStream> withData(std::shared_ptr<const std::vector<std::uint8_t>> data);
    static std::shared_ptr<InputStream> withFile(std::string path);
};

}  // namespace platform
