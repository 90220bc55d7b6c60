/*
 * Copies the engine's search records into the result objects that delegates receive. Text goes
 * from GBK fields or engine strings through wide units to UTF-8, and places from the POI records
 * are built by one shared helper. The converters that return bool answer false only for a null
 * record; "found nothing" is shown instead by an empty list or an unset optional, which the
 * notifier turns into an error code. Text and lists are copied into the result, so it does not
 * depend on the record afterwards.
 */
#include "map/sdk/result_conversion.h"

#include <cstring>
#include <vector>

#include "map/engine/runtime/graphics/complex_pt.h"
#include "map/engine/search/other_records.h"
#include "map/engine/search/place_records.h"
#include "map/engine/search/route_records.h"
#include "map/engine/search/search_types.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/search.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// Runs the conversion twice, first without a buffer to learn the size, then to write. The size
// includes a closing zero byte, so 1 or less means no text, and the last byte is cut off at the
// end: "AB" needs 3 bytes and leaves 2.
std::string Utf8FromUnits(const unsigned short* units, int count) {
    if (units == nullptr || count <= 0) return {};
    const int bytes = WideToMultiByte(kCodePageUtf8, units, count, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    const int written = WideToMultiByte(kCodePageUtf8, units, count, out.data());
    out.resize(written > 0 ? static_cast<std::size_t>(written - 1) : 0);
    return out;
}

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    // N is taken from the array itself, so a field filled to its last byte without a closing zero
    // is not read past its end.
    return TextFromGbk(field, N);
}

template <std::size_t N>
std::optional<std::string> TextIfAny(const char (&field)[N]) {
    // An empty field becomes an unset value, whereas Text would give an empty string.
    if (field[0] == '\0') return std::nullopt;
    return TextFromGbk(field, N);
}

// The POI fill shared by every place answer.
std::shared_ptr<DIZPoiInfo> PoiFrom(const tag_PoiInfo& poi, const std::optional<std::string>& city, bool withUid) {
    auto info = std::make_shared<DIZPoiInfo>();
    info->name = Text(poi.name);
    if (withUid) info->uid = Text(poi.uid);
    info->address = TextIfAny(poi.address);
    info->phone = TextIfAny(poi.phone);
    info->postcode = TextIfAny(poi.postCode);
    info->city = city;
    info->epoitype = poi.kind;
    // CoordinateFromGeometry reads the first point of the first part without a check, so both
    // counts are tested first. A place without geometry keeps the default pt.
    if (poi.point.GetPartSize() > 0 && poi.point.GetPartPtCount(0) > 0) info->pt = CoordinateFromGeometry(poi.point);
    return info;
}

// Rounds up: with a capacity of 10, a total of 21 gives 3 pages, 20 gives 2 and 0 gives 0. The
// capacity is the one set at conversion time and must not be 0.
int PageCount(int total) {
    const int capacity = DIZSearch::requestPageCapacity();
    return total / capacity + (total % capacity != 0 ? 1 : 0);
}

std::shared_ptr<DIZCityListInfo> CityFrom(const tag_CityInfo& entry) {
    auto city = std::make_shared<DIZCityListInfo>();
    city->num = entry.count;
    city->city = Text(entry.name);
    return city;
}

}  // namespace

std::string TextFromGbk(const char* gbk, std::size_t capacity) {
    if (gbk == nullptr) return {};
    // The search for the closing zero stops at capacity, so the field need not have one.
    const std::size_t length = strnlen(gbk, capacity);
    if (length == 0) return {};
    // A GBK character takes one or two bytes and yields at most one unit here, so length units are
    // enough; the extra one leaves room for a closing zero.
    std::vector<unsigned short> units(length + 1, 0);
    const int count = MultiByteToWide(kCodePageGbk, gbk, static_cast<int>(length), units.data());
    return Utf8FromUnits(units.data(), count);
}

std::string TextFromEngine(const CVString& text) { return Utf8FromUnits(text.GetData(), text.GetLength()); }

DIZCoordinate CoordinateFromGeometry(const CComplexPt& geometry) {
    // Hundredths of metres, cut toward zero to whole metres.
    const _VPoint p = geometry.GetPartPt(0, 0);
    // The whole-number division comes before the cast, so 1299 becomes 12 metres and -199 becomes
    // -1.
    return CoordinateFromMercator(static_cast<double>(p.x / 100), static_cast<double>(p.y / 100));
}

