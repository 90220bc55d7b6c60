#include "Classes/discovery/discovery_support.h"

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace discovery {

std::optional<platform::Value> sendForm(std::string_view key, const Fields& fields, bool showBusy, double timeout) {
    auto indicator = showBusy ? BPActivityIndicator::currentIndicator() : nullptr;
    if (indicator) indicator->displayActivity(std::nullopt);
    auto request = CommunityServer::formRequest(key);
    request->setRequestMethod("POST");
    if (timeout > 0) request->setTimeOutSeconds(timeout);
    for (const auto& [name, value] : fields) request->addPostValue(value, name);
    request->startSynchronous();
    auto reply = JSONUtil::analyData(request->responseData());
    if (indicator) indicator->hide();
    return reply;
}

platform::Value shopEntry(const platform::Value& item) {
    platform::Value entry = platform::Value::dictionary();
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
        if (name.asString().find(text) != std::string::npos) out.append(shop);
    }
    return out;
}

std::string voiceInitParam() {
    auto& bundle = platform::Bundle::main();
    return "server_url=" + bundle.localizedString("VOX_SERVER_URL", "http://vox.corvane.invalid:1028/index.htm") +
           ",appid=" + bundle.localizedString("VOX_APPID", "a93f0c6e");
}

std::shared_ptr<VoxRecognizeControl> makeVoiceDialog(const std::shared_ptr<platform::View>& view,
                                                     std::weak_ptr<VoxRecognizeControlDelegate> delegate) {
    auto services = VoiceInputServices::current();
    if (!services) return nullptr;
    auto dialog = services->makeControl({20, 70}, voiceInitParam());
    if (!dialog) return nullptr;
    if (view) view->addSubview(dialog);
    dialog->setEngine("sms", "", "");
    dialog->setSampleRate(16000);
    dialog->setDelegate(std::move(delegate));
    return dialog;
}

std::optional<std::string> recognisedText(const platform::Value& result) {
    // An empty result array has no first item to read.
    if (!result.isArray() || result.empty()) return std::nullopt;
    const platform::Value& name = result.at(0)["NAME"];
    if (!name.isString()) return std::nullopt;
    return name.asString();
}

std::string appendRecognised(const std::string& current, const std::string& recognised) {
    std::string text = current + recognised;
    static const std::string kStop = "。";
    for (size_t at = text.find(kStop); at != std::string::npos; at = text.find(kStop, at)) text.erase(at, kStop.size());
    return text;
}

void openShop(const std::shared_ptr<platform::NavigationController>& nav, const platform::Value& entry) {
    if (!nav) return;
    auto page = ScreenRegistry::make("StoreDetailViewController");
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
    return located && !located->city.empty() && located->city == app.cityName() + "市";
}

}  // namespace discovery
