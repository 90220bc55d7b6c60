/*
 * Splits an address text into raw, still-escaped pieces, resolves a relative reference against a
 * base, and joins the pieces into text again. parse first checks the characters of the whole text,
 * then cuts off scheme, authority, fragment and query in turn, and what is left is the path. Later
 * steps lean on that check: decoded relies on two hexadecimal digits following each "%". Escapes
 * are undone only in the readers that return decoded text, so an escaped delimiter never moves a
 * boundary found while parsing. Flags and optional fields tell an absent piece from an empty one.
 */
#include "platform/foundation/url.h"

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isGenDelim(char c) { return std::string_view(":/?#[]@").find(c) != std::string_view::npos; }

// Every character may stand in an address and every "%" starts an escape.
bool hasOnlyAddressCharacters(std::string_view s) {
    int hashes = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // i + 2 is the index of the second digit, so a text ending in "%4" is refused before
            // s[i + 2] is read.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
            continue;
        }
        if (c == '#' && ++hashes > 1) return false;
        if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) return false;
    }
    return true;
}

bool isValidScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Moves one segment at a time from the front of input to the end of output; a "/.." takes the last
// segment off output again. For "/a/b/../c" output grows to "/a/b", is cut back to "/a" and ends
// as "/a/c".
std::string removeDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            // Two characters go, not three, because the second slash has to stay and start the
            // next segment.
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input == "/.." ? "/" : input.substr(3);
            size_t last = output.rfind('/');
            // At the root output is already empty and nothing is dropped, so "/../x" gives "/x".
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // A leading slash belongs to the segment, so the search starts behind it. From 0 it
            // would find that same slash, move nothing and loop forever.
            size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            if (next == std::string::npos) next = input.size();
            output.append(input, 0, next);
            input.erase(0, next);
        }
    }
    return output;
}

// Parsing checked every escape, so only the UTF-8 of the bytes can be broken.
std::string decoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            bytes += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return sanitizeUtf8(bytes);
}

}  // namespace

