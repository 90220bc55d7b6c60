// Parsers of the current city (4), geocoding (35), reverse geocoding (44),
// suggestions (506), the URL reply (500), offline task cities (507), the
// data-set versions, network location and point information.

#include <cstring>
#include <string>
#include <vector>

#include "map/engine/search/parse_util.h"
#include "map/engine/search/search_parser.h"

namespace mapengine {

using namespace parse;

// Fails only when "content" is missing; the results of the single member reads are not looked at.
bool CSearchParser::ParseCurrentCity(const cJSON* root, tag_CityRst& city) {
    const cJSON* content = Object(root, "content");
    if (content == nullptr) return false;
    GetString(content, "name", city.name, sizeof city.name);
    int flag;
    GetInt(content, "sup_bus", flag);
    // Only the value 1 switches a feature on. The same variable serves the next reads, so it has
    // to be turned into a bool before each of them.
    city.bus = flag == 1;
    GetInt(content, "sup_subway", flag);
    city.subway = flag == 1;
    GetInt(content, "sup_lukuang", flag);
    city.traffic = flag == 1;
    GetInt(content, "type", city.cityType);
    GetInt(content, "uid", city.code);
    return true;
}

// The return value and code answer different questions. False means the reply did not have the
// expected shape, and code is then left as it was. True means the reply was understood, and code
// says whether it holds an address.
bool CSearchParser::ParseGeocode(const cJSON* root, tag_GeocodeRst& result, int& code) {
    result = tag_GeocodeRst();
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    int error;
    GetInt(status, "error", error);
    // An error reported by the service is a valid reply without a result, hence true.
    if (error != 0) {
        code = SEARCH_ERR_NO_RESULT;
        return true;
    }
    const cJSON* content = Object(root, "content");
    if (content == nullptr) return false;
    GetString(content, "cn", result.cityName, sizeof result.cityName);
    GetString(content, "wd", result.address, sizeof result.address);
    const cJSON* coord = Object(content, "coord");
    // The city and address are already stored at this point, so after a false return the result
    // may be partly filled.
    if (!StringMemberInt(coord, "x", result.x) || !StringMemberInt(coord, "y", result.y)) return false;
    code = SEARCH_ERR_NONE;
    return true;
}

namespace {

// (x, y) of a JSON string pair as whole numbers times 100.
bool ReadScaledPoint(const cJSON* point, CComplexPt& geometry) {
    // Both numbers are read before geometry is written, so a failure leaves it unchanged. Scaling
    // comes before the conversion to int, which keeps two decimals: "12.5" becomes 1250.
    double x, y;
    if (!StringMemberDouble(point, "x", x) || !StringMemberDouble(point, "y", y)) return false;
    geometry = CComplexPt(ClampToInt(x * 100), ClampToInt(y * 100));
    return true;
}

}  // namespace

// Follows the same convention for the return value and code as ParseGeocode, but fills a local
// record and assigns it at the very end. A false return or a service error therefore leaves the
// caller's result unchanged.
bool CSearchParser::ParseReverseGeocode(const cJSON* root, tag_AddrInfoRst& result, int& code) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    int error;
    GetInt(status, "error", error);
    if (error != 0) {
        code = SEARCH_ERR_NO_RESULT;
        return true;
    }
    const cJSON* content = Object(root, "content");
    if (content == nullptr) return false;
    tag_AddrInfoRst built;
    if (!GetString(content, "address", built.address, sizeof built.address)) return false;
    if (!GetString(content, "business", built.businessArea, sizeof built.businessArea)) return false;
    // The split address is optional: without this block, or with some of its members absent,
    // parsing goes on. The address and business area above are required.
    if (const cJSON* detail = Object(content, "address_detail")) {
        GetString(detail, "street_number", built.streetNumber, sizeof built.streetNumber);
        GetString(detail, "street", built.street, sizeof built.street);
        GetString(detail, "district", built.district, sizeof built.district);
        GetString(detail, "city", built.cityName, sizeof built.cityName);
        GetString(detail, "province", built.province, sizeof built.province);
    }
    const cJSON* point = Object(content, "point");
    if (!StringMemberInt(point, "x", built.x) || !StringMemberInt(point, "y", built.y)) return false;
    const cJSON* around = Array(content, "surround_poi");
    if (around == nullptr) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, around) {
        // One entry that is not an object, or lacks a required member, rejects the whole reply,
        // unlike ParseSuggestion, which skips bad entries.
        if (!cJSON_IsObject(item)) return false;
        tag_PoiInfo poi;
        double distance;
        if (!GetString(item, "name", poi.name, sizeof poi.name) ||
            !GetString(item, "addr", poi.address, sizeof poi.address) ||
            !GetString(item, "tel", poi.phone, sizeof poi.phone) ||
            !GetString(item, "zip", poi.postCode, sizeof poi.postCode) ||
            !GetString(item, "uid", poi.uid, sizeof poi.uid) || !StringMemberDouble(item, "distance", distance) ||
            !ReadScaledPoint(Object(item, "point"), poi.point))
            return false;
        CutAtNonAscii(poi.phone);
        poi.distance = ClampToInt(distance);
        built.pois.Add(poi);
    }
    result = built;
    code = SEARCH_ERR_NONE;
    return true;
}

