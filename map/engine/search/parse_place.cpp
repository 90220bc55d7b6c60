// Parsers of the place and city replies: city (2), POI detail (6), city
// list (7), POI lists (11, 12, 21), multi-keyword search (45) and POI
// background data (510).

#include <cstring>
#include <string>

#include "map/engine/search/parse_util.h"
#include "map/engine/search/search_parser.h"

namespace mapengine {

using namespace parse;

namespace {

// Values 0 to 4 pass through unchanged and anything else becomes 0, so a poiType of 3 gives 3,
// while 7 or -1 gives 0. ParsePoiItem and ParsePoiDetail both set kind through this function,
// which keeps it inside 0 to 4.
int KindOfPoiType(int poiType) { return poiType >= 0 && poiType <= 4 ? poiType : 0; }

}  // namespace

// The fields come straight from "content"; a missing root or "content" returns false before the
// record is touched. ParseMapPositionFromPoi later takes its level from a tag_CityRst, so the
// level settled here matters beyond this reply.
bool CSearchParser::ParseCity(const cJSON* root, tag_CityRst& city) {
    const cJSON* content = root == nullptr ? nullptr : cJSON_GetObjectItem(root, "content");
    if (content == nullptr) return false;
    GetString(content, "cname", city.name, sizeof city.name);
    GetInt(content, "city_type", city.cityType);
    GetInt(content, "code", city.code);
    GetInt(content, "level", city.level);
    GetString(content, "uid", city.uid, sizeof city.uid);
    GetGeometry(content, "geo", city.geometry);
    int flag;
    GetInt(content, "sup_bus", flag);
    city.bus = flag == 1;
    GetInt(content, "sup_subway", flag);
    city.subway = flag == 1;
    GetInt(content, "sup_lukuang", flag);
    city.traffic = flag == 1;
    // A level of 0 counts as not given and is replaced by a default for the city type: city_type 2
    // gives level 12, city_type 0 gives 4. The range check keeps the table index valid, and a type
    // outside 0 to 3 leaves the level at 0.
    if (city.level == 0) {
        static const int kLevelOfType[] = {4, 11, 12, 13};
        if (city.cityType >= 0 && city.cityType <= 3) city.level = kLevelOfType[city.cityType];
    }
    return true;
}

// Shared by the POI lists, the multi-keyword search and ParseMapPositionFromPoi. A non-object item
// returns false with poi untouched, which the list callers use to drop the entry. Missing fields
// do not reject an item.
bool CSearchParser::ParsePoiItem(const cJSON* item, tag_PoiInfo& poi) {
    if (!cJSON_IsObject(item)) return false;
    GetGeometry(item, "geo", poi.point);
    GetInt(item, "poiType", poi.poiType);
    GetString(item, "name", poi.name, sizeof poi.name);
    GetString(item, "uid", poi.uid, sizeof poi.uid);
    GetSignedInt(item, "dis", poi.distance);
    GetString(item, "addr", poi.address, sizeof poi.address, true);
    // The cut runs only when GetString reports success, so it works on a phone text that was just
    // written.
    if (GetString(item, "tel", poi.phone, sizeof poi.phone)) CutAtNonAscii(poi.phone);
    int flag;
    GetInt(item, "detail", flag);
    poi.detail = flag == 1;
    // Must follow the read of poiType, from which kind is derived.
    poi.kind = KindOfPoiType(poi.poiType);
    return true;
}

bool CSearchParser::ParseAltKeywords(const cJSON* member, tag_QueryList& list) {
    // Reset before the type check, so a missing or malformed member still leaves a count of 0.
    // ParseList tests that 0 to decide whether to fall back to the suggested queries.
    list.count = 0;
    if (!cJSON_IsObject(member)) return false;
    // The count is the number stated by the reply, not the number of texts stored. With SENum 3
    // and an SEResult of two strings and a number, count is 3 while texts gains two entries, so
    // loop over texts by its own size.
    GetInt(member, "SENum", list.count);
    const cJSON* texts = Array(member, "SEResult");
    if (texts == nullptr) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, texts) {
        if (!cJSON_IsString(item)) continue;
        CVString text;
        AssignUtf8(text, item->valuestring);
        list.texts.Add(text);
    }
    return true;
}

