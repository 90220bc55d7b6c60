#pragma once
// NetFormDataRequest: a request whose body is a form of named text fields and
// file parts, written just before the request is sent: URL-encoded when it
// has only text fields, multipart/form-data once it has a file part (the body
// then goes to a temporary file and is streamed from disk).
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/http_request.h"

class NetFormDataRequest : public NetHTTPRequest {
public:
    static constexpr const char* kBoundary = "0xKhTmLbOuNdArY";

    struct PostField {
        std::string key;
        std::string value;
    };
    struct FilePart {
        std::variant<std::string, NetBytes> data;  // a local path, or the bytes themselves
        std::string contentType;
        std::string fileName;
        std::string key;
    };

    static std::shared_ptr<NetFormDataRequest> requestWithURL(std::optional<platform::URL> url);
    explicit NetFormDataRequest(Passkey p) : NetHTTPRequest(p) {}

    // A string is sent as it is, a number as its decimal text, anything else as its description.
    void addPostValue(const platform::Value& value, const std::string& key);
    // Removes every field of that key first.
    void setPostValue(const platform::Value& value, const std::string& key);

    // A path that is missing or names a folder fails the request at once.
    void addFile(const std::string& path, const std::string& key);
    void addFile(const std::string& path, std::optional<std::string> fileName, std::optional<std::string> contentType,
                 const std::string& key);
    void setFile(const std::string& path, const std::string& key);
    void setFile(const std::string& path, std::optional<std::string> fileName, std::optional<std::string> contentType,
                 const std::string& key);
    void addData(const NetBytes& data, const std::string& key);
    void addData(const NetBytes& data, std::optional<std::string> fileName, std::optional<std::string> contentType,
                 const std::string& key);
    void setData(const NetBytes& data, const std::string& key);
    void setData(const NetBytes& data, std::optional<std::string> fileName, std::optional<std::string> contentType,
                 const std::string& key);

    const std::vector<PostField>& postData() const { return postData_; }
    void setPostData(std::vector<PostField> fields) { postData_ = std::move(fields); }
    const std::vector<FilePart>& fileData() const { return fileData_; }
    void setFileData(std::vector<FilePart> parts) { fileData_ = std::move(parts); }
    // 1 URL-encoded, 0 multipart.
    int postFormat() const { return postFormat_; }
    void setPostFormat(int format) { postFormat_ = format; }
    NetStringEncoding stringEncoding() const { return stringEncoding_; }
    void setStringEncoding(NetStringEncoding e) { stringEncoding_ = e; }

    // Percent-encodes a key or value in the string encoding; "" when it has no form there.
    std::string encodeURL(std::string_view text) const;
    void appendPostString(std::string_view text);

    NetHTTPRequestPtr copy() const override;

protected:
    void buildPostBody() override REQUIRES(requestLock_);
    NetHTTPRequestPtr makeEmptyOfSameClass() const override;

private:
    void buildURLEncodedPostBody() REQUIRES(requestLock_);
    void buildMultipartFormDataPostBody() REQUIRES(requestLock_);
    // The form's boundary, unless some part holds it.
    std::string chooseBoundary() const;

    std::vector<PostField> postData_;
    std::vector<FilePart> fileData_;
    bool hasPostData_ = false;
    bool hasFileData_ = false;
    int postFormat_ = 1;
    NetStringEncoding stringEncoding_ = NetUTF8StringEncoding;
};
