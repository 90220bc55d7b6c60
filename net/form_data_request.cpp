/*
 * Collects a form's text fields and file parts and writes them out as the request's body. The add
 * and set methods record entries, in order, in postData_ and fileData_. Later buildPostBody(), run
 * under requestLock_, picks the format, and the chosen builder sets the Content-Type header and
 * appends the bytes. The multipart builder first searches the entries for its boundary, so a part
 * given as a path is read for that search and again for the body.
 */
#include "net/form_data_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/foundation/text.h"

namespace {

// Header parameters are quoted strings: a quote, CR or LF from a field name or
// file name must not end the quote or start a header line of its own.
std::string escapeHeaderParameter(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

bool bytesContain(const NetBytes& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

bool fileContains(const std::string& path, const std::string& needle) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string window;
    char buf[65536];
    bool found = false;
    while (!found) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        window.append(buf, static_cast<std::size_t>(n));
        found = window.find(needle) != std::string::npos;
        // Keeps the last needle.size() bytes, so a match split between two reads is still found:
        // with a 15-byte needle, 6 bytes ending one read and 9 starting the next meet in the
        // window.
        if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
    }
    ::close(fd);
    return found;
}

std::string textForm(const platform::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isNumber() || v.isBool()) return v.stringValue();
    return v.description();
}

}  // namespace

std::shared_ptr<NetFormDataRequest> NetFormDataRequest::requestWithURL(std::optional<platform::URL> url) {
    return make<NetFormDataRequest>(std::move(url));
}

// The base class's copy() and HEADRequest() build their result through this and set the URL
// themselves.
NetHTTPRequestPtr NetFormDataRequest::makeEmptyOfSameClass() const { return make<NetFormDataRequest>(std::nullopt); }

void NetFormDataRequest::addPostValue(const platform::Value& value, const std::string& key) {
    hasPostData_ = true;
    postData_.push_back({key, textForm(value)});
}

void NetFormDataRequest::setPostValue(const platform::Value& value, const std::string& key) {
    // The new value goes to the end: after a and b, setting a again gives the order b, a.
    std::erase_if(postData_, [&](const PostField& f) { return f.key == key; });
    addPostValue(value, key);
}

void NetFormDataRequest::addFile(const std::string& path, const std::string& key) {
    addFile(path, std::nullopt, std::nullopt, key);
}

void NetFormDataRequest::addFile(const std::string& path, std::optional<std::string> fileName,
                                 std::optional<std::string> contentType, const std::string& key) {
    // Only the path is kept. The contents are read when the body is built, so the file must stay
    // in place until then.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        failWithError(netRequestError(NetInternalErrorWhileBuildingRequestType, "No file exists at " + path));
    }
    // Only a missing name is derived: /tmp/a.txt gives a.txt, while an empty name from the caller
    // is kept.
    if (!fileName) {
        auto slash = path.rfind('/');
        fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (!contentType) contentType = mimeTypeForFileAtPath(path);
    if (contentType->empty()) contentType = "application/octet-stream";
    hasFileData_ = true;
    fileData_.push_back({path, *contentType, *fileName, key});
}

void NetFormDataRequest::setFile(const std::string& path, const std::string& key) {
    setFile(path, std::nullopt, std::nullopt, key);
}

void NetFormDataRequest::setFile(const std::string& path, std::optional<std::string> fileName,
                                 std::optional<std::string> contentType, const std::string& key) {
    // Path parts and in-memory parts share fileData_, so this also removes bytes added under the
    // key, and setData() likewise removes files.
    std::erase_if(fileData_, [&](const FilePart& p) { return p.key == key; });
    addFile(path, std::move(fileName), std::move(contentType), key);
}

void NetFormDataRequest::addData(const NetBytes& data, const std::string& key) {
    addData(data, std::string("file"), std::nullopt, key);
}

void NetFormDataRequest::addData(const NetBytes& data, std::optional<std::string> fileName,
                                 std::optional<std::string> contentType, const std::string& key) {
    hasFileData_ = true;
    // There is no path to look a type up from, so a missing type becomes the generic one.
    fileData_.push_back({data, contentType.value_or("application/octet-stream"), fileName.value_or("file"), key});
}

void NetFormDataRequest::setData(const NetBytes& data, const std::string& key) {
    setData(data, std::string("file"), std::nullopt, key);
}

void NetFormDataRequest::setData(const NetBytes& data, std::optional<std::string> fileName,
                                 std::optional<std::string> contentType, const std::string& key) {
    std::erase_if(fileData_, [&](const FilePart& p) { return p.key == key; });
    addData(data, std::move(fileName), std::move(contentType), key);
}

std::string NetFormDataRequest::encodeURL(std::string_view text) const {
    auto encoding = foundationEncoding(stringEncoding_).value_or(platform::Encoding::UTF8);
    auto bytes = platform::encode(text, encoding);
    if (!bytes) return "";
    return platform::percentEncode(*bytes, "-._");
}

void NetFormDataRequest::appendPostString(std::string_view text) {
    auto encoding = foundationEncoding(stringEncoding_).value_or(platform::Encoding::UTF8);
    auto bytes = platform::encode(text, encoding, true);
    appendPostData(NetBytes(bytes->begin(), bytes->end()));
}

