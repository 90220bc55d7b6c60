// Request bodies come from any client: a URL-encoded form or a multipart body
// with any boundary is read into fields and files, or refused, and never
// yields more than the body held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/community_service/form_body.h"

using namespace community;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        std::size_t total = 0;
        for (const auto& f : parseUrlEncoded(input)) total += f.name.size() + f.value.size();
        if (total > input.size()) std::abort();
        return 0;
    }
    // The first line is the Content-Type, the rest the body.
    const std::size_t eol = input.find('\n');
    if (eol == std::string_view::npos) return 0;
    const std::string_view type = input.substr(0, eol), body = input.substr(eol + 1);
    for (const char* param : {"name", "filename"}) {
        std::size_t steps = 0;
        dispositionParam(type, param, &steps);
        if (steps > 4 * type.size() + 16) std::abort();  // linear in the line
    }
    const auto boundary = multipartBoundary(type);
    if (!boundary) return 0;
    FormBody form;
    std::string error;
    if (!parseMultipart(body, *boundary, form, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::size_t total = 0;
    for (const auto& f : form.fields) total += f.value.size();
    for (const auto& f : form.files) total += f.bytes.size();
    if (total > body.size()) std::abort();
    return 0;
}