bool CSearchParser::ParseSuggestQueries(const cJSON* member, tag_QueryList& list) {
    list.count = 0;
    if (!cJSON_IsArray(member)) return false;
    // This is the raw array size, taken before filtering. Elements that are not objects or have no
    // "query" are skipped below, so count can be larger than the number of texts added.
    list.count = cJSON_GetArraySize(member);
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        if (!cJSON_IsObject(item)) continue;
        const cJSON* query = cJSON_GetObjectItem(item, "query");
        if (query == nullptr) continue;
        CVString text;
        // A "query" that is not a string still adds an entry, with text left as constructed; only
        // a missing "query" is skipped.
        if (cJSON_IsString(query)) AssignUtf8(text, query->valuestring);
        list.texts.Add(text);
    }
    return true;
}

namespace {

// Selects the differences inside ParseList. InCity reads "wd" and may reuse the suggested queries
// as alternative keywords, Center also requires the places under "center", and InBounds differs
// from the shared steps just by its listKind of 2.
enum class ListType { InCity, Center, InBounds };

}  // namespace

// The steps the three POI list parsers share.
static bool ParseList(CSearchParser& p, const cJSON* root, tag_PoiListRst& list, ListType type) {
    if (type != ListType::InCity && !cJSON_IsObject(root)) return false;
    const cJSON* result = Object(root, "result");
    if (result == nullptr) return false;
    // Records which parser filled the list: 0 for InCity, 1 for Center, 2 for InBounds.
    // ParsePoiMulti marks its own record with 5.
    list.listKind = type == ListType::InCity ? 0 : type == ListType::Center ? 1 : 2;
    p.GetInt(result, "total", list.total);
    int otherCities;
    p.GetInt(result, "op_gel", otherCities);
    list.otherCities = otherCities != 0;
    if (type == ListType::InCity) p.GetString(result, "wd", list.keyword, sizeof list.keyword);

    const cJSON* psrs = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, "psrs") : nullptr;
    // InCity makes the call even when "psrs" is missing, because ParseAltKeywords then sets the
    // count to 0 and the fallback below can rely on it. The other two types leave altKeywords
    // untouched unless "psrs" is an object.
    if (type == ListType::InCity || cJSON_IsObject(psrs)) p.ParseAltKeywords(psrs, list.altKeywords);
    const cJSON* suggest = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, "suggest_query") : nullptr;
    p.ParseSuggestQueries(suggest, list.suggestQueries);
    // Has to come after both keyword lists are parsed. The test is on count, so a reply with SENum
    // 0 takes over the suggestions even if SEResult held texts. The whole record is assigned,
    // count included.
    if (type == ListType::InCity && list.altKeywords.count == 0) list.altKeywords = list.suggestQueries;

    if (const cJSON* content = Array(root, "content")) {
        // Size of the array in the reply, including entries that ParsePoiItem rejects. Ten
        // elements of which one is not an object give count 10 and nine entries added to pois.
        list.count = cJSON_GetArraySize(content);
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, content) {
            tag_PoiInfo poi;
            if (p.ParsePoiItem(item, poi)) list.pois.Add(poi);
        }
    }
    // The places around which the search was made are mandatory for this type. Without the "poi"
    // array the result is false, although the totals, keywords and pois read above stay in the
    // list.
    if (type == ListType::Center) {
        const cJSON* centre = Array(Object(root, "center"), "poi");
        if (centre == nullptr) return false;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, centre) {
            tag_PoiInfo poi;
            if (p.ParsePoiItem(item, poi)) list.centerPois.Add(poi);
        }
    }
    return true;
}

bool CSearchParser::ParsePoiList(const cJSON* root, tag_PoiListRst& list) {
    return ParseList(*this, root, list, ListType::InCity);
}

