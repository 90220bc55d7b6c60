// Places: cities, provinces, categories, districts and the shop searches of the
// home list, the keyword search and the shop picker's map.

#include "tools/community_service/service_internals.h"

namespace community {

// Adds the place lookups. They use Gate::None, so serve() passes them a null account, and they
// read the state without changing it.
void CommunityService::Impl::addPlaceEndpoints() {
    using R = const RecordedRequest&;

    add("URL_getCityNumber", Gate::None, [](Impl& s, R, cJSON*) {
        Json out = ok();
        cJSON* list = cJSON_AddArrayToObject(out.get(), "cityList");
        const cJSON* city = nullptr;
        cJSON_ArrayForEach(city, s.section("cities")) {
            cJSON* entry = cJSON_CreateObject();
            // Only these four members go out; one that a city lacks is sent as null by
            // copyMember().
            for (const char* key : {"id", "cityNumber", "cityName", "cityChinaName"}) copyMember(entry, city, key);
            cJSON_AddItemToArray(list, entry);
        }
        return out;
    });

    add("URL_getCityNumberByCityName", Gate::None, [](Impl& s, R req, cJSON*) {
        std::string name = req.field("cityName").value_or("");
        // "市" takes three bytes in UTF-8, so the nine bytes of "上海市" become the six of "上海". A
        // name that is nothing but "市" is kept, because its size is not above 3.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "市") == 0) name.resize(name.size() - 3);
        // An empty name skips the search, so it cannot match a city whose name reads as empty
        // text.
        const cJSON* city = name.empty() ? nullptr : s.findBy("cities", "cityChinaName", name);
        if (!city) return refuse("没有找到该城市");
        Json out = ok();
        copyMember(out.get(), city, "id", "cityId");
        copyMember(out.get(), city, "cityNumber");
        copyMember(out.get(), city, "cityChinaName", "cityName");
        return out;
    });

    add("URL_IP", Gate::None, [](Impl& s, R, cJSON*) {
        // The answer is the state's fixed "ipCity" entry; the address the request came from plays
        // no part.
        const cJSON* located = get(s.state.get(), "ipCity");
        if (!cJSON_IsObject(located)) return refuse("无法确定所在城市");
        Json out = ok();
        for (const char* key : {"cityId", "cityName", "cityNumber"}) copyMember(out.get(), located, key);
        return out;
    });

    add("URL_getCitiesByProvinceId", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string province = req.field("province").value_or("");
        // An unknown province is refused, while a known one without cities gets an empty list.
        if (province.empty() || !s.findBy("provinces", "id", province)) return refuse("省份不存在");
        Json out = ok();
        cJSON* list = cJSON_AddArrayToObject(out.get(), "city");
        const cJSON* city = nullptr;
        cJSON_ArrayForEach(city, s.section("cities")) {
            if (textOf(city, "provinceId") != province) continue;
            cJSON* entry = cJSON_CreateObject();
            copyMember(entry, city, "id");
            copyMember(entry, city, "cityChinaName", "name");
            copyMember(entry, city, "cityNumber");
            cJSON_AddItemToArray(list, entry);
        }
        return out;
    });