bool getPoiResult(DIZPoiResultList& out, const void* record, int type) {
    if (record == nullptr) return false;
    if (type == SRT_CITY_LIST) {
        const auto& list = *static_cast<const tag_CityListRst*>(record);
        auto result = std::make_shared<DIZPoiResult>();
        // The list is set even when it has no cities, and a result is added either way, so an
        // empty city list still reaches the delegate as kSearchOk.
        result->cityList.emplace();
        for (int i = 0; i < list.cities.GetSize(); ++i) result->cityList->push_back(CityFrom(list.cities[i]));
        out.push_back(result);
        return true;
    }
    if (type == SRT_POI_IN_CITY || type == SRT_POI_CENTER || type == SRT_POI_IN_BOUNDS) {
        const auto& list = *static_cast<const tag_PoiListRst*>(record);
        // The record names the city once; it is copied to each place, or left unset on all of them
        // when blank.
        const std::optional<std::string> city = TextIfAny(list.city.name);
        auto result = std::make_shared<DIZPoiResult>();
        result->poiInfoList.emplace();
        for (int i = 0; i < list.pois.GetSize(); ++i) result->poiInfoList->push_back(PoiFrom(list.pois[i], city, true));
        result->pageIndex = list.pageIndex;
        result->currPoiNum = static_cast<int>(result->poiInfoList->size());
        result->totalPoiNum = list.total;
        result->pageNum = PageCount(list.total);
        out.push_back(result);
        return true;
    }
    if (type == SRT_POI_MULTI) {
        const auto& multi = *static_cast<const tag_PoiMultiRst*>(record);
        const std::optional<std::string> city = TextIfAny(multi.city.name);
        bool any = false;
        // Each group yields one result, even an empty group, so positions in out match the groups:
        // sizes 3, 0 and 2 give three results, the middle one without a poiInfoList.
        for (int k = 0; k < multi.pois.GetSize(); ++k) {
            auto result = std::make_shared<DIZPoiResult>();
            const auto& pois = multi.pois[k];
            if (pois.GetSize() > 0) {
                any = true;
                result->poiInfoList.emplace();
                for (int i = 0; i < pois.GetSize(); ++i) result->poiInfoList->push_back(PoiFrom(pois[i], city, false));
                // The totals array may be shorter than the groups; a group without a total reports
                // 0 places in all and 0 pages.
                const int total = k < multi.totals.GetSize() ? multi.totals[k] : 0;
                result->pageIndex = multi.pageIndex;
                result->currPoiNum = pois.GetSize();
                result->totalPoiNum = total;
                result->pageNum = PageCount(total);
            }
            out.push_back(result);
        }
        // When all groups are empty the placeholders are removed, so that DeliverPoi sees an empty
        // list and reports kSearchNoResult.
        if (!any) out.clear();
        return true;
    }
    // Any other type leaves out untouched yet returns true, which DeliverPoi also reports as
    // kSearchNoResult.
    return true;
}

bool getAddrInfo(DIZAddrInfo& out, const tag_PoiListRst* record) {
    if (record == nullptr) return false;
    out.strAddr = Text(record->address);
    DIZGeocoderAddressComponent& c = out.addressComponent;
    c.streetNumber = Text(record->streetNumber);
    c.streetName = Text(record->street);
    c.district = Text(record->district);
    c.province = Text(record->province);
    c.city = Text(record->cityName);
    out.hasAddressComponent = true;
    // These x and y go in as they are, without the division by 100 that geometry points need.
    out.geoPt = CoordinateFromMercator(record->x, record->y);
    if (record->pois.GetSize() > 0) {
        // A blank city is passed on as unset, in line with what TextIfAny does for the POI lists.
        const std::optional<std::string> city = c.city.empty() ? std::nullopt : std::optional<std::string>(c.city);
        out.poiList.emplace();
        for (int i = 0; i < record->pois.GetSize(); ++i) out.poiList->push_back(PoiFrom(record->pois[i], city, false));
    }
    return true;
}

// Fills only the text and the position; hasAddressComponent and poiList keep their defaults.
bool getGeocodeInfo(DIZAddrInfo& out, const tag_GeocodeRst* record) {
    if (record == nullptr) return false;
    out.strAddr = Text(record->address);
    out.geoPt = CoordinateFromMercator(record->x, record->y);
    return true;
}

void getSuggestionResult(DIZSuggestionResult& out, const tag_SuggestionResult* record) {
    // Returning early leaves keyList unset, which is how DeliverSuggestion knows there is nothing
    // to show.
    if (record == nullptr || record->keys.GetSize() == 0) return;
    std::vector<std::string> keys;
    std::vector<std::string> cities;
    for (int i = 0; i < record->keys.GetSize(); ++i) {
        std::string key = TextFromEngine(record->keys[i]);
        bool seen = false;
        for (const auto& k : keys) seen = seen || k == key;
        // A repeated key is skipped together with its city, so the two lists keep equal length and
        // matching positions: keys A, B, A with cities X, Y, Z give A, B and X, Y. A key without a
        // city entry gets an empty string to hold its place.
        if (seen) continue;
        keys.push_back(std::move(key));
        cities.push_back(i < record->firstPieces.GetSize() ? TextFromEngine(record->firstPieces[i]) : std::string());
    }
    out.keyList = std::move(keys);
    out.cityList = std::move(cities);
}

int getRouteAddrResult(DIZRouteAddrResult& out, const tag_RPAddrRst* record) {
    // -1 lies outside the route kinds DeliverRouteAddr acts on, so a missing record leads to no
    // callback.
    if (record == nullptr) return -1;
    auto places = [](const CRecordArray<tag_RPAddrPoi>& from) {
        DIZPoiInfoList list;
        for (int i = 0; i < from.GetSize(); ++i) {
            auto info = std::make_shared<DIZPoiInfo>();
            info->name = Text(from[i].name);
            info->address = Text(from[i].address);
            info->pt = CoordinateFromGeometry(from[i].point);
            list.push_back(info);
        }
        return list;
    };
    auto cities = [](const CRecordArray<tag_CityInfo>& from) {
        DIZCityList list;
        for (int i = 0; i < from.GetSize(); ++i) list.push_back(CityFrom(from[i]));
        return list;
    };
    // Each list is set only when it has entries; DeliverRouteAddr tests the two place lists for
    // transit, and an empty but set list would pass that test.
    if (record->startPlaces.GetSize() > 0) out.startPoiList = places(record->startPlaces);
    if (record->startCities.GetSize() > 0) out.startCityList = cities(record->startCities);
    if (record->endPlaces.GetSize() > 0) out.endPoiList = places(record->endPlaces);
    if (record->endCities.GetSize() > 0) out.endCityList = cities(record->endCities);
    return record->routeKind;
}

}  // namespace mapsdk
