#pragma once
// Error domain and codes of the request layer.
#include <string>

#include "platform/net/net_error.h"

inline constexpr const char* NetHTTPRequestErrorDomain = "NetHTTPRequestErrorDomain";

enum NetErrorCode : long {
    NetConnectionFailureErrorType = 1,
    NetRequestTimedOutErrorType = 2,
    NetAuthenticationErrorType = 3,
    NetRequestCancelledErrorType = 4,
    NetUnableToCreateRequestErrorType = 5,
    NetInternalErrorWhileBuildingRequestType = 6,
    NetInternalErrorWhileApplyingCredentialsType = 7,
    NetFileManagementError = 8,
    NetTooMuchRedirectionErrorType = 9,
    NetUnhandledExceptionError = 10,
    NetCompressionError = 11,
    // The response body, as received or as inflated, is larger than the request allows.
    NetResponseTooLargeErrorType = 12,
};

// The error of a body over the limit (bytes).
inline platform::NetErrorPtr netResponseTooLargeError(unsigned long long limit);

inline platform::NetErrorPtr netRequestError(long code, std::string description,
                                             platform::NetErrorPtr underlying = nullptr) {
    return platform::NetError::make(NetHTTPRequestErrorDomain, code, std::move(description), std::move(underlying));
}

inline platform::NetErrorPtr netResponseTooLargeError(unsigned long long limit) {
    return netRequestError(NetResponseTooLargeErrorType,
                           "The response body is larger than the limit of " + std::to_string(limit) + " bytes");
}