namespace {

bool Contains(const std::u16string& piece, const std::u16string& query) {
    // Without this test an empty query would match an empty piece too, because find reports
    // position 0 for it.
    if (piece.empty()) return false;
    // An empty query is taken to occur in every non-empty piece.
    return piece.find(query) != std::u16string::npos;
}

}  // namespace

// Only a root that is not an object counts as failure; without "q" or "s" the result keeps what
// was read so far. The arrays are appended to and not cleared, so the caller has to pass a fresh
// result.
bool CSearchParser::ParseSuggestion(const cJSON* root, tag_SuggestionResult& result) {
    if (!cJSON_IsObject(root)) return false;
    const cJSON* q = String(root, "q");
    if (q == nullptr) return true;
    const std::u16string query = Utf8ToUtf16(q->valuestring);
    AssignUtf16(result.query, query);
    GetInt(root, "p", result.p);
    GetInt(root, "t", result.t);
    const cJSON* items = Array(root, "s");
    if (items == nullptr) return true;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, items) {
        if (!cJSON_IsString(item)) continue;
        const std::u16string text = Utf8ToUtf16(item->valuestring);
        // The first four '$' each end a piece, and the last two enclose a number. "a$b$c$d$7$"
        // gives the pieces a, b, c, d and the number 7.
        std::vector<size_t> dollars;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == u'$') dollars.push_back(i);
        // Skipped before anything is added, so such an entry leaves no trace, not even in numbers.
        if (dollars.size() < 4) continue;
        std::u16string pieces[4];
        size_t start = 0;
        for (int k = 0; k < 4; ++k) {
            pieces[k] = text.substr(start, dollars[k] - start);
            start = dollars[k] + 1;
        }
        // With exactly four '$' the figure is the same text as the fourth piece: in "a$b$c$5$"
        // both are "5".
        const size_t last = dollars.back();
        const size_t before = dollars[dollars.size() - 2];
        const std::u16string figure = text.substr(before + 1, last - before - 1);
        // Added before it is known whether the suggestion is kept. Once one has been dropped
        // below, an index into numbers no longer matches the same index in the string arrays.
        result.numbers.Add(TextToInt(std::string(figure.begin(), figure.end()).c_str()));

        std::u16string key;
        std::u16string prefix;
        // Pieces are tried from last to first, so the key starts at the latest piece that holds
        // the query. For "a$b$c$d$7$" and the query "b", the key is "bcd" and the prefix "a". The
        // search is case-sensitive and does not see a match that spans two pieces.
        if (Contains(pieces[3], query)) {
            key = pieces[3];
            prefix = pieces[0] + pieces[1] + pieces[2];
        } else if (Contains(pieces[2], query)) {
            key = pieces[2] + pieces[3];
            prefix = pieces[0] + pieces[1];
        } else if (Contains(pieces[1], query)) {
            key = pieces[1] + pieces[2] + pieces[3];
            prefix = pieces[0];
        } else if (Contains(pieces[0], query)) {
            // The key takes all four pieces here, so the prefix stays empty.
            key = pieces[0] + pieces[1] + pieces[2] + pieces[3];
        } else if (!pieces[3].empty()) {
            // No piece holds the query, so the last piece becomes the key; if that is empty too,
            // the suggestion is dropped.
            key = pieces[3];
            prefix = pieces[0] + pieces[1] + pieces[2];
        } else {
            continue;
        }
        // From here on each of the five string arrays gets exactly one entry, which keeps their
        // indexes in step.
        CVString text16;
        AssignUtf16(text16, key);
        result.keys.Add(text16);
        AssignUtf16(text16, prefix);
        result.prefixes.Add(text16);
        AssignUtf16(text16, pieces[0]);
        result.firstPieces.Add(text16);
        AssignUtf16(text16, pieces[1]);
        result.secondPieces.Add(text16);
        AssignUtf16(text16, pieces[2]);
        result.thirdPieces.Add(text16);
    }
    return true;
}

