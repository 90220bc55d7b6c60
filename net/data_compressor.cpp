#include "net/data_compressor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/file_io.h"
#include "net/request_errors.h"
#include "platform/foundation/byte_coding.h"

namespace {

constexpr std::size_t kFileChunk = 262144;

platform::NetErrorPtr codecError(std::string text, platform::NetErrorPtr underlying = nullptr) {
    return netRequestError(NetCompressionError, std::move(text), std::move(underlying));
}

void hand(platform::NetErrorPtr* out, platform::NetErrorPtr e) {
    if (out) *out = std::move(e);
}

// Reads a full chunk unless the file ends; -1 on a read failure.
ssize_t readChunk(int fd, std::uint8_t* buf, std::size_t len) {
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, buf + got, len - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closing reports a late write failure (a full disk shows up here on some filesystems).
    bool close() {
        int f = fd;
        fd = -1;
        return f < 0 || ::close(f) == 0;
    }
};

// The file-to-file loop shared by both directions. `process` turns one piece
// into output (nullopt on failure, error already set).
template <typename Codec, typename Process, typename Finish>
bool fileToFile(const char* verb, const std::string& src, const std::string& dst, Codec& codec, Process process,
                Finish finish, platform::NetErrorPtr* error) {
    Fd out;
    out.fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out.fd < 0) {
        hand(error,
             codecError(std::string(verb) + " of " + src + " failed because we were to create a file at " + dst));
        return false;
    }
    Fd in;
    in.fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        if (errno == ENOENT) {
            hand(error, codecError(std::string(verb) + " of " + src + " failed the file does not exist"));
        } else {
            hand(error, codecError(std::string(verb) + " of " + src +
                                       " failed because we were unable to read from the source data file",
                                   netPosixError(errno)));
        }
        codec.closeStream();
        return false;
    }
    std::vector<std::uint8_t> buf(kFileChunk);
    auto writeOut = [&](const std::optional<NetBytes>& piece) {
        if (piece && !piece->empty() && !netWriteAll(out.fd, piece->data(), piece->size())) {
            hand(error, codecError(std::string(verb) + " of " + src +
                                       " failed because we were unable to write to the destination data file at " + dst,
                                   netPosixError(errno)));
            return false;
        }
        return true;
    };
    while (codec.streamReady()) {
        ssize_t n = readChunk(in.fd, buf.data(), buf.size());
        if (n < 0) {
            hand(error, codecError(std::string(verb) + " of " + src +
                                       " failed because we were unable to read from the source data file",
                                   netPosixError(errno)));
            codec.closeStream();
            return false;
        }
        if (n == 0) break;
        platform::NetErrorPtr pieceError;
        auto piece = process(buf.data(), static_cast<std::size_t>(n), &pieceError);
        if (pieceError) {
            hand(error, pieceError);
            codec.closeStream();
            return false;
        }
        if (!writeOut(piece)) {
            codec.closeStream();
            return false;
        }
    }
    platform::NetErrorPtr finishError;
    auto rest = finish(&finishError);
    if (finishError) {
        hand(error, finishError);
        codec.closeStream();
        return false;
    }
    if (!writeOut(rest)) {
        codec.closeStream();
        return false;
    }
    if (!out.close()) {
        hand(error, codecError(std::string(verb) + " of " + src +
                                   " failed because we were unable to write to the destination data file at " + dst,
                               netPosixError(errno)));
        codec.closeStream();
        return false;
    }
    if (auto e = codec.closeStream()) {
        hand(error, e);
        return false;
    }
    return true;
}

}  // namespace

// ---- compressor ----

NetDataCompressor::NetDataCompressor() = default;

NetDataCompressor::~NetDataCompressor() { closeStream(); }

std::unique_ptr<NetDataCompressor> NetDataCompressor::compressor() {
    auto c = std::make_unique<NetDataCompressor>();
    c->setupStream();
    return c;
}

