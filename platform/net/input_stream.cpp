/*
 * Supplies request body bytes from a shared block of memory or from a file, behind one pull
 * interface. The two factories at the end pick the source and do not open it. Calling open() again
 * rewinds either source to its first byte, while length() can be asked before open().
 */
#include "platform/net/input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

class DataInputStream final : public InputStream {
public:
    explicit DataInputStream(std::shared_ptr<const std::vector<std::uint8_t>> data) : data_(std::move(data)) {}
    bool open() override {
        offset_ = 0;
        return true;
    }
    void close() override {}
    long read(std::uint8_t* buffer, std::size_t maxLength) override {
        // offset_ never passes the size, so the subtraction cannot wrap. With 10 bytes, offset_ 8
        // and maxLength 4, this gives 2, and the next call gives 0, the end.
        std::size_t n = std::min(maxLength, data_->size() - offset_);
        std::memcpy(buffer, data_->data() + offset_, n);
        offset_ += n;
        return static_cast<long>(n);
    }
    std::optional<std::uint64_t> length() const override { return data_->size(); }
    NetErrorPtr error() const override { return nullptr; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    std::size_t offset_ = 0;
};

class FileInputStream final : public InputStream {
public:
    explicit FileInputStream(std::string path) : path_(std::move(path)) {}
    ~FileInputStream() override { close(); }
    bool open() override {
        // Drops a descriptor left from an earlier open(), which would otherwise leak.
        close();
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) error_ = NetError::make(kPosixErrorDomain, errno, std::strerror(errno));
        return fd_ >= 0;
    }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Makes a repeated close, such as the destructor's, harmless: the old number may by then
        // belong to another file.
        fd_ = -1;
    }
    long read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (fd_ < 0) return -1;
        while (true) {
            ssize_t n = ::read(fd_, buffer, maxLength);
            // A signal arrived before any byte was read, so the read is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = NetError::make(kPosixErrorDomain, errno, std::strerror(errno));
            return static_cast<long>(n);
        }
    }
    std::optional<std::uint64_t> length() const override {
        struct stat st {};
        // Asks by path, so no descriptor is needed; a failure means unknown length and leaves
        // error_ untouched.
        if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    NetErrorPtr error() const override { return error_; }

private:
    std::string path_;
    int fd_ = -1;
    NetErrorPtr error_;
};

}  // namespace

std::shared_ptr<InputStream> InputStream::withData(std::shared_ptr<const std::vector<std::uint8_t>> data) {
    // The stream dereferences its data unchecked, so null becomes an empty body.
    if (!data) data = std::make_shared<const std::vector<std::uint8_t>>();
    return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<InputStream> InputStream::withFile(std::string path) {
    return std::make_shared<FileInputStream>(std::move(path));
}

}  // namespace platform