    add("URL_getCategory", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string cityId = req.field("cityId").value_or("");
        if (cityId.empty()) return refuse("缺少城市");
        Json out = ok();
        // The reply owns and frees its tree, so the list that belongs to the state has to be
        // copied.
        cJSON_AddItemToObject(out.get(), "category", cJSON_Duplicate(s.categoriesFor(cityId), true));
        return out;
    });

    // Filters the shops, sorts them by distance when a position is given, and then cuts out one
    // page. Each filter that is left empty lets all shops pass.
    add("URL_searchStores", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 20);
        if (page.bad) return refuse(kBadPaging);
        const std::string cityNumber = req.field("cityNumber").value_or("");
        // A missing category counts as "0", which stands for all categories in the filter below.
        const std::string category = req.field("categoryId").value_or("0");
        const std::string keyWord = req.field("keyWord").value_or("");
        const std::string address = req.field("address").value_or("");
        const auto range = numberOf(req.field("range").value_or(""));
        const auto lon = numberOf(req.field("lon").value_or(""));
        const auto lat = numberOf(req.field("lat").value_or(""));
        // All three values are needed. If one is missing or is no number, the search neither
        // filters nor sorts by distance. distanceTo() reads `lat` and `lon` unchecked, so it may
        // be called only when this is true.
        const bool nearby = range && lon && lat;
        auto distanceTo = [&](const cJSON* shop) {
            // A shop without coordinates is measured as if it lay at 0, 0.
            return distanceMetres(*lat, *lon, numberOf(get(shop, "lat")).value_or(0),
                                  numberOf(get(shop, "lon")).value_or(0));
        };
        auto contains = [](const cJSON* shop, const std::string& text) {
            // The match is on bytes and so on exact case; a hit in either the name or the address
            // is enough.
            return textOf(shop, "shopName").find(text) != std::string::npos ||
                   textOf(shop, "address").find(text) != std::string::npos;
        };
        auto shops = s.shopsWhere([&](const cJSON* shop) {
            if (!cityNumber.empty() && textOf(shop, "cityNumber") != cityNumber) return false;
            if (!category.empty() && category != "0" && textOf(shop, "categoryId") != category) return false;
            if (!keyWord.empty() && !contains(shop, keyWord)) return false;
            if (!address.empty() && !contains(shop, address)) return false;
            // The test of `nearby` comes first, so the distance is not worked out when no position
            // was given.
            return !nearby || distanceTo(shop) <= *range;
        });
        // The sort has to come before paging so that page 1 holds the nearest shops. Being stable,
        // it leaves shops at equal distance in the order of the section.
        if (nearby)
            std::stable_sort(shops.begin(), shops.end(),
                             [&](const cJSON* a, const cJSON* b) { return distanceTo(a) < distanceTo(b); });
        Json out = ok();
        // shopItem() counts shares for a shop, and addPage() calls it just for the shops on the
        // page.
        addPage(out.get(), shops, page, "item", [&](const cJSON* shop) { return s.shopItem(shop); });
        return out;
    });

    // Finds the shops inside a map rectangle given in degrees, for the picker's map.
    add("URL_getAroundPoint", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "page", "pageSize", 10);
        if (page.bad) return refuse(kBadPaging);
        const auto left = numberOf(req.field("leftDegrees").value_or(""));
        const auto right = numberOf(req.field("rightDegrees").value_or(""));
        const auto bottom = numberOf(req.field("bottomDegrees").value_or(""));
        const auto top = numberOf(req.field("topDegrees").value_or(""));
        // Without all four edges there is no rectangle to test, so the request is refused and not
        // answered with all shops.
        if (!left || !right || !bottom || !top) return refuse("缺少地图范围");
        const std::string cityNumber = req.field("cityNumber").value_or("");
        auto shops = s.shopsWhere([&](const cJSON* shop) {
            if (!cityNumber.empty() && textOf(shop, "cityNumber") != cityNumber) return false;
            // 1000 lies beyond any real longitude or latitude, so a shop without coordinates stays
            // out of a rectangle given in real degrees.
            const double lon = numberOf(get(shop, "lon")).value_or(1000);
            const double lat = numberOf(get(shop, "lat")).value_or(1000);
            // The edges belong to the rectangle: a shop exactly on `left` or `top` is found.
            return lon >= *left && lon <= *right && lat >= *bottom && lat <= *top;
        });
        Json out = ok();
        // The map reads other names than the home list does, "storeName" and "storeId", so
        // shopItem() is not used here.
        addPage(out.get(), shops, page, "stores", [](const cJSON* shop) {
            cJSON* item = cJSON_CreateObject();
            copyMember(item, shop, "lon");
            copyMember(item, shop, "lat");
            copyMember(item, shop, "shopName", "storeName");
            copyMember(item, shop, "shopId", "storeId");
            return item;
        });
        return out;
    });

    add("URL_getDistrictsByCityId", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string city = req.field("city").value_or("");
        // "districts" is an object keyed by city id, not a list, hence the direct lookup in place
        // of findBy().
        const cJSON* districts = city.empty() ? nullptr : get(s.section("districts"), city.c_str());
        if (!cJSON_IsObject(districts)) return refuse("城市不存在");
        Json out = ok();
        copyMember(out.get(), districts, "provinceName");
        copyMember(out.get(), districts, "cityName");
        // A city entry without a "district" list gets an empty array, since arrayOfConst() never
        // returns null.
        cJSON_AddItemToObject(out.get(), "district", cJSON_Duplicate(arrayOfConst(districts, "district"), true));
        return out;
    });
}

}  // namespace community
