#pragma once

// An address (URI reference): parsed from text, resolved against a base, and
// taken apart into its components. Immutable value type.
//
// Parsing is strict: a text with a character that may not stand in an address
// (space, control, non-ASCII, " < > \ ^ ` { | }, a second "#"), a "%" not
// followed by two hexadecimal digits, a malformed scheme, host or port yields
// nothing. Component texts are as written (still percent-escaped) except where
// a reader says it decodes.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    // An absolute address or a relative reference.
    static std::optional<URL> parse(std::string_view text);
    // `text` resolved against `base` (which must be absolute), as a browser
    // follows a link: "../x" against "http://a/b/c" is "http://a/x".
    static std::optional<URL> parse(std::string_view text, const URL& base);
    // "file://" address of an absolute local path, escaped as needed.
    static URL fileURL(std::string_view path);

    // This reference resolved against `base`; nothing when `base` is relative.
    std::optional<URL> resolvedAgainst(const URL& base) const;

    bool isAbsolute() const { return hasScheme_; }
    bool isFileURL() const;

    const std::string& scheme() const { return scheme_; }  // as written
    bool hasAuthority() const { return hasAuthority_; }
    // Host as written; an IPv6 literal without its brackets.
    std::string host() const;
    std::optional<int> port() const { return port_; }  // absent unless written
    // User and password, percent-decoded; absent unless written.
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;

    const std::string& encodedPath() const { return path_; }
    // The path percent-decoded (broken UTF-8 reads as U+FFFD).
    std::string path() const;
    // The last non-empty path segment, decoded; "" for "/" or an empty path.
    std::string lastPathComponent() const;
    // The text after the last "." of the last path component; "" without one.
    std::string pathExtension() const;
    // Without the "?" / "#"; absent when the address has none (an address
    // ending in "?" has an empty query).
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The whole address as text (for a parsed address, the text it was parsed
    // from).
    std::string absoluteString() const;
    // What an HTTP request line names: the path ("/" when empty) and the query.
    std::string requestTarget() const;

    bool operator==(const URL& other) const { return absoluteString() == other.absoluteString(); }

private:
    URL() = default;
    bool parseAuthority(std::string_view authority);

    bool hasScheme_ = false;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string authority_;  // raw, as written
    std::optional<std::string> userInfo_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace platform