platform::NetErrorPtr NetDataCompressor::setupStream() {
    if (streamReady_) return nullptr;
    zStream_ = z_stream{};
    int status = deflateInit2(&zStream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return deflateErrorWithCode(status);
    streamReady_ = true;
    return nullptr;
}

platform::NetErrorPtr NetDataCompressor::closeStream() {
    if (!streamReady_) return nullptr;
    streamReady_ = false;
    int status = deflateEnd(&zStream_);
    // Ending a stream that still holds unfinished output is not a failure of ours.
    if (status != Z_OK && status != Z_DATA_ERROR) return deflateErrorWithCode(status);
    return nullptr;
}

std::optional<NetBytes> NetDataCompressor::compressBytes(const std::uint8_t* bytes, std::size_t length,
                                                         platform::NetErrorPtr* error, bool shouldFinish) {
    if (length == 0) return std::nullopt;
    if (!streamReady_) {
        hand(error, deflateErrorWithCode(Z_STREAM_ERROR));
        return std::nullopt;
    }
    NetBytes out(length / 2);
    const std::size_t grow = std::max<std::size_t>(length / 2, 1);
    zStream_.next_in = const_cast<Bytef*>(bytes);
    zStream_.avail_in = static_cast<uInt>(length);
    const uLong startTotal = zStream_.total_out;
    int status = Z_OK;
    while (true) {
        std::size_t written = zStream_.total_out - startTotal;
        if (written >= out.size()) out.resize(out.size() + grow);
        zStream_.next_out = out.data() + written;
        zStream_.avail_out = static_cast<uInt>(out.size() - written);
        status = deflate(&zStream_, shouldFinish ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) {
            hand(error, deflateErrorWithCode(status));
            return std::nullopt;
        }
        if (shouldFinish) continue;
        if (zStream_.avail_in == 0 && zStream_.avail_out > 0) break;
    }
    out.resize(zStream_.total_out - startTotal);
    return out;
}

std::optional<NetBytes> NetDataCompressor::compressData(const NetBytes& data, platform::NetErrorPtr* error) {
    auto c = compressor();
    if (!c->streamReady()) {
        hand(error, deflateErrorWithCode(Z_STREAM_ERROR));
        return std::nullopt;
    }
    auto out = c->compressBytes(data.data(), data.size(), error, true);
    if (auto e = c->closeStream()) {
        hand(error, e);
        return std::nullopt;
    }
    return out;
}

bool NetDataCompressor::compressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                             platform::NetErrorPtr* error) {
    auto c = compressor();
    bool finished = false;
    auto process = [&](const std::uint8_t* b, std::size_t n, platform::NetErrorPtr* e) {
        finished = n < kFileChunk;
        return c->compressBytes(b, n, e, finished);
    };
    // An empty source, or one whose last chunk was full, still needs the
    // stream's trailer so the destination holds one complete gzip stream.
    auto finish = [&](platform::NetErrorPtr* e) -> std::optional<NetBytes> {
        if (finished || !c->streamReady()) return std::nullopt;
        NetBytes out;
        std::uint8_t buf[4096];
        c->zStream_.next_in = nullptr;
        c->zStream_.avail_in = 0;
        while (true) {
            c->zStream_.next_out = buf;
            c->zStream_.avail_out = sizeof buf;
            int status = deflate(&c->zStream_, Z_FINISH);
            out.insert(out.end(), buf, buf + (sizeof buf - c->zStream_.avail_out));
            if (status == Z_STREAM_END) break;
            if (status != Z_OK && status != Z_BUF_ERROR) {
                hand(e, deflateErrorWithCode(status));
                return std::nullopt;
            }
        }
        return out;
    };
    return fileToFile("Compression", sourcePath, destinationPath, *c, process, finish, error);
}

platform::NetErrorPtr NetDataCompressor::deflateErrorWithCode(int code) {
    return codecError("Compression of data failed with code " + std::to_string(static_cast<short>(code)));
}

// ---- decompressor ----

NetDataDecompressor::NetDataDecompressor() = default;

NetDataDecompressor::~NetDataDecompressor() { closeStream(); }

std::unique_ptr<NetDataDecompressor> NetDataDecompressor::decompressor() {
    auto d = std::make_unique<NetDataDecompressor>();
    d->setupStream();
    return d;
}

platform::NetErrorPtr NetDataDecompressor::setupStream() {
    if (streamReady_) return nullptr;
    zStream_ = z_stream{};
    int status = inflateInit2(&zStream_, 47);
    if (status != Z_OK) return inflateErrorWithCode(status);
    streamReady_ = true;
    streamEnded_ = false;
    return nullptr;
}

platform::NetErrorPtr NetDataDecompressor::closeStream() {
    if (!streamReady_) return nullptr;
    streamReady_ = false;
    int status = inflateEnd(&zStream_);
    if (status != Z_OK) return inflateErrorWithCode(status);
    return nullptr;
}

std::optional<NetBytes> NetDataDecompressor::uncompressBytes(const std::uint8_t* bytes, std::size_t length,
                                                             platform::NetErrorPtr* error) {
    return uncompressBytes(bytes, length, error, length + length / 2, false);
}