void NetFormDataRequest::buildPostBody() {
    // Both builders append to the body, so a second pass would put the form in it twice.
    if (options_.haveBuiltPostBody) return;
    if (!hasPostData_ && !hasFileData_) {
        NetHTTPRequest::buildPostBody();
        return;
    }
    // Must be set before a builder runs, since it decides whether the appended bytes go to a file
    // or to memory.
    if (!fileData_.empty()) options_.shouldStreamPostDataFromDisk = true;
    if (postFormat_ == 1)
        buildURLEncodedPostBody();
    else
        buildMultipartFormDataPostBody();
    NetHTTPRequest::buildPostBody();
}

void NetFormDataRequest::buildURLEncodedPostBody() {
    // The URL-encoded form has no place for files, so a file part overrides format 1. Storing 0
    // makes postFormat() report the format really built.
    if (!fileData_.empty()) {
        postFormat_ = 0;
        buildMultipartFormDataPostBody();
        return;
    }
    setHeader(options_.requestHeaders, "Content-Type",
              std::string("application/x-www-form-urlencoded; charset=") + ianaCharsetName(stringEncoding_));
    // Keys and values are encoded separately, so a '&' or '=' inside one is not taken for a
    // separator. Fields a=1 and b=2 give a=1&b=2, with no trailing '&'.
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        appendPostString(encodeURL(postData_[i].key) + "=" + encodeURL(postData_[i].value) +
                         (i + 1 < postData_.size() ? "&" : ""));
    }
}

std::string NetFormDataRequest::chooseBoundary() const {
    auto clashes = [&](const std::string& b) {
        for (const auto& f : postData_)
            if (f.key.find(b) != std::string::npos || f.value.find(b) != std::string::npos) return true;
        for (const auto& p : fileData_) {
            if (p.key.find(b) != std::string::npos || p.fileName.find(b) != std::string::npos) return true;
            if (auto* bytes = std::get_if<NetBytes>(&p.data)) {
                if (bytesContain(*bytes, b)) return true;
            } else if (fileContains(std::get<std::string>(p.data), b)) {
                return true;
            }
        }
        return false;
    };
    std::string boundary = kBoundary;
    std::random_device rd;
    std::mt19937_64 rng(rd());
    // A boundary found inside an entry would end that part early at the receiver. Each try adds 32
    // random hex digits to the fixed text, 15 + 32 = 47 characters, within the 70 MIME allows, and
    // is searched for again.
    while (clashes(boundary)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                      static_cast<unsigned long long>(rng()));
        boundary = std::string(kBoundary) + buf;
    }
    return boundary;
}

void NetFormDataRequest::buildMultipartFormDataPostBody() {
    const std::string boundary = chooseBoundary();
    setHeader(
        options_.requestHeaders, "Content-Type",
        std::string("multipart/form-data; charset=") + ianaCharsetName(stringEncoding_) + "; boundary=" + boundary);
    appendPostString("--" + boundary + "\r\n");
    // The leading CRLF belongs to the delimiter, not to the part before it, so the part's data
    // gains no line end.
    const std::string separator = "\r\n--" + boundary + "\r\n";
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        appendPostString("Content-Disposition: form-data; name=\"" + escapeHeaderParameter(postData_[i].key) +
                         "\"\r\n\r\n");
        appendPostString(postData_[i].value);
        // Written only when another part follows: one field and one file give opening delimiter,
        // field, separator, file, closing delimiter.
        if (i + 1 < postData_.size() || !fileData_.empty()) appendPostString(separator);
    }
    for (std::size_t i = 0; i < fileData_.size(); ++i) {
        const auto& p = fileData_[i];
        appendPostString("Content-Disposition: form-data; name=\"" + escapeHeaderParameter(p.key) + "\"; filename=\"" +
                         escapeHeaderParameter(p.fileName) + "\"\r\n");
        appendPostString("Content-Type: " + p.contentType + "\r\n\r\n");
        if (auto* bytes = std::get_if<NetBytes>(&p.data))
            appendPostData(*bytes);
        else
            appendPostDataFromFile(std::get<std::string>(p.data));
        if (i + 1 < fileData_.size()) appendPostString(separator);
    }
    appendPostString("\r\n--" + boundary + "--\r\n");
}

NetHTTPRequestPtr NetFormDataRequest::copy() const {
    auto base = NetHTTPRequest::copy();
    // The cast holds because the base copy() creates its object through makeEmptyOfSameClass(),
    // which is overridden here.
    auto form = std::static_pointer_cast<NetFormDataRequest>(base);
    // The base copy() knows nothing of the form's own members, so a member added to this class
    // must be copied here too. Path parts in both requests name the same file on disk.
    form->postData_ = postData_;
    form->fileData_ = fileData_;
    form->hasPostData_ = hasPostData_;
    form->hasFileData_ = hasFileData_;
    form->postFormat_ = postFormat_;
    form->stringEncoding_ = stringEncoding_;
    form->setRequestMethod(requestMethod());
    return form;
}