// Fills userInfo_, host_ and port_ from the text between "//" and the path. On false these may be
// half filled, so the caller has to drop the whole URL, as parse does.
bool URL::parseAuthority(std::string_view authority) {
    authority_ = std::string(authority);
    size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        if (authority.find('@', at + 1) != std::string_view::npos) return false;
        userInfo_ = std::string(authority.substr(0, at));
        for (char c : *userInfo_) {
            if (c == '[' || c == ']' || c == '/' || c == '?') return false;
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        // close < 2 refuses the empty literal "[]".
        if (close == std::string_view::npos || close < 2) return false;
        for (char c : authority.substr(1, close - 1)) {
            if (!isHex(c) && c != ':' && c != '.') return false;
        }
        // The brackets stay in host_: host() recognises a literal by them and returns the inside
        // without decoding it.
        host_ = std::string(authority.substr(0, close + 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty()) {
            if (authority[0] != ':') return false;
            hasPort = true;
            portText = authority.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        // Without a colon, colon is npos and substr takes the whole text as the host.
        host_ = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        for (char c : host_) {
            if (c == '[' || c == ']') return false;
        }
    }
    // A colon with no digits, as in "host:", is accepted and leaves port_ absent.
    if (hasPort && !portText.empty()) {
        int port = 0;
        for (char c : portText) {
            if (!isDigit(c)) return false;
            port = port * 10 + (c - '0');
            // Testing after each digit keeps port at or below 655359, so a long row of digits
            // cannot overflow the int.
            if (port > 65535) return false;
        }
        port_ = port;
    }
    return true;
}

std::optional<URL> URL::parse(std::string_view text) {
    if (!hasOnlyAddressCharacters(text)) return std::nullopt;
    URL url;
    std::string_view rest = text;
    // The first delimiter decides: "a:b" has a scheme, while in "a/b:c" the slash comes first and
    // the colon is path text.
    size_t delim = rest.find_first_of(":/?#");
    if (delim != std::string_view::npos && rest[delim] == ':') {
        // A colon in the first segment of a relative path would read as a scheme.
        if (!isValidScheme(rest.substr(0, delim))) return std::nullopt;
        url.hasScheme_ = true;
        url.scheme_ = std::string(rest.substr(0, delim));
        rest.remove_prefix(delim + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        if (end == std::string_view::npos) end = rest.size();
        url.hasAuthority_ = true;
        if (!url.parseAuthority(rest.substr(0, end))) return std::nullopt;
        rest.remove_prefix(end);
    }
    // The fragment is cut off before the query because it may itself contain "?": "p#x?y" has the
    // fragment "x?y" and no query.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // Brackets pass the character check for the sake of IPv6 hosts, but a path may not hold them.
    // In a query or fragment they are accepted.
    for (char c : rest) {
        if (c == '[' || c == ']') return std::nullopt;
    }
    url.path_ = std::string(rest);
    return url;
}

std::optional<URL> URL::parse(std::string_view text, const URL& base) {
    auto reference = parse(text);
    if (!reference) return std::nullopt;
    return reference->resolvedAgainst(base);
}

// The first piece the reference carries decides how much comes from base: a scheme means nothing
// does, an authority only the scheme, a path also the authority, and an empty path the base path
// as well.
std::optional<URL> URL::resolvedAgainst(const URL& base) const {
    if (!base.hasScheme_) return std::nullopt;
    URL t;
    if (hasScheme_) {
        t = *this;
        t.path_ = removeDotSegments(path_);
    } else {
        if (hasAuthority_) {
            t = *this;
            t.path_ = removeDotSegments(path_);
        } else {
            t = base;
            if (path_.empty()) {
                // An empty reference such as "#top" keeps the query of base, while "?" replaces it
                // with an empty one.
                if (query_) t.query_ = query_;
            } else {
                if (path_[0] == '/') {
                    t.path_ = removeDotSegments(path_);
                } else if (base.hasAuthority_ && base.path_.empty()) {
                    t.path_ = removeDotSegments("/" + path_);
                } else {
                    // The last segment of the base path gives way to the reference: "/b/c" with
                    // "../x" merges to "/b/../x", which reduces to "/x".
                    size_t slash = base.path_.rfind('/');
                    std::string merged = slash == std::string::npos ? path_ : base.path_.substr(0, slash + 1) + path_;
                    t.path_ = removeDotSegments(merged);
                }
                t.query_ = query_;
            }
        }
        t.hasScheme_ = true;
        t.scheme_ = base.scheme_;
    }
    // Without an authority, a path that came to start with "//" would read back
    // as one; "/." in front keeps its meaning.
    if (!t.hasAuthority_ && t.path_.starts_with("//")) t.path_ = "/." + t.path_;
    // The fragment of base is never inherited, even when the reference is empty.
    t.fragment_ = fragment_;
    return t;
}

// path must start with "/", otherwise its first segment would be parsed as the host. The extra
// characters leave out "?", "#" and "%", which parse would read as the start of a query, a
// fragment or an escape.
URL URL::fileURL(std::string_view path) {
    std::string text = "file://" + percentEncode(sanitizeUtf8(path), "-._~/!$&'()*+,=:@");
    return *parse(text);
}

bool URL::isFileURL() const {
    if (scheme_.size() != 4) return false;
    std::string lower;
    // scheme_ is kept as written, so "FILE" is folded to lower case before the comparison.
    for (char c : scheme_) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == "file";
}

std::string URL::host() const {
    if (host_.size() >= 2 && host_.front() == '[') return host_.substr(1, host_.size() - 2);
    return decoded(host_);
}

std::optional<std::string> URL::user() const {
    if (!userInfo_) return std::nullopt;
    // The split comes before decoding, so a "%3A" inside the user name is not taken for the
    // separator.
    return decoded(userInfo_->substr(0, userInfo_->find(':')));
}

std::optional<std::string> URL::password() const {
    if (!userInfo_) return std::nullopt;
    size_t colon = userInfo_->find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Only the first colon separates: "u:a:b" has the password "a:b", and "u:" an empty one rather
    // than none.
    return decoded(userInfo_->substr(colon + 1));
}

std::string URL::path() const { return decoded(path_); }

std::string URL::lastPathComponent() const {
    std::string p = path();
    while (!p.empty() && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    size_t dot = last.rfind('.');
    // A dot in first place marks a hidden name, not an extension: ".profile" gives "", "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string URL::absoluteString() const {
    std::string out;
    if (hasScheme_) out += scheme_ + ":";
    // Uses the raw authority rather than host_ and port_, so "host:" or a port written "080" comes
    // out unchanged. Equality compares this text and therefore sees such spellings as different.
    if (hasAuthority_) out += "//" + authority_;
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string URL::requestTarget() const {
    std::string out = path_.empty() ? "/" : path_;
    if (query_) out += "?" + *query_;
    return out;
}

}  // namespace platform