// The output grows by at least half the piece and at least doubles, so a body
// that inflates far beyond its size is not copied over and over. A piece that
// is the whole body is inflated with the finish flush, so zlib writes straight
// into the output without keeping its own copy of the last 32 KB.
std::optional<NetBytes> NetDataDecompressor::uncompressBytes(const std::uint8_t* bytes, std::size_t length,
                                                             platform::NetErrorPtr* error, std::size_t firstSize,
                                                             bool whole) {
    if (length == 0) return std::nullopt;
    if (!streamReady_) {
        hand(error, inflateErrorWithCode(Z_STREAM_ERROR));
        return std::nullopt;
    }
    if (streamEnded_) return NetBytes{};  // bytes after the end of the stream are not part of the body
    const uLong startTotal = zStream_.total_out;
    // Under a bound the output never grows past one byte over it: that byte tells the body is too large.
    const std::size_t cap =
        maxOutput_ ? static_cast<std::size_t>(*maxOutput_ - std::min<unsigned long long>(*maxOutput_, startTotal)) + 1
                   : SIZE_MAX;
    NetBytes out(std::min(std::max<std::size_t>(firstSize, 1), cap));
    const std::size_t step = std::max<std::size_t>(length / 2, 1);
    zStream_.next_in = const_cast<Bytef*>(bytes);
    zStream_.avail_in = static_cast<uInt>(length);
    while (true) {
        std::size_t written = zStream_.total_out - startTotal;
        if (written >= out.size()) out.resize(std::min(out.size() + std::max(step, out.size()), cap));
        zStream_.next_out = out.data() + written;
        zStream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - written, UINT_MAX));
        int status = inflate(&zStream_, whole ? Z_FINISH : Z_NO_FLUSH);
        // A bound stops a small body that inflates to a huge one before it is held.
        if (maxOutput_ && zStream_.total_out > *maxOutput_) {
            hand(error, netResponseTooLargeError(*maxOutput_));
            return std::nullopt;
        }
        if (status == Z_STREAM_END) {
            streamEnded_ = true;
            break;
        }
        // Out of input (a body cut short, found by the caller) or, when
        // finishing, out of room: neither is a failure here.
        if (status != Z_OK && !(status == Z_BUF_ERROR && (zStream_.avail_in == 0 || zStream_.avail_out == 0))) {
            hand(error, inflateErrorWithCode(status));
            return std::nullopt;
        }
        if (zStream_.avail_in == 0 && zStream_.avail_out > 0) break;
    }
    out.resize(zStream_.total_out - startTotal);
    return out;
}

namespace {

// The trailer's claim is the sender's word, so it only sizes the first
// buffer up to this; a larger body grows from there as it inflates.
constexpr std::size_t kMaxSizeHint = 16u << 20;

// The size a whole gzip body will inflate to, from its trailer (the length
// modulo 2^32 of the last member), when that is believable: deflate cannot
// shrink data by more than about 1032 to 1, so a larger claim is ignored.
// 0 when there is no usable hint.
std::size_t gzipSizeHint(const NetBytes& data) {
    if (data.size() < 18 || data[0] != 0x1f || data[1] != 0x8b) return 0;
    const std::uint8_t* t = data.data() + data.size() - 4;
    const std::size_t size = platform::getLittleEndian32(t);
    return size <= data.size() * 1032 && size <= kMaxSizeHint ? size : 0;
}

}  // namespace

std::optional<NetBytes> NetDataDecompressor::uncompressData(const NetBytes& data, platform::NetErrorPtr* error,
                                                            std::optional<unsigned long long> maxOutput) {
    auto d = decompressor();
    d->setMaxOutput(maxOutput);
    if (!d->streamReady()) {
        hand(error, inflateErrorWithCode(Z_STREAM_ERROR));
        return std::nullopt;
    }
    platform::NetErrorPtr pieceError;
    // One more byte than the trailer says, so that the end of the stream is
    // read without growing the output.
    const std::size_t hint = gzipSizeHint(data);
    auto out = d->uncompressBytes(data.data(), data.size(), &pieceError,
                                  hint > 0 ? hint + 1 : data.size() + data.size() / 2, true);
    if (pieceError) {
        hand(error, pieceError);
        return std::nullopt;
    }
    if (out && !d->streamEnded()) {
        hand(error, inflateErrorWithCode(Z_BUF_ERROR));
        return std::nullopt;
    }
    if (auto e = d->closeStream()) {
        hand(error, e);
        return std::nullopt;
    }
    return out;
}

bool NetDataDecompressor::uncompressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                                 platform::NetErrorPtr* error,
                                                 std::optional<unsigned long long> maxOutput) {
    auto d = decompressor();
    d->setMaxOutput(maxOutput);
    bool sawInput = false;
    auto process = [&](const std::uint8_t* b, std::size_t n, platform::NetErrorPtr* e) {
        sawInput = true;
        return d->uncompressBytes(b, n, e);
    };
    auto finish = [&](platform::NetErrorPtr* e) -> std::optional<NetBytes> {
        if (sawInput && !d->streamEnded()) hand(e, inflateErrorWithCode(Z_BUF_ERROR));
        return std::nullopt;
    };
    return fileToFile("Decompression", sourcePath, destinationPath, *d, process, finish, error);
}

platform::NetErrorPtr NetDataDecompressor::inflateErrorWithCode(int code) {
    return codecError("Decompression of data failed with code " + std::to_string(static_cast<short>(code)));
}
