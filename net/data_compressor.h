#pragma once
// Gzip compression of request bodies and gzip/zlib decompression of response
// bodies, in memory piece by piece or from one file into another.
//
// Each object owns one zlib stream, so a body can be fed in pieces; an object
// serves one caller at a time. Failures are errors of the request layer's
// domain with code 11.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/net/net_error.h"

using NetBytes = std::vector<std::uint8_t>;

class NetDataCompressor {
public:
    NetDataCompressor();
    ~NetDataCompressor();
    NetDataCompressor(const NetDataCompressor&) = delete;
    NetDataCompressor& operator=(const NetDataCompressor&) = delete;

    // A new compressor, already set up (not ready when the set-up failed).
    static std::unique_ptr<NetDataCompressor> compressor();

    platform::NetErrorPtr setupStream();
    platform::NetErrorPtr closeStream();
    bool streamReady() const { return streamReady_; }

    // Compresses one piece. An empty piece gives nothing and no error. Without
    // shouldFinish, output may stay inside the stream until a later piece.
    std::optional<NetBytes> compressBytes(const std::uint8_t* bytes, std::size_t length, platform::NetErrorPtr* error,
                                          bool shouldFinish);

    static std::optional<NetBytes> compressData(const NetBytes& data, platform::NetErrorPtr* error);
    // Writes one complete gzip stream of the source file into a new file.
    static bool compressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                     platform::NetErrorPtr* error);
    static platform::NetErrorPtr deflateErrorWithCode(int code);

private:
    z_stream zStream_{};
    bool streamReady_ = false;
};

class NetDataDecompressor {
public:
    NetDataDecompressor();
    ~NetDataDecompressor();
    NetDataDecompressor(const NetDataDecompressor&) = delete;
    NetDataDecompressor& operator=(const NetDataDecompressor&) = delete;

    static std::unique_ptr<NetDataDecompressor> decompressor();

    platform::NetErrorPtr setupStream();
    platform::NetErrorPtr closeStream();
    bool streamReady() const { return streamReady_; }
    // True once the compressed stream's end has been read. A body that ends
    // before this is truncated, and callers must treat it as a failure.
    bool streamEnded() const { return streamEnded_; }

    // The most bytes this stream may give in all (none: no bound). Past it a
    // piece fails with the request layer's "too large" error (code 12).
    void setMaxOutput(std::optional<unsigned long long> limit) { maxOutput_ = limit; }

    // Decompresses one piece (gzip or zlib, detected from the header). Feeding a
    // body chunk by chunk gives its bytes chunk by chunk in order.
    std::optional<NetBytes> uncompressBytes(const std::uint8_t* bytes, std::size_t length,
                                            platform::NetErrorPtr* error);

    // The whole body at once; a truncated body is an error, not partial success.
    static std::optional<NetBytes> uncompressData(const NetBytes& data, platform::NetErrorPtr* error,
                                                  std::optional<unsigned long long> maxOutput = std::nullopt);
    static bool uncompressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                       platform::NetErrorPtr* error,
                                       std::optional<unsigned long long> maxOutput = std::nullopt);
    static platform::NetErrorPtr inflateErrorWithCode(int code);

private:
    // The same, with the output first sized to `firstSize` bytes; `whole`
    // when the piece is the entire body.
    std::optional<NetBytes> uncompressBytes(const std::uint8_t* bytes, std::size_t length, platform::NetErrorPtr* error,
                                            std::size_t firstSize, bool whole);

    z_stream zStream_{};
    bool streamReady_ = false;
    bool streamEnded_ = false;
    std::optional<unsigned long long> maxOutput_;
};
