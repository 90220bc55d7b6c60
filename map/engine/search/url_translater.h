#pragma once

// The map service's query URLs. Every builder writes a complete URL into the
// caller's string and says whether it could build it. Text going into a
// query is UTF-8 and percent-encoded (UrlEncode); GBK texts are converted
// first. The HTTP client wraps each URL into the relay request later.
//
// The service's host addresses are settings (defaults that never resolve);
// the paths and queries are fixed. The client parameters appended to the
// queries come from the client identity and are built once, on first use.

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

struct tag_RPNode;

enum EN_MAP_IMAGE_PIXEL_TYPE {
    MAP_IMAGE_M128 = 1,
    MAP_IMAGE_M256 = 2,
    MAP_IMAGE_M256H = 3,
    SATE_IMAGE_SATE = 4,
    SATE_IMAGE_SATEH = 5,
    SATE_IMAGE_RAW = 6,
    SATE_IMAGE_RAWH = 7,
};

class CUrlTranslater {
public:
    // The visible map level and its tile-aligned bound (left, bottom, right,
    // top); 0 when no map is shown.
    using ViewSource = int (*)(int* level, int bound[4]);
    // The current city's name as GBK (empty when there is none).
    using CityNameSource = void (*)(char* gbk, int capacity);

    CUrlTranslater();

    // Host addresses (settings). The base address ends with "/".
    void SetBaseAddress(const CVString& a) { m_strBase = a; }
    void SetLocationAddress(const CVString& a) { m_strLocation = a; }
    void SetSuggestionAddress(const CVString& a) { m_strSuggestion = a; }
    void SetOfflineTaskAddress(const CVString& a) { m_strOfflineTask = a; }
    void SetUpdateAddress(const CVString& a) { m_strUpdate = a; }
    void SetReverseGeocodeAddress(const CVString& a) { m_strReverseGeocode = a; }
    void SetViewSource(ViewSource source) { m_pViewSource = source; }
    void SetCityNameSource(CityNameSource source) { m_pCityNameSource = source; }

    void SetMapDomain(const CVArray<CVString>& domains, int mapImageType, int sateImageType);
    const CVString& GetMapImageType() const { return m_strMapImageType; }
    const CVString& GetSateImageType() const { return m_strSateImageType; }
    // Appends the client parameters (encoded or raw); 0 without a client identity.
    int AppendCommonParams(CVString& out, int encoded);

    bool GetPoiInCityUrl(CVString& out, const CVString& keyword, int cityCode, int pageIndex, int pageCapacity,
                         const char* cityName);
    bool GetPoiInBoundsUrl(CVString& out, const CVString& keyword, double x1, double y1, double x2, double y2,
                           int cityCode, int pageIndex, int pageCapacity);
    bool GetPoiMultiInBoundsUrl(CVString& out, const CVString& keywords, int keywordCount, double x1, double y1,
                                double x2, double y2, int cityCode, int pageIndex, int pageCapacity);
    bool GetTransitUrl(CVString& out, const tag_RPNode& start, const tag_RPNode& end, int policy, int cityCode,
                       const char* cityName);
    bool GetDrivingUrl(CVString& out, int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                       const tag_RPNode& end, int policy, const char* cityName, const char* startCityName,
                       const char* endCityName);
    bool GetWalkingUrl(CVString& out, int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                       const tag_RPNode& end, const char* cityName, const char* startCityName, const char* endCityName);
    bool EncodeRouteNode(int which, CVString& out, const tag_RPNode& node);
    bool GetCityAtViewUrl(CVString& out, double x1, double y1, double x2, double y2, int level);
    bool GetBusLineUrl(CVString& out, int cityCode, const CVString& uid, const char* cityName);
    bool GetPoiBkgDataUrl(CVString& out, int cityCode, const CVString& key, int level, const CVArray<CVString>& blocks,
                          int pageCapacity, int left, int bottom, int right, int top);
    bool GetSuggestionUrl(CVString& out, const CVString& keyword, int type, int cityCode);
    bool GetGeocodeUrl(CVString& out, const CVString& address, int cityCode, const char* cityName);
    bool GetReverseGeocodeUrl(CVString& out, int x, int y);
    bool GetOfflineTaskCityUrl(CVString& out, int unused, const CVArray<int>& cityIds);
    bool GetUpdateUrl(CVString& out, const CVString& fileName);
    // Tile URLs of every kind (0 base map, 1 live traffic, 2 traffic of a day
    // and time, 3 offline download, 4 satellite) for the keys "%d_%d" of a
    // tile request; flag 0 appends the tick count.
    bool GetTrafficUrl(CVString& out, int kind, int level, int day, int time, const CVArray<CVString>& keys, int flag);
    void AppendTileParams(CVString& out);
    bool GetLocationUrl(CVString& out, CVArray<CVString>& names, CVArray<CVString>& values, const CVString& cell,
                        const CVString& wifi, int coordinateKind);
    bool EncodeLocParam(int unused, const CVString& text, CVString& out);
    bool GetLocUploadUrl(CVString& out, CVArray<CVString>& names, CVArray<CVString>& values,
                         const CVArray<CVString>& records);

private:
    CVString cityPart(int cityCode, const char* cityName);
    CVString cityValue(int code, const char* name);

    CVString m_strBase;
    CVString m_strLocation;
    CVString m_strMapImageType;
    CVString m_strSateImageType;
    CVArray<CVString> m_tileDomains;
    CVString m_strEncodedSuffix;
    CVString m_strRawSuffix;
    bool m_bSuffixBuilt = false;
    CVString m_strTileSuffix;
    CVString m_strSuggestion;
    CVString m_strOfflineTask;
    CVString m_strUpdate;
    CVString m_strReverseGeocode;
    ViewSource m_pViewSource = nullptr;
    CityNameSource m_pCityNameSource = nullptr;
};

// The running engine's URL translater, or null.
CUrlTranslater* GetUrlTranslater();

}  // namespace mapengine
