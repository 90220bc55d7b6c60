/*
 * Writes multipart bodies, part headings and error texts for the sign-in requests and reads
 * "name=value" text back into a dictionary, working from the arguments alone with no state kept
 * between calls.
 */
#include "Classes/account/social/social_request.h"

#include "platform/foundation/text.h"

namespace social {

std::string multipartBody(const std::string& boundary, const std::vector<std::string>& parts) {
    if (parts.empty()) return "--" + boundary + "--\r\n";
    std::string body = "--" + boundary + "\r\n";
    for (size_t i = 0; i < parts.size(); ++i) {
        body += parts[i];
        // For boundary X, parts A and B give "--X", A, "--X", B, "--X--", separated by CRLF; the
        // line break before a delimiter belongs to the delimiter, not to the content.
        body += i + 1 < parts.size() ? "\r\n--" + boundary + "\r\n" : "\r\n--" + boundary + "--\r\n";
    }
    return body;
}

std::string formDataDisposition(const std::string& name) {
    return "Content-Disposition: form-data; name=\"" + name + "\"";
}

std::string operationErrorText(std::string_view domain, long code) {
    return "The operation couldn’t be completed. (" + std::string(domain) + " error " + std::to_string(code) + ".)";
}

platform::Value parametersOf(std::string_view text, bool firstWins) {
    auto params = platform::Value::dictionary();
    size_t from = 0;
    while (from <= text.size()) {
        size_t amp = text.find('&', from);
        std::string_view piece = text.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            std::string name(piece.substr(0, eq));
            auto value = platform::percentDecode(piece.substr(eq + 1));
            // From "a=1&a=2" firstWins keeps 1; otherwise the later set leaves 2. The name is
            // stored undecoded.
            if (value && !(firstWins && params.contains(name))) params.set(name, *value);
        }
        if (amp == std::string_view::npos) break;
        from = amp + 1;
    }
    return params;
}

}  // namespace social
