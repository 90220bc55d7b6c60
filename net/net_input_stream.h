/*
 * Wraps another input stream behind the same interface: open, close, length and error go straight
 * to the wrapped stream, while read is defined out of line, with the request within reach through
 * a weak pointer.
 */
#pragma once
// The body stream of a request: reads its file or bytes for the stream layer
// and meters every read for bandwidth throttling.
#include <memory>
#include <string>

#include "platform/net/input_stream.h"

class NetHTTPRequest;

class NetInputStream final : public platform::InputStream {
public:
    static std::shared_ptr<NetInputStream> inputStreamWithFileAtPath(const std::string& path,
                                                                     std::weak_ptr<NetHTTPRequest> request);
    static std::shared_ptr<NetInputStream> inputStreamWithData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                               std::weak_ptr<NetHTTPRequest> request);

    // `stream` must not be null: the forwarding methods dereference it without a check.
    NetInputStream(std::shared_ptr<platform::InputStream> stream, std::weak_ptr<NetHTTPRequest> request)
        : stream_(std::move(stream)), request_(std::move(request)) {}

    bool open() override { return stream_->open(); }
    void close() override { stream_->close(); }
    long read(std::uint8_t* buffer, std::size_t maxLength) override;
    std::optional<std::uint64_t> length() const override { return stream_->length(); }
    platform::NetErrorPtr error() const override { return stream_->error(); }

private:
    std::shared_ptr<platform::InputStream> stream_;
    // Weak, so a request that owns this stream forms no cycle with it; lock() gives null once the
    // request is gone.
    std::weak_ptr<NetHTTPRequest> request_;
};