// The state must be exactly "success", in lower case; in any other case url is not touched.
bool CSearchParser::ParseUrl(const cJSON* root, CVString& url) {
    const cJSON* state = String(root, "state");
    const cJSON* link = String(root, "url");
    if (state == nullptr || link == nullptr || std::strcmp(state->valuestring, "success") != 0) return false;
    AssignUtf8(url, link->valuestring);
    return true;
}

namespace {

// An optional "-" and digits, up to the first other character; a value that
// is not a JSON string reads 0.
int DigitsOf(const cJSON* item) {
    if (!cJSON_IsString(item)) return 0;
    const char* s = item->valuestring;
    const bool negative = *s == '-';
    if (negative) ++s;
    long long v = 0;
    // Digits stop being added once the value exceeds 2147483648, so v stays below 21474836490 and
    // cannot overflow however long the text is. The remaining digits are still stepped over.
    // "12abc" gives 12, and "-" alone gives 0.
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= 2147483648LL) v = v * 10 + (*s - '0');
    // The sign is applied before clamping, so "-2147483648" comes through exactly while
    // "2147483648" becomes 2147483647.
    if (negative) v = -v;
    if (v > 2147483647LL) return 2147483647;
    if (v < -2147483647LL - 1) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace

// The list is emptied first and filled as entries are read, so a false return caused by a bad
// entry leaves the earlier ones in tasks.
bool CSearchParser::ParseOfflineTasks(const cJSON* root, CRecordArray<tag_OfflineTask>& tasks) {
    tasks.RemoveAll();
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    int error;
    GetInt(status, "error", error);
    const cJSON* content = Array(root, "content");
    if (error != 0 || content == nullptr) return false;
    // The order matters: m[] below is indexed by position in this table, so m[2] is "task" and
    // m[3] is "size". A new member needs the array size and the loop bound raised as well.
    static const char* const kMembers[] = {"name",     "cityid", "task", "size", "center_x",
                                           "center_y", "l",      "ls",   "le",   "cityver"};
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, content) {
        if (!cJSON_IsObject(item)) continue;
        const cJSON* m[10];
        for (int k = 0; k < 10; ++k) {
            m[k] = cJSON_GetObjectItem(item, kMembers[k]);
            // All ten members must be present, but only the name must be a string; the others are
            // checked for type where they are used.
            if (m[k] == nullptr || (k == 0 && !cJSON_IsString(m[k]))) return false;
        }
        tag_OfflineTask task;
        AssignUtf8(task.name, m[0]->valuestring);
        task.cityId = DigitsOf(m[1]);
        // The size may be a JSON number or a string of digits. The other numeric members go
        // through DigitsOf alone, so a JSON number there reads 0.
        task.size = cJSON_IsNumber(m[3]) ? ClampToInt(m[3]->valuedouble) : DigitsOf(m[3]);
        task.centerX = DigitsOf(m[4]);
        task.centerY = DigitsOf(m[5]);
        task.level = DigitsOf(m[6]);
        task.firstLevel = DigitsOf(m[7]);
        task.lastLevel = DigitsOf(m[8]);
        if (cJSON_IsString(m[9])) AssignUtf8(task.cityVersion, m[9]->valuestring);
        if (cJSON_IsString(m[2])) {
            const std::string all = m[2]->valuestring;
            size_t start = 0;
            // Splitting bytes is fine for UTF-8, where '|' cannot occur inside a longer sequence.
            // Empty pieces between bars are kept: "a||b" gives "a", "" and "b".
            for (size_t bar = all.find('|'); bar != std::string::npos; bar = all.find('|', start)) {
                CVString piece;
                AssignUtf8(piece, all.substr(start, bar - start).c_str());
                task.task.Add(piece);
                start = bar + 1;
            }
            // The rest after the last bar counts only if it is not empty, so "a|b|" gives two
            // pieces and not three.
            if (start < all.size()) {
                CVString piece;
                AssignUtf8(piece, all.substr(start).c_str());
                task.task.Add(piece);
            }
        }
        tasks.Add(task);
    }
    return true;
}

