/*
 * Reads form bodies in both encodings into named fields and file parts. URL-encoded text is split
 * and percent-decoded by parseUrlEncoded. For multipart, multipartBoundary first takes the
 * boundary out of the content type, and parseMultipart then cuts the body with it, asking
 * dispositionParam for each part's name and file name. The results are copies, so they outlive the
 * body they were read from, and no state is kept between calls.
 */
#include "tools/community_service/form_body.h"
#include "platform/foundation/byte_coding.h"

#include <algorithm>
#include <cctype>

namespace community {
namespace {

// The length stays the same, so an offset found in the lowered copy also fits the original;
// multipartBoundary relies on this. The unsigned char matters because tolower is undefined for
// negative values.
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

}  // namespace

// The value ends at the first quote followed by blanks, ";", blanks and a
// parameter name ending in '="' (no blank or quote inside the name), else at
// the line's last quote. Every scan below starts where an earlier one ended
// (a name's scan stops at the next quote, the next candidate), so the whole
// line is walked a bounded number of times: a line of repeated '";' costs no
// more than any other line of its length.
std::optional<std::string> dispositionParam(std::string_view line, std::string_view param, std::size_t* steps) {
    std::size_t count = 0;
    // The needle includes the equals sign and the opening quote, so an unquoted value, or one with
    // blanks around the sign, is not found.
    const std::string needle = lower(param) + "=\"";
    const auto lowerAt = [&](std::size_t i) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    };
    std::size_t start = std::string_view::npos;
    // Starting at 1 leaves a character before each candidate. It must be a blank or ";", which
    // keeps a search for "name" from matching inside "filename".
    for (std::size_t at = 1; at + needle.size() <= line.size(); ++at) {
        ++count;
        if (line[at - 1] != ' ' && line[at - 1] != ';') continue;
        std::size_t k = 0;
        while (k < needle.size() && lowerAt(at + k) == needle[k]) ++k, ++count;
        if (k == needle.size()) {
            start = at + needle.size();
            break;
        }
    }
    if (steps) *steps = count;
    if (start == std::string_view::npos) return std::nullopt;

    std::size_t end = std::string_view::npos;
    // In name="a";b"; filename="x" the quote after a is passed over, because b is not followed by
    // an equals sign and a quote. The quote after b is followed by filename=" and ends the value,
    // giving a";b.
    for (std::size_t i = start; i < line.size() && end == std::string_view::npos; ++i) {
        ++count;
        if (line[i] != '"') continue;
        std::size_t j = i + 1;
        while (j < line.size() && line[j] == ' ') ++j, ++count;
        if (j >= line.size() || line[j] != ';') continue;
        std::size_t k = j + 1;
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k, ++count;
        std::size_t stop = k;
        while (stop < line.size() && line[stop] != ' ' && line[stop] != '"') ++stop, ++count;
        if (stop < line.size() && line[stop] == '"' && stop > k && line[stop - 1] == '=') end = i;
    }
    if (end == std::string_view::npos) {
        count += line.size() - start;
        // This serves the last parameter of a line, which has no other after it: name="a"b" gives
        // a"b.
        const std::size_t last = line.rfind('"');
        // A last quote before start is the opening one, so the value was never closed and counts
        // as absent. An empty value is different: its closing quote sits exactly at start and
        // gives "".
        if (last == std::string_view::npos || last < start) {
            if (steps) *steps = count;
            return std::nullopt;
        }
        end = last;
    }
    if (steps) *steps = count;
    return std::string(line.substr(start, end - start));
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must still be inside the text. A broken escape such as "%4" at the end or
        // "%zz" is kept as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = platform::hexDigitValue(text[i + 1]);
            const int lo = platform::hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Decoded bytes skip the plus rule below and are not decoded again: with
                // plusIsSpace, "a+b%2B" gives "a b+", and "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::vector<FormField> parseUrlEncoded(std::string_view body, std::size_t maxFields, bool* tooMany) {
    std::vector<FormField> fields;
    if (tooMany) *tooMany = false;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view piece = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2", are dropped before the limit is tested, so a trailing
        // "&" after the last permitted field does not set tooMany.
        if (piece.empty()) continue;
        // Exactly maxFields fields pass. One more sets tooMany, and the fields read so far are
        // still returned.
        if (fields.size() >= maxFields) {
            if (tooMany) *tooMany = true;
            break;
        }
        // Splitting comes before decoding, so an encoded "&" or "=" stays part of the data. The
        // first "=" divides: "a=b=c" is a with the value b=c.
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
        // The name must stand alone, so "xboundary=" is skipped and the search goes on behind it.
        if (at > 0 && (lowered[at - 1] == ' ' || lowered[at - 1] == ';')) break;
        at += 9;
    }
    if (at == std::string::npos) return std::nullopt;
    // The value is cut from the original text, not the lowered copy, because a boundary is matched
    // with its case.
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

// Walks the body from boundary to boundary, collecting parts in a local form. The caller's out is
// assigned only once the closing boundary is reached, so a failure leaves it as it was.
bool parseMultipart(std::string_view body, std::string_view boundary, FormBody& out, std::string* error,
                    std::size_t maxParts) {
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
        // Skips the line end in front of the boundary, so that adding the opening's length below
        // lands just behind the boundary in both cases.
        pos = first + 2;
    }
    pos += opening.size();
    FormBody parsed;
    // At the top of each round pos is just behind a boundary and not past the end of the body,
    // which keeps the substr calls from throwing.
    for (;;) {
        // The closing mark ends the parse and whatever follows it is ignored. A body with this
        // mark right after its first boundary is a valid empty form.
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
        // This must be tested before the search for a blank line, which would otherwise run on
        // into the content and take it for headers. Such a part has no name and is refused further
        // down.
        if (body.substr(pos, 2) == "\r\n") {
            contentStart = pos + 2;  // a part without headers
        } else {
            const std::size_t headersEnd = body.find("\r\n\r\n", pos);
            if (headersEnd == std::string_view::npos) return fail("a part's headers do not end");
            headerBlock = body.substr(pos, headersEnd - pos);
            contentStart = headersEnd + 4;
        }
        // The line end before a boundary belongs to the delimiter, not to the content. Content
        // holding a line that begins with the boundary is cut there too, and fails at the next
        // round's line end check unless "--" or a line end follows.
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
        // Fields and files share one limit, tested before adding: maxParts parts pass and the next
        // one fails the whole body.
        if (parsed.fields.size() + parsed.files.size() >= maxParts) return fail(kTooManyParts);
        const std::string_view content = body.substr(contentStart, contentEnd - contentStart);
        // The presence of a file name decides, not its text: filename="" still makes a file part.
        // Content is stored byte for byte, without percent-decoding.
        if (fileName) {
            parsed.files.push_back({*name, *fileName, contentType, std::string(content)});
        } else {
            parsed.fields.push_back({*name, std::string(content)});
        }
        pos = contentEnd + delimiter.size();
    }
}

}  // namespace community
