// Downloading a reply into a file: the temporary file(s), resuming from a
// partly downloaded file, and putting the finished file in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/file_io.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"

using platform::MutexLock;

using platform::MutexLock;
using platform::NetErrorPtr;

namespace {

NetErrorPtr moveError(const std::string& from, const std::string& to, int err) {
    return netRequestError(NetFileManagementError, "Failed to move file from '" + from + "' to '" + to + "'",
                           netPosixError(err));
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file next to `destination`, so that the final rename replaces the
// destination in one step: whoever looks sees the old file or the new one.
std::optional<std::string> stagingFileFor(const std::string& destination, int* err) {
    std::error_code ec;
    auto path = platform::createTemporaryFile(folderOf(destination), ".download", &ec);
    if (!path) *err = ec.value() ? ec.value() : EIO;
    return path;
}

bool copyInto(const std::string& from, const std::string& to, int* err) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *err = errno;
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        *err = errno;
        ::close(in);
        return false;
    }
    std::vector<std::uint8_t> buf(262144);
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            ok = false;
        } else if (n == 0) {
            break;
        } else if (!netWriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
            *err = errno;
            ok = false;
        }
    }
    if (ok && ::fsync(out) != 0) {
        *err = errno;
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        *err = errno;
        ok = false;
    }
    ::close(in);
    return ok;
}

// Moves `from` onto `to`, replacing what is there only once the new file is
// complete. Across file systems the file is copied next to `to` first.
NetErrorPtr replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return nullptr;
    int err = errno;
    if (err != EXDEV) return moveError(from, to, err);
    auto staging = stagingFileFor(to, &err);
    if (!staging) return moveError(from, to, err);
    if (!copyInto(from, *staging, &err) || ::rename(staging->c_str(), to.c_str()) != 0) {
        if (err == 0) err = errno;
        ::unlink(staging->c_str());
        return moveError(from, to, err);
    }
    ::unlink(from.c_str());
    return nullptr;
}

}  // namespace

void NetHTTPRequest::updatePartialDownloadSize() {
    if (!options_.allowResumeForFileDownloads || options_.downloadDestinationPath.empty() ||
        options_.temporaryFileDownloadPath.empty())
        return;
    struct stat st {};
    if (::stat(options_.temporaryFileDownloadPath.c_str(), &st) == 0) {
        partialDownloadSize_ = static_cast<unsigned long long>(st.st_size);
    } else if (errno == ENOENT) {
        // Nothing to continue from: asking for a tail would leave a file without its head.
        partialDownloadSize_ = 0;
    } else {
        fail(netRequestError(NetFileManagementError,
                             "Failed to get attributes for file at path '" + options_.temporaryFileDownloadPath + "'",
                             netPosixError(errno)));
    }
}

// Asks for the rest of a partly downloaded file: in the request's headers
// before a send, or on the message itself before a retry. The size is read
// again each time, since an attempt that failed may have added to the file.
bool NetHTTPRequest::refreshRangeHeader(bool onMessage) {
    if (!options_.allowResumeForFileDownloads || options_.downloadDestinationPath.empty() ||
        options_.temporaryFileDownloadPath.empty())
        return true;
    updatePartialDownloadSize();
    if (error()) return false;
    unsigned long long partial = partialDownloadSize_;
    if (onMessage) {
        if (!request_) return true;
        if (partial != 0)
            request_->setHeader("Range", "bytes=" + std::to_string(partial) + "-");
        else
            request_->removeHeader("Range");
    } else if (partial != 0) {
        setHeader(options_.requestHeaders, "Range", "bytes=" + std::to_string(partial) + "-");
    } else {
        std::erase_if(options_.requestHeaders, [](const auto& h) { return h.first == "Range"; });
    }
    return true;
}

bool NetHTTPRequest::openDownloadFile(std::string& path, int& fd, bool resume) {
    if (path.empty()) {
        std::error_code ec;
        auto made = platform::createTemporaryFile(platform::temporaryDirectory(), "netdownload", &ec);
        if (!made) {
            fail(netRequestError(NetFileManagementError, "Failed to create a temporary file for the download",
                                 netPosixError(ec.value() ? ec.value() : EIO)));
            return false;
        }
        path = *made;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) {
        fail(netRequestError(NetFileManagementError, "Failed to write file at path '" + path + "'",
                             netPosixError(errno)));
        return false;
    }
    downloadFileInUse_ = true;
    return true;
}

