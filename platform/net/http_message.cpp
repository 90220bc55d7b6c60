/*
 * Builds and reads the two halves of an HTTP exchange. A request is made only once its method,
 * version and URL have passed their checks, and later header changes go through the same character
 * rules, so what it stores can be written out as it stands. A reply is filled in step by step: the
 * status line comes first, because it wipes what was gathered before, then the header lines. Reply
 * names are brought to one spelling on entry and again on lookup, while request names keep the
 * caller's spelling and are compared without regard to case.
 */
#include "platform/net/http_message.h"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>

namespace platform {

namespace {
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, since std::equal takes b's length on trust. The casts matter
    // because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isTokenChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string trimmed(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}
}  // namespace

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        // Letters after the first or after a hyphen are lowered too, so "WWW-Authenticate" becomes
        // "Www-Authenticate". Comparisons with a canonical name must use that form.
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
        upper = (c == '-');
    }
    return out;
}

bool isValidHeaderName(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool isValidHeaderValue(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<HTTPURLParts> parseHTTPURL(std::string_view url) {
    // Checked before the text goes to curl as a C string, which would end at an embedded NUL.
    if (url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string_view::npos) return std::nullopt;
    CURLU* u = curl_url();
    std::string text(url);
    std::optional<HTTPURLParts> out;
    // With no flags set, curl does not guess a missing scheme, so "example.com/a" is refused.
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
            std::string s = scheme;
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
            if (s == "http" || s == "https") {
                HTTPURLParts parts{s, host, 0};
                if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) parts.port = std::atoi(port);
                out = parts;
            }
        }
        // Curl allocates these strings and the caller frees them. They start as null because a
        // failed step leaves the later ones unset, and curl_free accepts null.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

std::shared_ptr<HTTPRequestMessage> HTTPRequestMessage::create(std::string_view method, std::string_view url,
                                                               std::string_view version) {
    if (!isValidHeaderName(method)) return nullptr;
    if (version != kHTTPVersion1_0 && version != kHTTPVersion1_1) return nullptr;
    auto parts = parseHTTPURL(url);
    if (!parts) return nullptr;
    auto m = std::make_shared<HTTPRequestMessage>();
    m->method_ = std::string(method);
    m->url_ = std::string(url);
    m->urlParts_ = std::move(*parts);
    m->version_ = std::string(version);
    return m;
}

std::optional<std::string> HTTPRequestMessage::header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (equalsIgnoreCase(k, name)) return v;
    return std::nullopt;
}

bool HTTPRequestMessage::setHeader(std::string_view name, std::string_view value) {
    // Both checks come before any change, so a refusal leaves the list untouched.
    if (!isValidHeaderName(name) || !isValidHeaderValue(value)) return false;
    for (auto& [k, v] : headers_) {
        if (equalsIgnoreCase(k, name)) {
            // Replacing in place keeps the header's position but takes the new spelling of its
            // name. As this is the one place that adds entries, a name occurs at most once.
            k = std::string(name);
            v = std::string(value);
            return true;
        }
    }
    headers_.emplace_back(std::string(name), std::string(value));
    return true;
}

void HTTPRequestMessage::removeHeader(std::string_view name) {
    std::erase_if(headers_, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

HTTPHeaderFields HTTPResponseMessage::allHeaderFields() const {
    HTTPHeaderFields out;
    for (const auto& field : fields_) {
        // Plain equality is enough, as addHeader stored the names in canonical form. Entries keep
        // the order of first arrival.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& h) { return h.first == field.first; });
        if (it == out.end())
            out.push_back(field);
        else
            it->second += ", " + field.second;
    }
    return out;
}

std::optional<std::string> HTTPResponseMessage::header(std::string_view name) const {
    std::string canonical = canonicalHeaderName(name);
    std::optional<std::string> out;
    for (const auto& [k, v] : fields_) {
        if (k != canonical) continue;
        // Tests whether a value was found, not whether it is empty, so an empty first value still
        // counts as present.
        if (out)
            *out += ", " + v;
        else
            out = v;
    }
    return out;
}

void HTTPResponseMessage::setStatusLine(std::string_view line) {
    statusLine_ = trimmed(line);
    // A new status line starts a new head, so headers of an earlier one never mix with it.
    fields_.clear();
    headerComplete_ = false;
    statusCode_ = 0;
    auto sp = statusLine_.find(' ');
    version_ = statusLine_.substr(0, sp);
    // For "HTTP/1.1 404 Not Found" the space is at 8 and atoi reads from 9, stopping after 404.
    // Without a space the whole line becomes the version and the code stays 0.
    if (sp != std::string::npos) statusCode_ = std::atoi(statusLine_.c_str() + sp + 1);
}

void HTTPResponseMessage::addHeaderLine(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    addHeader(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

void HTTPResponseMessage::addHeader(std::string_view name, std::string_view value) {
    fields_.emplace_back(canonicalHeaderName(name), std::string(value));
}

}  // namespace platform

namespace platform {

bool HTTPRequestMessage::setConnectionCredentials(bool proxy, ConnectionCredentials credentials) {
    // The read stream passes these to curl as C strings, where a NUL would cut them short. All
    // three are checked before the stored set is replaced.
    for (const std::string* f : {&credentials.username, &credentials.password, &credentials.domain})
        if (f->find('\0') != std::string::npos) return false;
    (proxy ? proxyConnectionCredentials_ : connectionCredentials_) = std::move(credentials);
    return true;
}

}  // namespace platform