bool CSearchParser::ParsePoiListCenter(const cJSON* root, tag_PoiListRst& list) {
    return ParseList(*this, root, list, ListType::Center);
}

bool CSearchParser::ParsePoiListInBounds(const cJSON* root, tag_PoiListRst& list) {
    return ParseList(*this, root, list, ListType::InBounds);
}

bool CSearchParser::ParseBusLineInfo(const cJSON* item, tag_BusLineInfo& line) {
    if (!cJSON_IsObject(item)) return false;
    GetString(item, "addr", line.address, sizeof line.address, true);
    GetString(item, "name", line.name, sizeof line.name);
    GetString(item, "uid", line.uid, sizeof line.uid);
    return true;
}

// Reads its fields directly from "content" rather than through ParsePoiItem, so a change to the
// shared fields, such as the phone cut or the kind rule, has to be made in both places. Unlike
// ParsePoiItem it reads "zip" but not "dis" or "detail".
bool CSearchParser::ParsePoiDetail(const cJSON* root, tag_PoiDetailRst& detail) {
    const cJSON* content = root == nullptr ? nullptr : cJSON_GetObjectItem(root, "content");
    if (content == nullptr) return false;
    tag_PoiInfo& poi = detail.poi;
    GetInt(content, "poiType", poi.poiType);
    GetString(content, "uid", poi.uid, sizeof poi.uid);
    GetString(content, "name", poi.name, sizeof poi.name);
    GetString(content, "addr", poi.address, sizeof poi.address, true);
    if (GetString(content, "tel", poi.phone, sizeof poi.phone)) CutAtNonAscii(poi.phone);
    GetString(content, "zip", poi.postCode, sizeof poi.postCode);
    GetGeometry(content, "geo", poi.point);
    // The extension is optional: when "ext" is absent, or its parts are incomplete, the detail
    // still succeeds because the return value is not used.
    if (const cJSON* ext = Object(content, "ext")) ParsePoiExt(ext, detail.ext);
    poi.kind = KindOfPoiType(poi.poiType);
    // Types 1 and 3 carry bus lines and fail without a "blinfo" array. The test comes last, so the
    // general fields are already stored when false is returned. For other types "blinfo" is
    // ignored.
    if (poi.poiType == 1 || poi.poiType == 3) {
        const cJSON* lines = Array(content, "blinfo");
        if (lines == nullptr) return false;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, lines) {
            tag_BusLineInfo line;
            if (ParseBusLineInfo(item, line)) poi.busLines.Add(line);
        }
    }
    return true;
}

bool CSearchParser::ParsePoiExt(const cJSON* ext, tag_PoiExtInfo& extension) {
    if (!cJSON_IsObject(ext)) return false;
    const cJSON* source = String(ext, "src_name");
    // -1 marks a missing or non-string "src_name". The kind has to be settled before "around_info"
    // is read, since it decides how that member is interpreted.
    extension.sourceKind = source == nullptr ? -1 : GetExtSourceKind(source->valuestring);
    // The list helpers accept the null that cJSON_GetObjectItem returns for a missing member:
    // their array check fails and the target list stays as it was.
    ParseExtItems(cJSON_GetObjectItem(ext, "detail_info"), extension.details);
    ParseTitleLinks(cJSON_GetObjectItem(ext, "title_link"), extension.titleLinks);
    if (const cJSON* pictures = Array(ext, "pic")) {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, pictures) {
            if (!cJSON_IsString(item)) continue;
            CVString picture;
            AssignUtf8(picture, item->valuestring);
            extension.pictures.Add(picture);
        }
    }
    if (const cJSON* price = String(ext, "price")) AssignUtf8(extension.price, price->valuestring);
    const cJSON* around = cJSON_GetObjectItem(ext, "around_info");
    // Kind 5 means subway data: "around_info" then holds exits and "line_info" the lines. For
    // other kinds the same "around_info" member is a plain list of titled items, so the two
    // readings must not be mixed.
    if (extension.sourceKind == 5) {
        ParseSubwayLines(cJSON_GetObjectItem(ext, "line_info"), extension.subwayLines);
        ParseSubwayExits(around, extension.exits);
    } else {
        ParseExtItems(around, extension.surroundings);
    }
    return true;
}

