#pragma once
// HTTP request and response messages of the stream layer.
//
// A request message holds a method, an absolute http(s) URL, a protocol
// version and headers. Header names and values are refused when they hold
// CR, LF or NUL (or a name holds a colon or white space), so outside text
// can never add a header or split the request.
//
// A response message is filled by a read stream as the reply's head arrives:
// status line, version, status code and headers, with names in canonical
// form ("content-length" -> "Content-Length").
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

inline constexpr std::string_view kHTTPVersion1_0 = "HTTP/1.0";
inline constexpr std::string_view kHTTPVersion1_1 = "HTTP/1.1";

using HTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

// "content-type" -> "Content-Type".
std::string canonicalHeaderName(std::string_view name);
bool isValidHeaderName(std::string_view name);
bool isValidHeaderValue(std::string_view value);

struct HTTPURLParts {
    std::string scheme;  // lower case
    std::string host;
    int port = 0;  // 0 when the URL names none
};
// The scheme, host and port of an absolute http or https URL.
std::optional<HTTPURLParts> parseHTTPURL(std::string_view url);

class HTTPRequestMessage {
public:
    // Nothing when the method is not an HTTP token, the URL is not an absolute
    // http(s) URL with a host, or the version is not 1.0 or 1.1.
    static std::shared_ptr<HTTPRequestMessage> create(std::string_view method, std::string_view url,
                                                      std::string_view version = kHTTPVersion1_1);

    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    // The URL's scheme, host and port, read once when the message was made.
    const HTTPURLParts& urlParts() const { return urlParts_; }
    const std::string& version() const { return version_; }
    const HTTPHeaderFields& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const;

    // Sets one header, replacing one of the same name (any case). Refused
    // (false, nothing changes) for an unsafe name or value.
    bool setHeader(std::string_view name, std::string_view value);
    void removeHeader(std::string_view name);

    // Credentials that the connection itself answers a challenge with, over
    // several messages on one connection (NTLM), for the server or for the
    // proxy. They are no header of this message. Refused (false) when a
    // field holds a NUL.
    struct ConnectionCredentials {
        std::string scheme;  // "NTLM"
        std::string username, password, domain;
    };
    bool setConnectionCredentials(bool proxy, ConnectionCredentials credentials);
    const std::optional<ConnectionCredentials>& connectionCredentials(bool proxy) const {
        return proxy ? proxyConnectionCredentials_ : connectionCredentials_;
    }

private:
    std::string method_;
    std::string url_;
    HTTPURLParts urlParts_;
    std::string version_;
    HTTPHeaderFields headers_;
    std::optional<ConnectionCredentials> connectionCredentials_, proxyConnectionCredentials_;
};

class HTTPResponseMessage {
public:
    bool isHeaderComplete() const { return headerComplete_; }
    int statusCode() const { return statusCode_; }
    // The whole status line, e.g. "HTTP/1.1 404 Not Found".
    const std::string& statusLine() const { return statusLine_; }
    const std::string& version() const { return version_; }
    // Every header line in arrival order (Set-Cookie may appear several times).
    const HTTPHeaderFields& headerFields() const { return fields_; }
    // One entry per name; repeated headers joined with ", ".
    HTTPHeaderFields allHeaderFields() const;
    std::optional<std::string> header(std::string_view name) const;

    // Building (stream layer and scripted streams).
    void setStatusLine(std::string_view line);
    void addHeaderLine(std::string_view line);  // "Name: value"
    void addHeader(std::string_view name, std::string_view value);
    void setHeaderComplete(bool complete) { headerComplete_ = complete; }

private:
    bool headerComplete_ = false;
    int statusCode_ = 0;
    std::string statusLine_;
    std::string version_;
    HTTPHeaderFields fields_;
};

}  // namespace platform
