#pragma once
// Request bodies as the community service reads them: URL-encoded forms and
// multipart/form-data, with every field and file part kept in the order sent
// (the client's field order is part of what tests check).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace community {

struct FormField {
    std::string name;
    std::string value;
};

struct FilePart {
    std::string field;
    std::string fileName;
    std::string contentType;
    std::string bytes;
};

struct FormBody {
    std::vector<FormField> fields;
    std::vector<FilePart> files;
};

// %XX becomes its byte; with `plusIsSpace` a '+' becomes a blank (forms),
// otherwise it stays. A '%' without two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace = true);

// "a=1&b=2" in order. Empty pieces ("a=1&&b=2") are skipped; a piece
// without '=' is a field with an empty value.
std::vector<FormField> parseUrlEncoded(std::string_view body);

// The boundary parameter of a multipart Content-Type (quotes removed), or
// nothing when the type is not multipart/form-data or names no boundary.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Parts between "--boundary" lines up to the closing "--boundary--". A part
// with a filename is a file, others are text fields. False (with `error`) for
// a body that does not start with the boundary, a part without headers or a
// body that ends before the closing line.
bool parseMultipart(std::string_view body, std::string_view boundary, FormBody& out, std::string* error = nullptr);

}  // namespace community