// Common body of ParseExtItems and ParseTitleLinks, which differ just in the key that fills
// entry.text: "info" or "link". An object with neither title nor text still adds an entry;
// non-objects are skipped.
static bool ParseTitledItems(const cJSON* member, const char* textKey, CRecordArray<tag_PoiExtItem>& items) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        if (!cJSON_IsObject(item)) continue;
        tag_PoiExtItem entry;
        if (const cJSON* title = String(item, "title")) AssignUtf8(entry.title, title->valuestring);
        if (const cJSON* text = String(item, textKey)) AssignUtf8(entry.text, text->valuestring);
        items.Add(entry);
    }
    return true;
}

bool CSearchParser::ParseExtItems(const cJSON* member, CRecordArray<tag_PoiExtItem>& items) {
    return ParseTitledItems(member, "info", items);
}

bool CSearchParser::ParseTitleLinks(const cJSON* member, CRecordArray<tag_PoiExtItem>& items) {
    return ParseTitledItems(member, "link", items);
}

bool CSearchParser::ParseSubwayLines(const cJSON* member, CRecordArray<tag_SubWayLineInfo>& lines) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        if (!cJSON_IsObject(item)) continue;
        tag_SubWayLineInfo line;
        GetString(item, "line_name", line.lineName, sizeof line.lineName);
        GetString(item, "terminals", line.terminals, sizeof line.terminals);
        GetString(item, "first_time", line.firstTime, sizeof line.firstTime);
        GetString(item, "last_time", line.lastTime, sizeof line.lastTime);
        GetString(item, "uid", line.uid, sizeof line.uid);
        lines.Add(line);
    }
    return true;
}

bool CSearchParser::ParseSubwayExits(const cJSON* member, CRecordArray<tag_SubWayAroundInfo>& exits) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        // Nested arrays are flattened; the JSON parser bounds their depth.
        if (cJSON_IsArray(item)) {
            // Writes to the same output array, so the order of the reply is kept: [[A, B], C]
            // gives A, B, C.
            ParseSubwayExits(item, exits);
            continue;
        }
        const cJSON* name = String(item, "exit_name");
        // An exit needs a string "exit_name"; its surroundings and bus stops are optional.
        if (name == nullptr) continue;
        tag_SubWayAroundInfo exit;
        AssignUtf8(exit.exitName, name->valuestring);
        if (const cJSON* round = String(item, "exit_round")) AssignUtf8(exit.exitSurroundings, round->valuestring);
        if (const cJSON* stops = String(item, "bs_info")) AssignUtf8(exit.busStops, stops->valuestring);
        exits.Add(exit);
    }
    return true;
}

bool CSearchParser::ParseCityInfo(const cJSON* item, tag_CityInfo& city) {
    if (!cJSON_IsObject(item)) return false;
    GetInt(item, "code", city.code);
    GetString(item, "name", city.name, sizeof city.name);
    GetInt(item, "num", city.count);
    return true;
}

bool CSearchParser::ParseCityInfoArray(const cJSON* member, CRecordArray<tag_CityInfo>& cities) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        tag_CityInfo city;
        if (ParseCityInfo(item, city)) cities.Add(city);
    }
    return true;
}

bool CSearchParser::ParseCityList(const cJSON* root, tag_CityListRst& list) {
    const cJSON* result = Object(root, "result");
    if (result == nullptr) return false;
    int flag;
    GetInt(result, "current_null", flag);
    list.noCurrentCity = flag == 1;
    ParseCityInfoArray(cJSON_GetObjectItem(root, "content"), list.cities);
    // Counted from the stored cities, so it matches the array even when malformed entries were
    // dropped. A reply without "content" still succeeds, because the result of ParseCityInfoArray
    // is ignored.
    list.cityCount = list.cities.GetSize();
    return true;
}

