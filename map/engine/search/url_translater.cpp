/*
 * Turns search, route, geocoding, tile and positioning requests into URLs by joining a host
 * setting, a fixed query and the caller's values. Map queries end with client parameters that
 * AppendCommonParams builds once from CSysInfo and then caches, so the device data must be filled
 * in before the first query. Tile URLs need SetMapDomain first and carry a short suffix of their
 * own. Positioning requests put their data into name and value lists, encoded by EncodeLocParam,
 * and give back only the address. A builder that refuses its input returns false before it writes
 * the output string.
 */
#include "map/engine/search/url_translater.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/md5_base64.h"
#include "map/engine/search/route_records.h"
#include "map/engine/search/sys_info.h"

namespace mapengine {

namespace {

// printf into engine text (ASCII formats and numbers only).
CVString fmt(const char* format, ...) {
    // Output beyond 511 characters is cut, so texts of open length, such as keywords, names and
    // key lists, are joined with + outside the format.
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return CVString(buf);
}

CVString enc(const CVString& s) { return UrlEncode(s); }
// A null text becomes an empty value, so a route node without a uid or name still encodes with all
// its separators in place.
CVString encGbk(const char* gbk) { return gbk == nullptr ? CVString() : UrlEncode(CVString(gbk)); }

// Converts in two calls: the first has no buffer and only asks for the size, the second fills the
// string, which is then cut to the count returned.
std::string toGbk(const CVString& s) {
    if (s.IsEmpty()) return std::string();
    std::string out(static_cast<std::size_t>(WideToMultiByte(kCodePageGbk, s.GetData(), -1, nullptr)), '\0');
    const int n = WideToMultiByte(kCodePageGbk, s.GetData(), -1, out.data());
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

// Cut toward zero; a value that is not a number or lies beyond an integer's
// range goes into the query as 0 or the nearest end of the range.
int trunc(double v) {
    // This test has to be explicit because both range comparisons are false for a NaN, and casting
    // a NaN or an out-of-range double to int is undefined. In range, 116.9 gives 116 and -116.9
    // gives -116.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace

// Null when there is no global object yet or no translater is published in it, so callers have to
// check the result.
CUrlTranslater* GetUrlTranslater() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    return man == nullptr ? nullptr : man->m_pUrlTranslater;
}

CUrlTranslater::CUrlTranslater() {
    m_strBase = "http://map.vaspo.invalid/";
    m_strLocation = "http://loc.vaspo.invalid/loc";
    m_strMapImageType = "m256";
    m_strSuggestion = "http://map.vaspo.invalid/";
    m_strOfflineTask = "http://map.vaspo.invalid/";
    m_strUpdate = "http://map.vaspo.invalid/";
    m_strReverseGeocode = "http://map.vaspo.invalid/";
}

// Replaces the whole domain list, while an image type outside its own range leaves the earlier
// name in force. The name table is indexed by EN_MAP_IMAGE_PIXEL_TYPE, with an unused entry at 0,
// so its order must follow the enum: 2 selects "m256" and 4 selects "sate". The range checks also
// keep the index inside the table.
void CUrlTranslater::SetMapDomain(const CVArray<CVString>& domains, int mapImageType, int sateImageType) {
    m_tileDomains.RemoveAll();
    for (int i = 0; i < domains.GetSize(); ++i) m_tileDomains.Add(domains[i]);
    static const char* kNames[] = {"", "m128", "m256", "m256H", "sate", "sateH", "rawsate", "rawsateH"};
    if (mapImageType >= MAP_IMAGE_M128 && mapImageType <= MAP_IMAGE_M256H) m_strMapImageType = kNames[mapImageType];
    if (sateImageType >= SATE_IMAGE_SATE && sateImageType <= SATE_IMAGE_RAWH)
        m_strSateImageType = kNames[sateImageType];
}

// Builds both suffix forms on the first call that finds a client identity, then reuses them; later
// changes to CSysInfo do not reach the queries. Without an identity it returns 0, leaves the text
// as it was and tries again next time. The URL builders ignore that result, so their URL then
// simply lacks these parameters.
int CUrlTranslater::AppendCommonParams(CVString& out, int encoded) {
    if (!m_bSuffixBuilt) {
        CSysInfo* info = GetSysInfo();
        if (info == nullptr) return 0;
        // Numbers and fixed punctuation only, so the same text serves the encoded and the raw
        // suffix.
        const CVString metrics =
            fmt("&ver=1&screen=(%d,%d)&dpi=(%d,%d)", info->screenWidth, info->screenHeight, info->dpiX, info->dpiY);
        const CVString os("iphone");
        m_strEncodedSuffix = CVString("&mb=") + enc(info->model) + "&os=" + enc(os) +
                             "&sv=" + enc(info->systemVersion) + "&im=" + enc(info->deviceId) +
                             "&resid=" + enc(info->channel) + metrics;
        // The raw form is for positioning texts, which EncodeLocParam encodes as a whole
        // afterwards.
        m_strRawSuffix = CVString("&mb=") + info->model + "&os=" + os + "&sv=" + info->systemVersion +
                         "&im=" + info->deviceId + "&resid=" + info->channel + metrics;
        m_bSuffixBuilt = true;
    }
    out += encoded ? m_strEncodedSuffix : m_strRawSuffix;
    return 1;
}

// Only a null name selects the numeric code; an empty name still counts as a name and gives an
// empty value.
CVString CUrlTranslater::cityValue(int code, const char* name) {
    return name != nullptr ? encGbk(name) : fmt("%d", code);
}

CVString CUrlTranslater::cityPart(int cityCode, const char* cityName) {
    return CVString("&c=") + cityValue(cityCode, cityName);
}

// A page capacity of 0 is accepted, a negative one refused. The keyword goes last, after "wd=",
// and the client parameters follow it.
bool CUrlTranslater::GetPoiInCityUrl(CVString& out, const CVString& keyword, int cityCode, int pageIndex,
                                     int pageCapacity, const char* cityName) {
    if (pageCapacity < 0) return false;
    int level = 0;
    int b[4] = {0, 0, 0, 0};
    // Level and bound stay 0 when no view source is set or the engine has no global object, and
    // the query is still sent with those zeros.
    if (m_pViewSource != nullptr && GetMainGlobalMan() != nullptr) m_pViewSource(&level, b);
    CVString query;
    if (cityName == nullptr) {
        query = fmt("?qt=con&c=%d&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&pn=%d&rn=%d&lc=0&oue=0&wd=", cityCode, level, b[0],
                    b[1], b[2], b[3], pageIndex, pageCapacity);
    } else {
        // The city name is joined outside the format because its encoded form contains percent
        // signs and has no fixed length.
        query = CVString("?qt=con&c=") + encGbk(cityName) +
                fmt("&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&pn=%d&rn=%d&lc=0&oue=0&wd=", level, b[0], b[1], b[2], b[3],
                    pageIndex, pageCapacity);
    }
    out = m_strBase + query + enc(keyword);
    AppendCommonParams(out, 1);
    return true;
}

// The same rectangle is sent twice, as "ar" and as "b", cut to whole units, with the level fixed
// at 12. The city code is accepted but not used.
bool CUrlTranslater::GetPoiInBoundsUrl(CVString& out, const CVString& keyword, double x1, double y1, double x2,
                                       double y2, int, int pageIndex, int pageCapacity) {
    if (pageCapacity < 0) return false;
    out = m_strBase +
          fmt("?qt=bd2&ie=utf-8&pn=%d&rn=%d&oue=0&ar=(%d,%d;%d,%d)&b=(%d,%d;%d,%d)&l=12&wd=", pageIndex, pageCapacity,
              trunc(x1), trunc(y1), trunc(x2), trunc(y2), trunc(x1), trunc(y1), trunc(x2), trunc(y2)) +
          enc(keyword);
    AppendCommonParams(out, 1);
    return true;
}

// Like GetPoiInBoundsUrl, but for several keywords in one text. The count goes out as "wdn"
// without being compared with that text, so the caller must keep the two in step.
bool CUrlTranslater::GetPoiMultiInBoundsUrl(CVString& out, const CVString& keywords, int keywordCount, double x1,
                                            double y1, double x2, double y2, int, int pageIndex, int pageCapacity) {
    if (pageCapacity < 0) return false;
    out = m_strBase +
          fmt("?qt=bda&ie=utf-8&pn=%d&rn=%d&oue=0&ar=(%d,%d;%d,%d)&b=(%d,%d;%d,%d)&l=12&wdn=%d&wd=", pageIndex,
              pageCapacity, trunc(x1), trunc(y1), trunc(x2), trunc(y2), trunc(x1), trunc(y1), trunc(x2), trunc(y2),
              keywordCount) +
          enc(keywords);
    AppendCommonParams(out, 1);
    return true;
}

// Writes a node as fields separated by "$$": kind, uid, coordinate, name, then empty fields. Kind
// 1 at (100.7, 200.2) with name A and no uid gives "1$$$$100,200$$A$$$$$$". Where there is no
// coordinate its field stays empty but its separators remain, so the name keeps its position. Any
// other kind returns false, which makes the route builders fail too.
bool CUrlTranslater::EncodeRouteNode(int, CVString& out, const tag_RPNode& node) {
    const CVString uid = encGbk(node.uid);
    const CVString name = encGbk(node.name);
    switch (node.kind) {
        case 2: out = CVString("2$$") + uid + "$$$$" + name + "$$$$$$"; return true;
        case 1:
        case 0:
            // Kind 1 sends its coordinate whatever the values are. Kind 0 sends it only when both
            // x and y exceed 1, so an unset (0, 0) falls back to uid and name.
            if (node.kind == 1 || (node.x > 1.0 && node.y > 1.0)) {
                out = fmt("%d$$", node.kind) + uid + "$$" + fmt("%d,%d", trunc(node.x), trunc(node.y)) + "$$" + name +
                      "$$$$$$";
            } else {
                out = CVString("0$$") + uid + "$$$$" + name + "$$$$$$";
            }
            return true;
        default: return false;
    }
}

// Picks the query by how many ends are of kind 2. With exactly one, "bse" sends that end's name as
// the search word and the other end as an encoded node. With none or both, "bt" sends both nodes.
bool CUrlTranslater::GetTransitUrl(CVString& out, const tag_RPNode& start, const tag_RPNode& end, int policy,
                                   int cityCode, const char* cityName) {
    CVString sn;
    CVString en;
    if (!EncodeRouteNode(3, sn, start) || !EncodeRouteNode(4, en, end)) return false;
    // Policies 4, 5 and 6 become 2, 3 and 4; every other value becomes 0.
    const int sy = policy == 4 ? 2 : policy == 5 ? 3 : policy == 6 ? 4 : 0;
    const CVString city = cityPart(cityCode, cityName);
    CVString query;
    if (start.kind == 2 && end.kind != 2) {
        query = fmt("?qt=bse&sy=%d&ie=utf-8&oue=0&lrn=20", sy) + city + "&wd=" + encGbk(start.name) + "&en=" + en;
    } else if (end.kind == 2 && start.kind != 2) {
        query = fmt("?qt=bse&sy=%d&ie=utf-8&oue=0&lrn=20", sy) + city + "&wd=" + encGbk(end.name) + "&sn=" + sn;
    } else {
        query = fmt("?qt=bt&sy=%d&ie=utf-8&ex=1&oue=0&lrn=20", sy) + city + "&sn=" + sn + "&en=" + en;
    }
    // Reached only with policy 6, since sy is the translated value and not the caller's policy.
    if (sy == 4) query += "&f=[0,2,4,7,5,8,9,10,11]";
    out = m_strBase + query;
    AppendCommonParams(out, 1);
    return true;
}

// Works like GetTransitUrl, but each end has its own city. When only one end is of kind 2, the
// city sent is that end's and the general city is left out; otherwise all three cities go out as
// "c", "sc" and "ec".
bool CUrlTranslater::GetDrivingUrl(CVString& out, int cityCode, int startCityCode, int endCityCode,
                                   const tag_RPNode& start, const tag_RPNode& end, int policy, const char* cityName,
                                   const char* startCityName, const char* endCityName) {
    CVString sn;
    CVString en;
    if (!EncodeRouteNode(3, sn, start) || !EncodeRouteNode(4, en, end)) return false;
    // Policies 1 and 2 pass through unchanged and anything else becomes 0, unlike the shifted
    // numbers of the transit query.
    const int sy = policy == 1 || policy == 2 ? policy : 0;
    const CVString head = fmt("?qt=nse&sy=%d&ie=utf-8&oue=0&lrn=20", sy);
    CVString query;
    if (start.kind == 2 && end.kind != 2) {
        query = head + "&c=" + cityValue(startCityCode, startCityName) + "&wd=" + encGbk(start.name) + "&en=" + en;
    } else if (end.kind == 2 && start.kind != 2) {
        query = head + "&c=" + cityValue(endCityCode, endCityName) + "&wd=" + encGbk(end.name) + "&sn=" + sn;
    } else {
        query = fmt("?qt=nav&sy=%d&ie=utf-8&oue=0&lrn=20", sy) + "&c=" + cityValue(cityCode, cityName) +
                "&sc=" + cityValue(startCityCode, startCityName) + "&ec=" + cityValue(endCityCode, endCityName) +
                "&sn=" + sn + "&en=" + en;
    }
    out = m_strBase + query;
    AppendCommonParams(out, 1);
    return true;
}

// Follows the same choice between one-end and two-end queries as GetDrivingUrl, with "wse" and
// "walk" in place of "nse" and "nav", and without a policy.
bool CUrlTranslater::GetWalkingUrl(CVString& out, int cityCode, int startCityCode, int endCityCode,
                                   const tag_RPNode& start, const tag_RPNode& end, const char* cityName,
                                   const char* startCityName, const char* endCityName) {
    CVString sn;
    CVString en;
    if (!EncodeRouteNode(3, sn, start) || !EncodeRouteNode(4, en, end)) return false;
    const CVString head("?qt=wse&ie=utf-8&oue=0&lrn=20");
    CVString query;
    if (start.kind == 2 && end.kind != 2) {
        query = head + "&c=" + cityValue(startCityCode, startCityName) + "&wd=" + encGbk(start.name) + "&en=" + en;
    } else if (end.kind == 2 && start.kind != 2) {
        query = head + "&c=" + cityValue(endCityCode, endCityName) + "&wd=" + encGbk(end.name) + "&sn=" + sn;
    } else {
        query = CVString("?qt=walk&ie=utf-8&oue=0&lrn=20") + "&c=" + cityValue(cityCode, cityName) +
                "&sc=" + cityValue(startCityCode, startCityName) + "&ec=" + cityValue(endCityCode, endCityName) +
                "&sn=" + sn + "&en=" + en;
    }
    out = m_strBase + query;
    AppendCommonParams(out, 1);
    return true;
}

bool CUrlTranslater::GetCityAtViewUrl(CVString& out, double x1, double y1, double x2, double y2, int level) {
    out = m_strBase +
          fmt("?qt=cen&b=%d,%d;%d,%d&l=%d&ie=utf-8&tn=wl01&oue=0", trunc(x1), trunc(y1), trunc(x2), trunc(y2), level);
    AppendCommonParams(out, 1);
    return true;
}

bool CUrlTranslater::GetBusLineUrl(CVString& out, int cityCode, const CVString& uid, const char* cityName) {
    // The uid comes from a reply: it is encoded like every other value.
    out = m_strBase + "?qt=bsl&ie=utf-8&oue=0" + cityPart(cityCode, cityName) + "&uid=" + enc(uid);
    AppendCommonParams(out, 1);
    return true;
}

// Needs at least one block. The blocks are joined with commas and no trailing one, because the
// bound follows directly after them.
bool CUrlTranslater::GetPoiBkgDataUrl(CVString& out, int cityCode, const CVString& key, int level,
                                      const CVArray<CVString>& blocks, int pageCapacity, int left, int bottom,
                                      int right, int top) {
    if (blocks.GetSize() == 0) return false;
    out = m_strBase + "?qt=bkg_data_ex&wd=" + enc(key) + fmt("&c=%d&rn=%d&l=%d&xy=", cityCode, pageCapacity, level);
    for (int i = 0; i < blocks.GetSize(); ++i) {
        if (i > 0) out += ",";
        out += blocks[i];
    }
    // The bound is sent in hundredths with integer division, which cuts toward zero: 12345 gives
    // 123 and -150 gives -1.
    out += fmt("&b=(%d,%d;%d,%d)", left / 100, bottom / 100, right / 100, top / 100);
    AppendCommonParams(out, 1);
    return true;
}

// An empty keyword is refused, so callers can pass the input field's text as it stands and test
// the result.
bool CUrlTranslater::GetSuggestionUrl(CVString& out, const CVString& keyword, int type, int cityCode) {
    if (keyword.IsEmpty()) return false;
    out = m_strSuggestion + "su?wd=" + enc(keyword) + fmt("&cid=%d&type=%d", cityCode, type);
    AppendCommonParams(out, 1);
    return true;
}

// A null city name selects the city code, an empty one asks for the current city's name, and any
// other name is used as given.
bool CUrlTranslater::GetGeocodeUrl(CVString& out, const CVString& address, int cityCode, const char* cityName) {
    if (cityName != nullptr) {
        char current[100] = {};
        const char* name = cityName;
        // The buffer starts zeroed and its last byte is set to 0 again after the call, so the name
        // is terminated even if the source fills all 100 bytes; longer names are limited to 99
        // bytes.
        if (name[0] == 0 && m_pCityNameSource != nullptr) {
            m_pCityNameSource(current, sizeof current);
            current[sizeof current - 1] = 0;
            name = current;
        }
        out = m_strBase + "?qt=gc&cn=" + encGbk(name) + "&ie=utf-8&oue=0&wd=" + enc(address);
    } else {
        out = m_strBase + fmt("?qt=gc&c=%d&ie=utf-8&oue=0&wd=", cityCode) + enc(address);
    }
    AppendCommonParams(out, 1);
    return true;
}

bool CUrlTranslater::GetReverseGeocodeUrl(CVString& out, int x, int y) {
    out = m_strReverseGeocode + fmt("api?x=%d&y=%d&qt=rgc", x, y);
    AppendCommonParams(out, 1);
    return true;
}

// Fails on an empty list. The ids are joined with commas, so 131 and 289 give "c=131,289". This
// query carries only the density class, not the common client parameters.
bool CUrlTranslater::GetOfflineTaskCityUrl(CVString& out, int, const CVArray<int>& cityIds) {
    if (cityIds.GetSize() == 0) return false;
    out = m_strOfflineTask + "offlinemap/?qt=taskcity&c=";
    for (int i = 0; i < cityIds.GetSize(); ++i) out += fmt(i == 0 ? "%d" : ",%d", cityIds[i]);
    CSysInfo* info = GetSysInfo();
    // One axis above 180 is enough for "hdpi"; exactly 180, or no client identity, gives "ldpi".
    const bool high = info != nullptr && (info->dpiX > 180 || info->dpiY > 180);
    out += high ? "&dpi=hdpi" : "&dpi=ldpi";
    return true;
}

bool CUrlTranslater::GetUpdateUrl(CVString& out, const CVString& fileName) {
    out = m_strUpdate + "update/" + fileName;
    return true;
}

// The suffix is filled on first use and then reused for all tile URLs.
void CUrlTranslater::AppendTileParams(CVString& out) {
    if (m_strTileSuffix.IsEmpty()) m_strTileSuffix = "&os=iphone";
    out += m_strTileSuffix;
}

// Fails without keys or before SetMapDomain has supplied a domain, and only the first domain is
// used. Kinds 0 and 3 share one query. Kind 1 at level 12 with keys "3_4" and "3_5" gives
// "?type=tra&l=12&c=3_4,3_5" after the domain, followed by the tile suffix.
bool CUrlTranslater::GetTrafficUrl(CVString& out, int kind, int level, int day, int time, const CVArray<CVString>& keys,
                                   int flag) {
    if (keys.GetSize() == 0 || m_tileDomains.GetSize() == 0) return false;
    CVString query;
    switch (kind) {
        case 0:
        case 3: query = CVString("?type=") + m_strMapImageType + fmt("&l=%d&c=", level); break;
        case 1: query = fmt("?type=tra&l=%d&c=", level); break;
        case 2: query = fmt("?type=trahis&day=%d&time=%d&l=%d&c=", day, time, level); break;
        case 4: query = CVString("?type=") + m_strSateImageType + fmt("&l=%d&c=", level); break;
        default: return false;
    }
    for (int i = 0; i < keys.GetSize(); ++i) {
        if (i > 0) query += ",";
        query += keys[i];
    }
    out = m_tileDomains[0] + query;
    AppendTileParams(out);
    // The tick count makes the URL differ from call to call, so a cache keyed by URL finds no
    // match; a non-zero flag keeps the URL repeatable.
    if (flag == 0) out += fmt("&tick=%u", GetTickCount());
    return true;
}

// The result is the Base64 form of the GBK text followed by ten characters of that text's MD5 hex
// digest, those at index 5 to 14. Both parts must come from the same bytes, so any change to the
// text has to happen before this call.
bool CUrlTranslater::EncodeLocParam(int, const CVString& text, CVString& out) {
    const std::string gbk = toGbk(text);
    char digest[33] = {};
    MD5::HexDigest(digest, reinterpret_cast<const unsigned char*>(gbk.data()), static_cast<unsigned>(gbk.size()));
    if (std::strlen(digest) != 32) return false;
    // Base64 writes four characters for every three bytes begun, plus the terminator: 5 bytes need
    // 4 * 2 + 1 = 9.
    std::vector<char> b64(4 * ((gbk.size() + 2) / 3) + 1, 0);
    Base64Encode(b64.data(), gbk.c_str());
    out = CVString(b64.data()) + CVString(std::string(digest + 5, 10).c_str());
    return true;
}

// The address goes into the URL and everything else into one "bloc" value. If the encoding fails,
// the lists and the URL are left as they were. A coordinate kind other than 0 or 1 adds no "coor"
// parameter.
bool CUrlTranslater::GetLocationUrl(CVString& out, CVArray<CVString>& names, CVArray<CVString>& values,
                                    const CVString& cell, const CVString& wifi, int coordinateKind) {
    CVString text = CVString("&cl=") + cell + "&wf=" + wifi;
    AppendCommonParams(text, 0);
    text += "&prod=riduzuruRUZ";
    if (coordinateKind == 1) text += "&coor=gcj02";
    if (coordinateKind == 0) text += "&coor=wgs84";
    CVString encoded;
    if (!EncodeLocParam(0, text, encoded)) return false;
    names.Add(CVString("bloc"));
    values.Add(encoded);
    out = m_strLocation;
    return true;
}

// Takes at most the first 20 records and ignores the rest. It returns true even when nothing was
// added, so a caller that needs data must look at the lists.
bool CUrlTranslater::GetLocUploadUrl(CVString& out, CVArray<CVString>& names, CVArray<CVString>& values,
                                     const CVArray<CVString>& records) {
    for (int i = 0; i < records.GetSize() && i < 20; ++i) {
        CVString text = records[i];
        AppendCommonParams(text, 0);
        CVString encoded;
        // A record that fails to encode is skipped, but later ones keep their own index: if record
        // 1 fails, the names are "cldc[0]" and "cldc[2]".
        if (!EncodeLocParam(0, text, encoded)) continue;
        names.Add(fmt("cldc[%d]", i));
        values.Add(encoded);
    }
    out = m_strLocation;
    return true;
}

}  // namespace mapengine
