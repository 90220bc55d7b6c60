#pragma once
// Request bodies as the community service reads them: URL-encoded forms and
// multipart/form-data, with every field and file part kept in the order sent
// (the client's field order is part of what tests check).

#include <cstddef>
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

// At most this many fields (and file parts) are read from one body: a field
// held costs far more than the two bytes "a&" it takes to send one.
constexpr std::size_t kMaxFormFields = 10000;

// "a=1&b=2" in order. Empty pieces ("a=1&&b=2") are skipped; a piece
// without '=' is a field with an empty value. Past `maxFields` fields the
// reading stops and `tooMany` (when given) is set.
std::vector<FormField> parseUrlEncoded(std::string_view body, std::size_t maxFields = kMaxFormFields,
                                       bool* tooMany = nullptr);

// The boundary parameter of a multipart Content-Type (quotes removed), or
// nothing when the type is not multipart/form-data or names no boundary.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The quoted parameter `param` ("name", "filename") of a Content-Disposition
// value such as `form-data; name="a"; filename="b.jpg"`. The client writes
// names without escaping, so a value may itself hold a double quote: it ends
// at the quote that closes the parameter (the one followed by ";" and the next
// parameter), or at the last one. Nothing when the parameter is missing.
// Linear in the line's length; `steps` (for tests) receives the number of
// characters looked at.
std::optional<std::string> dispositionParam(std::string_view line, std::string_view param,
                                            std::size_t* steps = nullptr);

// Parts between "--boundary" lines up to the closing "--boundary--". A part
// with a filename is a file, others are text fields. False (with `error`) for
// a body that does not start with the boundary, a part without headers, a
// body that ends before the closing line or one of more than `maxParts` parts.
bool parseMultipart(std::string_view body, std::string_view boundary, FormBody& out, std::string* error = nullptr,
                    std::size_t maxParts = kMaxFormFields);

// The error parseMultipart gives for too many parts.
constexpr const char* kTooManyParts = "more parts than a form may have";

}  // namespace community