bool NetHTTPRequest::openDownloadFiles(bool inflating) {
    bool resume = false;
    if (!options_.temporaryFileDownloadPath.empty() && options_.allowResumeForFileDownloads && request_ &&
        request_->header("Range")) {
        // Only a partial reply that starts where the file ends continues it; any
        // other reply (a 416, or a range from elsewhere) would splice in foreign bytes.
        bool partialReply = false;
        {
            MutexLock r(resultMutex_);
            const std::string expected = "bytes " + std::to_string(partialDownloadSize_) + "-";
            partialReply =
                results_.responseStatusCode == 206 && results_.responseHeaders &&
                std::any_of(results_.responseHeaders->begin(), results_.responseHeaders->end(), [&](const auto& h) {
                    return h.first == "Content-Range" && h.second.rfind(expected, 0) == 0;
                });
        }
        if (partialReply)
            resume = true;
        else
            partialDownloadSize_ = 0;  // the server sent the whole file: start it anew
    }
    if (!openDownloadFile(options_.temporaryFileDownloadPath, fileDownloadOutputFd_, resume)) return false;
    if (inflating &&
        !openDownloadFile(options_.temporaryUncompressedDataDownloadPath, inflatedFileDownloadOutputFd_, resume))
        return false;
    return true;
}

bool NetHTTPRequest::writeDownloadChunk(const NetBytes& raw, const NetBytes* inflated) {
    if (fileDownloadOutputFd_ < 0 && !openDownloadFiles(inflated != nullptr)) return false;
    if (!netWriteAll(fileDownloadOutputFd_, raw.data(), raw.size())) {
        fail(netRequestError(NetFileManagementError,
                             "Failed to write file at path '" + options_.temporaryFileDownloadPath + "'",
                             netPosixError(errno)));
        return false;
    }
    if (inflated && inflatedFileDownloadOutputFd_ >= 0 &&
        !netWriteAll(inflatedFileDownloadOutputFd_, inflated->data(), inflated->size())) {
        fail(netRequestError(NetFileManagementError,
                             "Failed to write file at path '" + options_.temporaryUncompressedDataDownloadPath + "'",
                             netPosixError(errno)));
        return false;
    }
    return true;
}

void NetHTTPRequest::closeDownloadFiles() {
    if (fileDownloadOutputFd_ >= 0) ::close(fileDownloadOutputFd_);
    if (inflatedFileDownloadOutputFd_ >= 0) ::close(inflatedFileDownloadOutputFd_);
    fileDownloadOutputFd_ = -1;
    inflatedFileDownloadOutputFd_ = -1;
}

// After a failure: the partial file stays only when the download may resume from it.
void NetHTTPRequest::discardDownloadFiles() {
    closeDownloadFiles();
    if (!downloadFileInUse_) return;
    downloadFileInUse_ = false;
    if (!options_.allowResumeForFileDownloads) removeTemporary(options_.temporaryFileDownloadPath);
    removeTemporary(options_.temporaryUncompressedDataDownloadPath);
}

// The whole reply has arrived: put it at the destination. Whatever was there
// is replaced only by a complete file; on any failure it stays as it was.
NetErrorPtr NetHTTPRequest::placeDownloadedFile() {
    closeDownloadFiles();
    downloadFileInUse_ = false;
    const std::string& dest = options_.downloadDestinationPath;
    if (isResponseCompressed() && options_.shouldWaitToInflateCompressedResponses) {
        int err = 0;
        auto staging = stagingFileFor(dest, &err);
        if (!staging) return moveError(options_.temporaryFileDownloadPath, dest, err);
        NetErrorPtr failure;
        if (!NetDataDecompressor::uncompressDataFromFile(options_.temporaryFileDownloadPath, *staging, &failure,
                                                         maxResponseBodySize())) {
            ::unlink(staging->c_str());
        } else if (::rename(staging->c_str(), dest.c_str()) != 0) {
            failure = moveError(*staging, dest, errno);
            ::unlink(staging->c_str());
        }
        removeTemporary(options_.temporaryFileDownloadPath);
        return failure;
    }
    if (isResponseCompressed() && !options_.temporaryUncompressedDataDownloadPath.empty()) {
        NetErrorPtr failure = replaceFile(options_.temporaryUncompressedDataDownloadPath, dest);
        if (failure) ::unlink(options_.temporaryUncompressedDataDownloadPath.c_str());
        options_.temporaryUncompressedDataDownloadPath.clear();
        removeTemporary(options_.temporaryFileDownloadPath);
        return failure;
    }
    NetErrorPtr failure = replaceFile(options_.temporaryFileDownloadPath, dest);
    if (!failure)
        options_.temporaryFileDownloadPath.clear();
    else if (!options_.allowResumeForFileDownloads)
        removeTemporary(options_.temporaryFileDownloadPath);
    return failure;
}