// Reads just the first entry of the version list. The record is written after every check has
// passed, so a false return leaves the old versions in place.
bool CSearchParser::ParseOfflineVersion(const cJSON* root, COLVersionRecord& versions) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    int error;
    GetInt(status, "error", error);
    const cJSON* list = Array(Object(root, "content"), "version");
    if (error != 0 || list == nullptr || cJSON_GetArraySize(list) < 1) return false;
    const cJSON* first = cJSON_GetArrayItem(list, 0);
    const cJSON* pic = cJSON_GetObjectItem(first, "pic_version");
    const cJSON* task = cJSON_GetObjectItem(first, "task_version");
    const cJSON* city = cJSON_GetObjectItem(first, "city_version");
    if (!cJSON_IsObject(first) || pic == nullptr || task == nullptr || city == nullptr) return false;
    // A member that is present but not a string does not fail the reply; null is handed on in its
    // place.
    AssignUtf8(versions.picVersion, cJSON_IsString(pic) ? pic->valuestring : nullptr);
    AssignUtf8(versions.taskVersion, cJSON_IsString(task) ? task->valuestring : nullptr);
    AssignUtf8(versions.cityVersion, cJSON_IsString(city) ? city->valuestring : nullptr);
    return true;
}

// True means that a point was read, not that the service succeeded: the error value is stored
// without being tested, and the caller has to look at it.
bool CSearchParser::ParseLocation(const cJSON* root, tag_NetLocationRst& location) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    StringMemberInt(status, "error", location.error);
    const cJSON* content = Object(root, "content");
    if (content == nullptr) return false;
    StringMemberInt(content, "radius", location.radius);
    const cJSON* point = Object(content, "point");
    // Read into locals so that the location gets both coordinates or neither; the error and radius
    // may already have been stored by then.
    double x, y;
    if (!StringMemberDouble(point, "x", x) || !StringMemberDouble(point, "y", y)) return false;
    location.x = x;
    location.y = y;
    return true;
}

// Here the point is one string, "x|y", and not an object with two members. Only a missing point or
// a missing bar fails; the title and content are read without looking at the outcome.
bool CSearchParser::ParsePointInfo(const cJSON* root, tag_PoiInfo& poi) {
    const cJSON* content = Object(root, "content");
    const cJSON* point = String(content, "point");
    if (point == nullptr) return false;
    const char* text = point->valuestring;
    const char* bar = std::strchr(text, '|');
    if (bar == nullptr) return false;
    std::string x(text, static_cast<size_t>(bar - text));
    // At most 19 characters of x are converted; y is taken from the whole text after the bar.
    if (x.size() > 19) x.resize(19);
    const int wholeX = ClampToInt(TextToDouble(x.c_str()));
    const int wholeY = ClampToInt(TextToDouble(bar + 1));
    // Each coordinate was made a whole number before scaling, so decimals are lost here, unlike in
    // ReadScaledPoint: "12|8" gives (1200, 800). Multiplying by 100.0 works in double, so a large
    // value reaches ClampToInt without overflowing an int.
    poi.point = CComplexPt(ClampToInt(wholeX * 100.0), ClampToInt(wholeY * 100.0));
    GetString(content, "title", poi.name, sizeof poi.name);
    GetString(content, "content", poi.address, sizeof poi.address);
    return true;
}

}  // namespace mapengine