// Fills parallel arrays: totals gets one number per entry of "result_array", while counts and pois
// get one element per element of "content".
bool CSearchParser::ParsePoiMulti(const cJSON* root, tag_PoiMultiRst& result) {
    const cJSON* entries = Array(Object(root, "result"), "result_array");
    if (entries == nullptr) return false;
    result.listKind = 5;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, entries) {
        // A malformed entry ends the parse with false instead of being skipped. Skipping it would
        // shift the later totals against the position of their keyword.
        if (!cJSON_IsObject(entry)) return false;
        int total;
        GetInt(entry, "total", total);
        result.totals.Add(total);
    }
    if (const cJSON* content = Array(root, "content")) {
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, content) {
            // An element that is not an array still adds a count of 0 and an empty list, so counts
            // and pois stay in step with the index in "content".
            CRecordArray<tag_PoiInfo> pois;
            int count = 0;
            if (cJSON_IsArray(element)) {
                count = cJSON_GetArraySize(element);
                const cJSON* item = nullptr;
                cJSON_ArrayForEach(item, element) {
                    tag_PoiInfo poi;
                    if (ParsePoiItem(item, poi)) pois.Add(poi);
                }
            }
            result.counts.Add(count);
            result.pois.Add(pois);
        }
    }
    return true;
}

namespace {

// "level_x_y": the three numbers, false with fewer than two "_".
bool ParseTileId(const char* text, int (&numbers)[3]) {
    // The second search starts one character after the first "_", otherwise it would find the same
    // one again. The null test comes first because strchr must not be given a null pointer.
    const char* first = std::strchr(text, '_');
    const char* second = first == nullptr ? nullptr : std::strchr(first + 1, '_');
    if (second == nullptr) return false;
    // The pieces are not cut apart: for "12_345_678" the calls get "12_345_678", "345_678" and
    // "678". The first two therefore depend on TextToInt stopping at the underscore.
    numbers[0] = TextToInt(text);
    numbers[1] = TextToInt(first + 1);
    numbers[2] = TextToInt(second + 1);
    return true;
}

}  // namespace

bool CSearchParser::ParsePoiBkgData(const cJSON* root, tag_PoiBkgDataRst& result) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    // Blocks and keyword are emptied so that a reused record does not mix two replies. This
    // happens after the status check, so a reply without "result" leaves the old data in place.
    result.blocks.RemoveAll();
    result.keyword.Empty();
    GetInt(status, "count", result.count);
    GetInt(status, "error", result.error);
    if (const cJSON* keyword = String(status, "wd")) AssignUtf8(result.keyword, keyword->valuestring);
    const cJSON* content = Array(root, "content");
    // No "content" is a valid reply: count, error and keyword are set and there are no blocks.
    if (content == nullptr) return true;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, content) {
        if (!cJSON_IsObject(item)) continue;
        const cJSON* tileId = String(item, "tileid");
        int numbers[3];
        // An entry whose tile id is missing or does not have three parts is skipped, and the
        // following ones are still read. The order of the tests keeps a null tileId from being
        // dereferenced.
        if (tileId == nullptr || !ParseTileId(tileId->valuestring, numbers)) continue;
        const cJSON* uids = Array(item, "uids");
        if (uids == nullptr) return true;
        tag_PoiBkgDataElem block;
        block.level = numbers[0];
        block.x = numbers[1];
        block.y = numbers[2];
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, uids) {
            tag_PoiBkgBaseData poi;
            GetUIntAsDouble(entry, "x", poi.x);
            GetUIntAsDouble(entry, "y", poi.y);
            GetString(entry, "uid", poi.uid, sizeof poi.uid);
            GetString(entry, "name", poi.name, sizeof poi.name);
            // No entry of "uids" is filtered out here, so block.pois has as many elements as the
            // array in the reply.
            block.pois.Add(poi);
        }
        result.blocks.Add(block);
    }
    return true;
}

}  // namespace mapengine
