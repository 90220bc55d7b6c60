#pragma once
// Error domain and codes of the request layer.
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
};

inline platform::NetErrorPtr netRequestError(long code, std::string description,
                                             platform::NetErrorPtr underlying = nullptr) {
    return platform::NetError::make(NetHTTPRequestErrorDomain, code, std::move(description), std::move(underlying));
}
