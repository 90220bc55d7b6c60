#include "tools/community_service/form_body.h"

#include <algorithm>
#include <cctype>

namespace community {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The quoted parameter `param` of a Content-Disposition value. The client
// writes names and file names without escaping, so a name may itself hold a
// double quote: the value ends at the quote that closes the parameter, i.e.
// the one followed by "; " and the next parameter, or the last one.
std::optional<std::string> dispositionParam(std::string_view line, std::string_view param) {
    const std::string lowered = lower(line);
    const std::string needle = std::string(param) + "=\"";
    std::size_t at = 0;
    while ((at = lowered.find(needle, at)) != std::string::npos) {
        if (at > 0 && (lowered[at - 1] == ' ' || lowered[at - 1] == ';')) break;
        at += needle.size();
    }
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + needle.size();
    std::size_t end = std::string::npos;
    for (std::size_t i = start; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        std::size_t j = i + 1;
        while (j < line.size() && line[j] == ' ') ++j;
        if (j < line.size() && line[j] == ';') {
            std::string_view rest = trim(line.substr(j + 1));
            const std::size_t eq = rest.find("=\"");
            if (eq != std::string_view::npos && rest.substr(0, eq).find_first_of(" \"") == std::string_view::npos) {
                end = i;
                break;
            }
        }
    }
    if (end == std::string::npos) {
        const std::size_t last = line.rfind('"');
        if (last == std::string_view::npos || last < start) return std::nullopt;
        end = last;
    }
    return std::string(line.substr(start, end - start));
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::vector<FormField> parseUrlEncoded(std::string_view body) {
    std::vector<FormField> fields;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view piece = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            fields.push_back({percentDecode(piece), {}});
        } else {
            fields.push_back({percentDecode(piece.substr(0, eq)), percentDecode(piece.substr(eq + 1))});
        }
    }
    return fields;
}

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    const std::string lowered = lower(contentType);
    if (lowered.rfind("multipart/form-data", 0) != 0) return std::nullopt;
    std::size_t at = 0;
    while ((at = lowered.find("boundary=", at)) != std::string::npos) {
        if (at > 0 && (lowered[at - 1] == ' ' || lowered[at - 1] == ';')) break;
        at += 9;
    }
    if (at == std::string::npos) return std::nullopt;
    std::string_view value = contentType.substr(at + 9);
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        const std::size_t close = value.find('"');
        if (close == std::string_view::npos) return std::nullopt;
        value = value.substr(0, close);
    } else {
        value = trim(value.substr(0, value.find(';')));
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

bool parseMultipart(std::string_view body, std::string_view boundary, FormBody& out, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (boundary.empty()) return fail("empty boundary");
    const std::string opening = "--" + std::string(boundary);
    const std::string delimiter = "\r\n" + opening;

    std::size_t pos = 0;
    if (body.substr(0, opening.size()) != opening) {
        // A preamble before the first boundary line is allowed.
        const std::size_t first = body.find(delimiter);
        if (first == std::string_view::npos) return fail("the body does not start with the boundary");
        pos = first + 2;
    }
    pos += opening.size();
    FormBody parsed;
    for (;;) {
        if (body.substr(pos, 2) == "--") {
            out = std::move(parsed);
            return true;
        }
        if (body.substr(pos, 2) == "\r\n") {
            pos += 2;
        } else if (body.substr(pos, 1) == "\n") {
            pos += 1;
        } else {
            return fail("no line end after a boundary");
        }
        std::size_t contentStart;
        std::string_view headerBlock;
        if (body.substr(pos, 2) == "\r\n") {
            contentStart = pos + 2;  // a part without headers
        } else {
            const std::size_t headersEnd = body.find("\r\n\r\n", pos);
            if (headersEnd == std::string_view::npos) return fail("a part's headers do not end");
            headerBlock = body.substr(pos, headersEnd - pos);
            contentStart = headersEnd + 4;
        }
        const std::size_t contentEnd = body.find(delimiter, contentStart);
        if (contentEnd == std::string_view::npos) return fail("the body ends before the closing boundary");

        std::optional<std::string> name, fileName;
        std::string contentType;
        while (!headerBlock.empty()) {
            const std::size_t eol = headerBlock.find("\r\n");
            const std::string_view line = headerBlock.substr(0, eol);
            headerBlock = eol == std::string_view::npos ? std::string_view{} : headerBlock.substr(eol + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string key = lower(trim(line.substr(0, colon)));
            const std::string_view value = trim(line.substr(colon + 1));
            if (key == "content-disposition") {
                name = dispositionParam(value, "name");
                fileName = dispositionParam(value, "filename");
            } else if (key == "content-type") {
                contentType = std::string(value);
            }
        }
        if (!name) return fail("a part without a name");
        const std::string_view content = body.substr(contentStart, contentEnd - contentStart);
        if (fileName) {
            parsed.files.push_back({*name, *fileName, contentType, std::string(content)});
        } else {
            parsed.fields.push_back({*name, std::string(content)});
        }
        pos = contentEnd + delimiter.size();
    }
}

}  // namespace community
