// The reply envelope, the typed getters and the three text functions.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/search/parse_util.h"
#include "map/engine/search/search_parser.h"

namespace mapengine {

using namespace parse;

namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). Zero bytes are left to the JSON parser to refuse.
bool IsUtf8(const unsigned char* s, int length) {
    int i = 0;
    while (i < length) {
        // The lead byte gives the number n of continuation bytes and the top bits of the code
        // point; each continuation byte adds six bits. E4 BD A0 gives n = 2 and cp = 4, then
        // 0x13D, then 0x4F60.
        const unsigned b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int n;
        unsigned cp;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The character needs n + 1 bytes, so a sequence cut off by the end of the body is refused
        // before s[i + k] could read past it.
        if (length - i <= n) return false;
        for (int k = 1; k <= n; ++k) {
            const unsigned c = s[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong two-byte forms are already out because lead bytes start at 0xC2. The longer
        // ones show only in the decoded value: E0 80 80 decodes to 0, which is below 0x800.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Cuts every array of the tree to `limit` elements (a page of results is 10;
// a reply with thousands of empty records is an attack on memory, as each
// becomes a record of several kilobytes). Iterative: no deep recursion.
void CapArrays(cJSON* root, int limit) {
    std::vector<cJSON*> pending{root};
    while (!pending.empty()) {
        cJSON* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (cJSON_IsArray(node)) {
            cJSON* child = node->child;
            // Stops at the first element to drop: with 12 elements and a limit of 10, child is the
            // 11th and its prev the 10th. The limit must be at least 1, so that a kept element
            // stands before child.
            for (int i = 0; child != nullptr && i < limit; ++i) child = child->next;
            // Detach the tail in one piece and free it.
            if (child != nullptr) {
                // cJSON keeps the last element in the head's prev, so both halves need that link
                // set anew: here for the kept part, below for the tail once its end is found.
                cJSON* head = node->child;
                cJSON* lastKept = child->prev;
                lastKept->next = nullptr;
                head->prev = lastKept;
                child->prev = nullptr;
                // An array node is made to own the tail, so that one cJSON_Delete frees the
                // dropped elements with all they contain.
                cJSON* tail = cJSON_CreateArray();
                if (tail != nullptr) {
                    tail->child = child;
                    cJSON* end = child;
                    while (end->next != nullptr) end = end->next;
                    child->prev = end;
                    cJSON_Delete(tail);
                }
            }
        }
        // Children are queued after the cut, so no freed element is ever visited, and nested
        // arrays get the same limit.
        for (cJSON* c = node->child; c != nullptr; c = c->next) pending.push_back(c);
    }
}

}  // namespace

// Checks the encoding, parses, then trims the arrays. error is written only on failure, so the
// caller sets it beforehand. The returned tree belongs to the caller, who frees it with
// cJSON_Delete.
cJSON* CSearchParser::ParseReplyBody(const char* body, int length, int& error) {
    if (body == nullptr || length <= 0 || !IsUtf8(reinterpret_cast<const unsigned char*>(body), length)) {
        error = SEARCH_ERR_ENCODING;
        return nullptr;
    }
    cJSON* root = cJSON_ParseWithLength(body, static_cast<size_t>(length));
    if (root == nullptr) error = SEARCH_ERR_PARSE;
    if (root != nullptr) CapArrays(root, kMaxReplyListItems);
    return root;
}

bool CSearchParser::GetResultType(const cJSON* root, int& type) {
    // A missing "result" gives null, which Number turns into null again, so one test covers both
    // levels.
    const cJSON* item = Number(Object(root, "result"), "type");
    if (item == nullptr) return false;
    type = ClampToInt(item->valuedouble);
    return true;
}

void CSearchParser::GetError(const cJSON* root, int& error) {
    error = 0;
    // The return value is dropped on purpose: a reply without the field reads as error 0.
    GetInt(Object(root, "result"), "error", error);
}

bool CSearchParser::GetInt(const cJSON* parent, const char* key, int& value) {
    // Cleared before the lookup, so a missing member leaves 0; the return value tells that apart
    // from a 0 that was sent.
    value = 0;
    const cJSON* item = Number(parent, key);
    if (item == nullptr) return false;
    value = ClampToInt(item->valuedouble);
    return true;
}

bool CSearchParser::GetSignedInt(const cJSON* parent, const char* key, int& value) {
    return GetInt(parent, key, value);
}

bool CSearchParser::GetUIntAsDouble(const cJSON* parent, const char* key, double& value) {
    value = 0.0;
    const cJSON* item = Number(parent, key);
    if (item == nullptr) return false;
    const double v = item->valuedouble;
    // A NaN or negative number still counts as present: the result is true with value 0. Above
    // that, 3.9 becomes 3 and anything past the unsigned 32-bit maximum is held there.
    if (std::isnan(v) || v <= 0.0) return true;
    value = v >= 4294967295.0 ? 4294967295.0 : std::trunc(v);
    return true;
}

bool CSearchParser::GetString(const cJSON* parent, const char* key, char* dest, int capacity, bool removeRepeats) {
    if (dest == nullptr || capacity <= 1) return false;
    const cJSON* item = String(parent, key);
    if (item == nullptr) return false;
    std::string gbk = Utf8ToGbk(item->valuestring);
    // Repeats go before the text is cut to the field, so they take no room from later items. The
    // list shrinks in place, hence the new length is measured afterwards.
    if (removeRepeats && !gbk.empty()) {
        DedupSemicolonList(gbk.data());
        gbk.resize(std::strlen(gbk.c_str()));
    }
    CopyGbkField(dest, capacity, gbk);
    return true;
}

bool CSearchParser::GetGeometry(const cJSON* parent, const char* key, CComplexPt& geometry) {
    const cJSON* item = String(parent, key);
    if (item == nullptr) return false;
    const char* text = item->valuestring;
    const size_t len = std::strlen(text);
    if (len < 15) return false;
    // The length and single marker characters choose the kind. The length is tested before
    // text[32] is read, and the exact length 15 is settled first. A longer text without a marker
    // counts as a point only with '.' at 0 and ';' at 14.
    int kind;
    if (len == 15) {
        kind = CComplexPt::kPoint;
    } else if (len > 32 && text[32] == '*') {
        kind = CComplexPt::kArea;
    } else if (len > 32 && text[32] == '-') {
        kind = CComplexPt::kLine;
    } else if (text[0] == '.' && text[14] == ';') {
        kind = CComplexPt::kPoint;
    } else {
        return false;
    }
    return geometry.ParseGeoString(text, kind) != 0;
}

// Returns the length only when the whole text is ASCII. After a cut it returns 0 even though the
// leading ASCII part stays in text, so 0 does not mean an empty text.
int CutAtNonAscii(char* text) {
    if (text == nullptr) return 0;
    for (char* p = text; *p != 0; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            *p = 0;
            return 0;
        }
    }
    return static_cast<int>(std::strlen(text));
}

// Drops an item only when it equals the one kept just before it: "a;a;b;a" becomes "a;b;a". Empty
// items at the start vanish, as lastKept begins empty. Searching GBK by bytes works because ';'
// (0x3B) is never a trail byte.
void DedupSemicolonList(char* text) {
    if (text == nullptr || std::strchr(text, ';') == nullptr) return;
    const std::string source(text);
    std::string result;
    std::string lastKept;
    size_t start = 0;
    for (;;) {
        const size_t end = source.find(';', start);
        const std::string piece = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece != lastKept) {
            if (!result.empty()) result += ';';
            result += piece;
            lastKept = piece;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Never longer than the source, so it fits where the source was.
    std::memcpy(text, result.c_str(), result.size() + 1);
}

int GetExtSourceKind(const char* name) {
    // The position is the returned kind, so "shop_review" gives 2. Reordering the names would
    // change the sourceKind values, and a new name also needs the loop bound raised.
    static const char* const kNames[] = {"trip_hotel",   "trip_site", "shop_review", "house_new",
                                         "house_ershou", "dt_stop",   "general_ext", "biaozhu_data"};
    if (name == nullptr) return -1;
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return -1;
}

}  // namespace mapengine
