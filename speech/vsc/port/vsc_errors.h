// Error codes of the speech client library. Every call returns one of these
// (or passes a server code 11000..11999 or 12000 + HTTP status through).
#pragma once

enum VSPErrorCode {
    VSP_SUCCESS = 0,
    VSP_ERR_THREAD = -1,
    VSP_ERR_SPEECH_FULL = 10101,
    VSP_ERR_NOT_SESSION_MODE = 10103,
    VSP_ERR_INVALID_PARA = 10106,
    VSP_ERR_INVALID_PARA_VALUE = 10107,
    VSP_ERR_INVALID_HANDLE = 10108,
    VSP_ERR_INVALID_DATA = 10109,
    VSP_ERR_REFUSED = 10110,
    VSP_ERR_NOT_INIT = 10111,
    VSP_ERR_NULL_HANDLE = 10112,
    VSP_ERR_LIST_FULL = 10113,
    VSP_ERR_TIME_OUT = 10114,
    VSP_ERR_OPEN_FILE = 10115,
    VSP_ERR_NOT_FOUND = 10116,
    VSP_ERR_NO_ENOUGH_BUFFER = 10117,
    VSP_ERR_NO_DATA = 10118,
    VSP_ERR_NO_RESULT = 10120,
    VSP_ERR_REPEATED_KEY = 10121,
    VSP_ERR_CREATE_INSTANCE = 10129,
    VSP_ERR_NET_SOCKET = 10201,
    VSP_ERR_NET_CONNECT = 10202,
    VSP_ERR_NET_SEND = 10204,
    VSP_ERR_NET_RECV = 10205,
    VSP_ERR_NET_CLOSED = 10212,
    VSP_ERR_NET_DNS = 10214,
    VSP_ERR_HTTP_BASE = 12000,
};

// Socket error numbers as the library reports them. They follow the BSD
// numbering the rest of the library was written against; Linux errno values
// are translated by vsp_map_errno().
enum VspSockErr {
    VSP_SOCK_EAGAIN = 35,
    VSP_SOCK_EINPROGRESS = 36,
    VSP_SOCK_EALREADY = 37,
    VSP_SOCK_ENOTSOCK = 38,
    VSP_SOCK_ENETRESET = 52,
    VSP_SOCK_ECONNRESET = 54,
    VSP_SOCK_ENOBUFS = 55,
    VSP_SOCK_ENOTCONN = 57,
    VSP_SOCK_ESHUTDOWN = 58,
    VSP_SOCK_ETIMEDOUT = 60,
    VSP_SOCK_ECONNREFUSED = 61,
    VSP_SOCK_EHOSTUNREACH = 65,
};
