#pragma once
// One failure of the networking layers: a domain, a code, a readable text and,
// when one failure was caused by another, the cause. Errors are immutable once
// made and shared freely between threads.
#include <memory>
#include <string>

namespace platform {

struct NetError {
    std::string domain;
    long code = 0;
    std::string description;
    std::string failureReason;
    std::shared_ptr<const NetError> underlying;

    static std::shared_ptr<const NetError> make(std::string domain, long code, std::string description,
                                                std::shared_ptr<const NetError> underlying = nullptr) {
        auto e = std::make_shared<NetError>();
        e->domain = std::move(domain);
        e->code = code;
        e->description = std::move(description);
        e->underlying = std::move(underlying);
        return e;
    }
};

using NetErrorPtr = std::shared_ptr<const NetError>;

// Domains of the stream layer's own errors. The request layer looks at a few
// codes of these to decide on a retry or on the certificate wording.
inline constexpr const char* kPosixErrorDomain = "POSIXErrorDomain";
inline constexpr const char* kStreamErrorDomain = "NetworkStreamErrorDomain";
inline constexpr const char* kTLSErrorDomain = "TLSStatusErrorDomain";

inline constexpr long kPosixNotConnected = 57;
inline constexpr long kPosixBrokenPipe = 32;
inline constexpr long kStreamConnectionLost = -1005;
inline constexpr long kStreamCannotConnect = -1004;
inline constexpr long kStreamCannotFindHost = -1003;
inline constexpr long kStreamUnsupportedURL = -1002;
inline constexpr long kStreamTimedOut = -1001;
inline constexpr long kTLSFirst = -9818;
inline constexpr long kTLSLast = -9800;
inline constexpr long kTLSProtocolFailure = -9800;
inline constexpr long kTLSUntrustedCertificate = -9813;
inline constexpr long kTLSHostNameMismatch = -9807;

}  // namespace platform
