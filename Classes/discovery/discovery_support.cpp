/*
 * Turns reply items into the entries the shop lists hold, filters those entries by name, hands one
 * over to the shop page and compares the located city with the chosen one.
 */
#include "Classes/discovery/discovery_support.h"

#include "Classes/shell/screen_registry.h"
#include "platform/foundation/log.h"

namespace discovery {

platform::Value shopEntry(const platform::Value& item) {
    platform::Value entry = platform::Value::dictionary();
    // The id is stored as text, while the keys below keep the value the reply gave them.
    entry.set("shopId", item["shopId"].description());
    for (const char* key : {"shopLogo", "shopName", "address", "tel", "lon", "lat", "pingTotal", "hotDegree"})
        entry.set(key, item[key]);
    return entry;
}

platform::Value filterShops(const platform::Value& shops, const std::string& text) {
    platform::Value out = platform::Value::array();
    for (const auto& shop : shops.items()) {
        const platform::Value& name = shop["shopName"];
        if (!name.isString()) continue;
        // An empty text is found at position 0, so it keeps every shop that has a name.
        if (name.asString().find(text) != std::string::npos) out.append(shop);
    }
    return out;
}

void openShop(const std::shared_ptr<platform::NavigationController>& nav, const platform::Value& entry) {
    if (!nav) return;
    auto page = ScreenRegistry::make("StoreDetailViewController");
    // A page without this interface is still pushed, only without the shop's data.
    if (auto input = std::dynamic_pointer_cast<ShopPageInput>(page)) {
        input->setPingtotal(entry["pingTotal"]);
        input->setHotDegree(entry["hotDegree"]);
        input->setShoplogo(entry["shopLogo"]);
        input->setShopId(entry["shopId"]);
        input->setShopName(entry["shopName"]);
    }
    nav->pushViewController(page, true);
}

bool locatedInChosenCity(const CorvaneAppDelegate& app) {
    auto located = app.locationAddress();
    // With 杭州 chosen, the located city must read 杭州市.
    return located && !located->city.empty() && located->city == app.cityName() + "市";
}

}  // namespace discovery
