/*
 * Builds a form for a new shop and sends it, with the industry and district taken from two wheels
 * whose rows are fetched when the view loads. Replies fill categoryList_ and districtList_, the
 * picker callbacks read their rows from these lists, and pikerSelected copies the chosen rows into
 * the members that submit later posts. The wheels share one panel and one set of callbacks, told
 * apart by tag, and the wheel left visible decides what a confirmation means. submit creates the
 * shop first, because the id in that reply is needed to ask for its details and to open its page.
 */
#include "Classes/share/create_store_view_controller.h"

#include "Classes/discovery/discovery_support.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_inputs.h"
#include "Classes/shell/screen_registry.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/location/location_manager.h"
#include "platform/ui/animation.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/foundation/no_destructor.h"

namespace {
constexpr int kSpinnerTag = 8888;
// A default-made value that outlives each call, so subCategoriesOf can return a reference even for
// a row that has no category.
const platform::Value& none() {
    static const platform::NoDestructor<platform::Value> value;
    return *value;
}

std::shared_ptr<platform::Label> makeLabel(const platform::Rect& frame, const std::string& text,
                                           platform::Color colour = platform::Color::black()) {
    auto label = std::make_shared<platform::Label>(frame);
    label->setText(text);
    label->setTextColor(colour);
    return label;
}
}  // namespace

CreateStoreViewController::CreateStoreViewController() : BaseUIViewController("CreateStoreViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

// Both requests lose their delegate before they are cancelled, so neither can call back into a
// half-destroyed form; cancelPerforms drops a locationUpdate still waiting for its 0.3 seconds,
// which was queued under this pointer.
CreateStoreViewController::~CreateStoreViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    if (netRequestDistrict_) netRequestDistrict_->clearDelegatesAndCancel();
    platform::RunLoop::main().cancelPerforms(this);
}

std::shared_ptr<CreateStoreViewController> CreateStoreViewController::self() {
    return std::static_pointer_cast<CreateStoreViewController>(shared_from_this());
}

void CreateStoreViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    // The layout: name, industry, district, address with its location
    // button, the submit button, and the wheels below, hidden.
    v->addSubview(makeLabel({10, 10, 80, 34}, "名称"));
    textStoreName_ = std::make_shared<platform::TextField>(platform::Rect{90, 10, 220, 34});
    textStoreName_->setPlaceholder("Corvane名称");
    textStoreName_->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    textStoreName_->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(me));
    v->addSubview(textStoreName_);
    v->addSubview(makeLabel({10, 54, 80, 34}, "所属行业"));
    areaButton_ = platform::Button::create(platform::Button::Type::Custom, {90, 54, 220, 34});
    areaButton_->setTag(kIndustryTag);
    areaButton_->setAccessibilityLabel("选择行业");
    areaButton_->addTarget(me, &CreateStoreViewController::pressStatePiker, platform::ControlEventTouchUpInside);
    area_ = makeLabel({0, 0, 220, 34}, "请选择行业", platform::Color::lightGray());
    // The label covers the whole button, so it must let touches through or the button would not
    // get them.
    area_->setUserInteractionEnabled(false);
    areaButton_->addSubview(area_);
    v->addSubview(areaButton_);
    v->addSubview(makeLabel({10, 98, 80, 34}, "所在位置"));
    locationButton_ = platform::Button::create(platform::Button::Type::Custom, {90, 98, 220, 34});
    locationButton_->setTag(kDistrictTag);
    locationButton_->setAccessibilityLabel("选择位置");
    locationButton_->addTarget(me, &CreateStoreViewController::pressStatePiker, platform::ControlEventTouchUpInside);
    location_ = makeLabel({0, 0, 220, 34}, "请选择位置", platform::Color::lightGray());
    location_->setUserInteractionEnabled(false);
    locationButton_->addSubview(location_);
    v->addSubview(locationButton_);
    v->addSubview(makeLabel({10, 142, 80, 34}, "地址"));
    tfAddress_ = std::make_shared<platform::TextField>(platform::Rect{90, 142, 170, 34});
    tfAddress_->setPlaceholder("街道门牌");
    tfAddress_->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    tfAddress_->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(me));
    v->addSubview(tfAddress_);
    btnLocation_ = platform::Button::create(platform::Button::Type::Custom, {265, 142, 45, 34});
    btnLocation_->setTitle("定位");
    btnLocation_->addTarget(me, &CreateStoreViewController::updateLocation, platform::ControlEventTouchUpInside);
    v->addSubview(btnLocation_);
    clickButton_ = platform::Button::create(platform::Button::Type::Custom, {10, 196, 300, 44});
    clickButton_->setTitle("提交");
    clickButton_->setBackgroundColor(platform::Color::rgba(174 / 255.0, 17 / 255.0, 17 / 255.0));
    clickButton_->addTarget(me, &CreateStoreViewController::submit, platform::ControlEventTouchUpInside);
    v->addSubview(clickButton_);
    pickerView_ = std::make_shared<platform::View>(platform::Rect{0, 156, 320, 260});
    pickerView_->setBackgroundColor(platform::Color::white());
    auto cancel = platform::Button::create(platform::Button::Type::Custom, {10, 4, 60, 36});
    cancel->setTitle("取消");
    cancel->addTarget(me, &CreateStoreViewController::inputClose, platform::ControlEventTouchUpInside);
    pickerView_->addSubview(cancel);
    auto confirm = platform::Button::create(platform::Button::Type::Custom, {250, 4, 60, 36});
    confirm->setTitle("确定");
    confirm->addTarget(me, &CreateStoreViewController::pikerSelected, platform::ControlEventTouchUpInside);
    pickerView_->addSubview(confirm);
    // Both wheels use this form as data source and delegate, and the callbacks tell them apart by
    // the tags set after the loop.
    for (auto* picker : {&pickerViewIndustry_, &pickerViewDistrict_}) {
        *picker = std::make_shared<platform::PickerView>(platform::Rect{0, 44, 320, 216});
        (*picker)->setDataSource(std::weak_ptr<platform::PickerViewDataSource>(me));
        (*picker)->setDelegate(std::weak_ptr<platform::PickerViewDelegate>(me));
        pickerView_->addSubview(*picker);
    }
    pickerViewIndustry_->setTag(kIndustryTag);
    pickerViewDistrict_->setTag(kDistrictTag);
    v->addSubview(pickerView_);

    // 1. Title, hidden picker and the rounded send button.
    setTitle("创建Corvane");
    pickerView_->setHidden(true);
    // Has to be set before the address is read below and before sendLists asks for the city id,
    // since app() gives null until then.
    appDelegate_ = CorvaneAppDelegate::shared();
    BaseUIViewController::viewDidLoad();
    clickButton_->layer().cornerRadius = 12;
    clickButton_->setClipsToBounds(true);
    // 2. The address field starts at the located address.
    if (auto a = app(); a && a->locationAddress()) tfAddress_->setText(a->locationAddress()->address);
    // 3. The category and area lists.
    sendLists();
}

// Asks for both lists at once; each has its own slot, so they may be answered in either order, and
// isLoading() stays true until both slots are empty again.
void CreateStoreViewController::sendLists() {
    auto a = app();
    const platform::Value cityId = a ? a->cityId() : platform::Value();
    auto delegate = std::weak_ptr<NetHTTPRequestDelegate>(self());
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    netRequest_ = CommunityServer::formRequest("URL_getCategory");
    netRequest_->setRequestMethod("POST");
    netRequest_->setShouldAttemptPersistentConnection(false);
    netRequest_->addPostValue(cityId, "cityId");
    netRequest_->setDelegate(delegate);
    netRequest_->startAsynchronous();
    if (netRequestDistrict_) netRequestDistrict_->clearDelegatesAndCancel();
    netRequestDistrict_ = CommunityServer::formRequest("URL_getDistrictsByCityId");
    netRequestDistrict_->setRequestMethod("POST");
    netRequestDistrict_->setShouldAttemptPersistentConnection(false);
    netRequestDistrict_->addPostValue(cityId, "city");
    netRequestDistrict_->setDelegate(delegate);
    netRequestDistrict_->startAsynchronous();
}

// Serves both requests and picks the handler by comparing pointers with the two slots; a request
// in neither slot is dropped.
void CreateStoreViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request == netRequestDistrict_) {
        requestDistrictFinished(request);
        return;
    }
    if (request != netRequest_) return;
    // Emptied before the reply is judged, so that an unsuccessful reply ends the loading state
    // too.
    netRequest_.reset();
    auto reply = JSONUtil::analyData(request->responseData());
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply);
        return;
    }
    platform::Value list = platform::Value::array();
    for (const auto& item : (*reply)["category"].items()) {
        platform::Value subs = platform::Value::array();
        for (const auto& sub : item["subCategory"].items())
            subs.append(platform::Value::dictionary(
                {{"subCategoryId", sub["subCategoryId"].stringValue()}, {"subCategoryName", sub["subCategoryName"]}}));
        list.append(platform::Value::dictionary({{"categoryId", item["categoryId"].stringValue()},
                                                 {"categoryName", item["categoryName"]},
                                                 {"subCategory", subs}}));
    }
    categoryList_ = list;
    pickerViewIndustry_->reloadAllComponents();
}

// Reached through requestFinished, which has matched the request to its slot. An unsuccessful
// reply returns without a message and leaves the names and the list as they were.
void CreateStoreViewController::requestDistrictFinished(const NetHTTPRequestPtr& request) {
    netRequestDistrict_.reset();
    auto reply = JSONUtil::analyData(request->responseData());
    if (!CommunityServer::isSuccess(reply)) return;
    province_ = (*reply)["provinceName"].stringValue();
    city_ = (*reply)["cityName"].stringValue();
    platform::Value list = platform::Value::array();
    for (const auto& item : (*reply)["district"].items())
        list.append(
            platform::Value::dictionary({{"districtId", item["id"].stringValue()}, {"districtName", item["name"]}}));
    districtList_ = list;
    pickerViewDistrict_->reloadAllComponents();
}

void CreateStoreViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request == netRequest_)
        netRequest_.reset();
    else if (request == netRequestDistrict_)
        netRequestDistrict_.reset();
    else
        return;
    CommunityServer::showFailure(std::nullopt);
}

// Returns the sub-category array inside categoryList_, so the reference holds only until that list
// is replaced. A row of -1, or one past the end as when the list is still empty, gets none()
// instead of an out-of-range access.
const platform::Value& CreateStoreViewController::subCategoriesOf(int categoryRow) const {
    if (categoryRow < 0 || static_cast<size_t>(categoryRow) >= categoryList_.size()) return none();
    return categoryList_.at(static_cast<size_t>(categoryRow))["subCategory"];
}

int CreateStoreViewController::numberOfComponentsInPickerView(platform::PickerView& picker) {
    if (picker.tag() == kDistrictTag) return 1;
    return picker.tag() == kIndustryTag ? 2 : 1;
}

// The length of the second industry column depends on the row the first one stands on at the time
// of the call, so component 1 has to be reloaded whenever that row changes.
int CreateStoreViewController::numberOfRowsInComponent(platform::PickerView& picker, int component) {
    if (picker.tag() == kDistrictTag) return static_cast<int>(districtList_.size());
    if (component == 0) return static_cast<int>(categoryList_.size());
    return static_cast<int>(subCategoriesOf(picker.selectedRowInComponent(0)).size());
}

std::optional<std::string> CreateStoreViewController::titleForRow(platform::PickerView& picker, int row,
                                                                  int component) {
    if (picker.tag() == kDistrictTag) return districtList_[row]["districtName"].stringValue();
    if (component == 0) return categoryList_[row]["categoryName"].stringValue();
    return subCategoriesOf(picker.selectedRowInComponent(0))[row]["subCategoryName"].stringValue();
}

// Both wheels come out equally wide: 127 + 120 for the two industry columns is the 247 of the
// single district column.
double CreateStoreViewController::widthForComponent(int pickerTag, int component) {
    if (pickerTag == kDistrictTag) return 247;
    return component == 1 ? 120 : 127;
}

// Only a move of the category column matters, since the sub-category column shows the children of
// that row. Nothing is recorded here: a choice counts once pikerSelected has copied it.
void CreateStoreViewController::didSelectRow(platform::PickerView& picker, int row, int component) {
    if (picker.tag() == kDistrictTag || component != 0 || row == -1) return;
    picker.reloadComponent(1);
    // The old row may not exist in the new category: going from row 6 of eight entries to a
    // category with three could leave the wheel past the end. A category with no entries has no
    // row 0 to select.
    if (picker.numberOfRowsInComponent(1) > 0) picker.selectRow(0, 1, true);
}

// Opens the shared panel for one wheel. Exactly one wheel is left visible, and pikerSelected
// relies on this to know which choice is being confirmed.
void CreateStoreViewController::pressStatePiker(platform::Control& sender) {
    textStoreName_->resignFirstResponder();
    tfAddress_->resignFirstResponder();
    const bool industry = sender.tag() == kIndustryTag;
    pickerViewIndustry_->setHidden(!industry);
    pickerViewDistrict_->setHidden(industry);
    if (industry) {
        pickerViewIndustry_->setTag(sender.tag());
        pickerViewIndustry_->reloadAllComponents();
    }
    pickerView_->setHidden(false);
}

// Copies the chosen rows' names and ids into members, so turning a wheel later without confirming
// changes nothing that submit sends.
void CreateStoreViewController::pikerSelected() {
    if (!pickerViewDistrict_->isHidden()) {
        const int row = pickerViewDistrict_->selectedRowInComponent(0);
        // Before the list has arrived its size is 0, so no row passes and the earlier choice
        // stays; the panel closes all the same.
        if (row >= 0 && static_cast<size_t>(row) < districtList_.size()) {
            district_ = districtList_[row]["districtName"].stringValue();
            location_->setText(province_ + city_ + district_);
            location_->setTextColor(platform::Color::black());
        }
    } else {
        // showArea. The wheels' rows at this moment are the confirmed choice,
        // and the form later sends exactly this choice.
        const int row = pickerViewIndustry_->selectedRowInComponent(0);
        if (row >= 0 && static_cast<size_t>(row) < categoryList_.size()) {
            const platform::Value& entry = categoryList_[row];
            category_ = entry["categoryName"].stringValue();
            categoryId_ = entry["categoryId"].stringValue();
            const int subRow = pickerViewIndustry_->selectedRowInComponent(1);
            const platform::Value& subs = entry["subCategory"];
            // A category may have no sub-categories. Both sub fields are then emptied, or the
            // sub-category of an earlier choice would be posted with the new category.
            const bool hasSub = subRow >= 0 && static_cast<size_t>(subRow) < subs.size();
            categorySub_ = hasSub ? subs[subRow]["subCategoryName"].stringValue() : "";
            subCategoryId_ = hasSub ? subs[subRow]["subCategoryId"].stringValue() : "";
            area_->setText(category_ + "/" + categorySub_);
            area_->setTextColor(platform::Color::black());
        }
    }
    inputClose();
}

void CreateStoreViewController::inputClose() {
    textStoreName_->resignFirstResponder();
    tfAddress_->resignFirstResponder();
    pickerView_->setHidden(true);
}

void CreateStoreViewController::textFieldDidBeginEditing(platform::TextField& field) {
    pickerView_->setHidden(true);
    // The address field lifts the form by 20 points, from where the
    // container placed it (below the navigation bar), and ending the edit
    // puts it back there: a fixed origin would slide the name field under
    // the bar, where no finger reaches it.
    if (&field == tfAddress_.get()) {
        auto v = view();
        // Recorded only when empty, so a second begin without an end between still lifts from the
        // true place: with y at 64 the form goes to 44 both times, where reading the frame again
        // would give 24.
        if (!restingFrame_) restingFrame_ = v->frame();
        platform::Rect lifted = *restingFrame_;
        lifted.origin.y -= 20;
        platform::Animation::animate(0.3, [v, lifted] { v->setFrame(lifted); });
    }
}

void CreateStoreViewController::textFieldDidEndEditing(platform::TextField&) {
    if (!restingFrame_) return;
    auto v = view();
    const platform::Rect resting = *restingFrame_;
    // Cleared so the next edit of the address records the frame afresh, wherever the container has
    // put the form by then.
    restingFrame_.reset();
    platform::Animation::animate(0.3, [v, resting] { v->setFrame(resting); });
}

bool CreateStoreViewController::textFieldShouldReturn(platform::TextField& field) {
    field.resignFirstResponder();
    return true;
}

// Works in two steps: this one puts the address field and the button into a waiting state, and
// locationUpdate, 0.3 seconds later, fills the field and ends the wait. No position is requested
// here; the address is whatever the app delegate holds by then.
void CreateStoreViewController::updateLocation() {
    inputClose();
    auto a = app();
    // Of the authorization states only an explicit denial rules the location out; a user who has
    // not decided yet passes this test.
    const bool usable = a && a->mapView() && platform::LocationManager::locationServicesEnabled() &&
                        platform::LocationManager::authorizationStatus() != platform::LocationAuthorization::Denied;
    if (!usable) {
        auto alert = std::make_shared<platform::AlertView>("", "定位服务没有开启或者不能使用",
                                                           std::weak_ptr<platform::AlertViewDelegate>(), "确认");
        alert->show();
        return;
    }
    auto spinner = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::White);
    const platform::Rect b = btnLocation_->bounds();
    // Centres the 20-point spinner: for the 45 by 34 button that is x = 22.5 - 10 = 12.5 and y =
    // 17 - 10 = 7.
    spinner->setFrame({b.size.width / 2 - 10, b.size.height / 2 - 10, 20, 20});
    spinner->setTag(kSpinnerTag);
    spinner->startAnimating();
    btnLocation_->addSubview(spinner);
    tfAddress_->setText("");
    tfAddress_->setPlaceholder("地址获取中...");
    // The disabled field is also the sign of a pending update: locationUpdate does nothing when it
    // finds the field enabled.
    tfAddress_->setEnabled(false);
    // The timer holds no ownership, so a form closed in the meantime can go away; queueing under
    // this lets the destructor cancel it.
    std::weak_ptr<CreateStoreViewController> weak = self();
    platform::RunLoop::main().performAfterDelay(this, "locationUpdate", platform::fromSeconds(0.3), [weak] {
        if (auto me = weak.lock()) me->locationUpdate();
    });
}

void CreateStoreViewController::locationUpdate() {
    if (tfAddress_->isEnabled()) return;
    tfAddress_->setPlaceholder("");
    tfAddress_->setEnabled(true);
    if (auto a = app(); a && a->locationAddress()) tfAddress_->setText(a->locationAddress()->address);
    if (auto spinner = btnLocation_->viewWithTag(kSpinnerTag)) spinner->removeFromSuperview();
}

// Checks the fields in the order they stand on the form and stops at the first one missing, so the
// user gets one message at a time. An unsuccessful create returns with the entries still in the
// form, ready to be sent again.
void CreateStoreViewController::submit() {
    inputClose();
    const std::string name = textStoreName_->text();
    auto fail = [](const std::string& message) { CommunityServer::showAlert(message); };
    if (common::isEmptyString(name)) return fail("请输入Corvane名称！");
    // The limit itself is allowed: a result of 40 passes and 41 is refused.
    if (common::convertToInt(name) > kMaxNameBytes)
        return fail(platform::Bundle::main().localizedString("ERR_STORENAME", ""));
    // Only a confirmed industry counts: the label's first text is no choice.
    if (categoryId_.empty()) return fail("请选择所属行业！");
    if (district_.empty()) return fail("请选择所在位置！");
    if (tfAddress_->text().empty()) return fail("请输入地址！");

    auto a = app();
    discovery::Fields fields = {{"uid", LoginState::uid()},
                                {"sid", LoginState::sid()},
                                {"username", LoginState::username()},
                                {"storeName", name},
                                {"clientName", "corvane_iphone"},
                                {"category", categoryId_},
                                {"categorySub", subCategoryId_},
                                {"province", province_},
                                {"city", city_},
                                {"district", district_},
                                {"address", tfAddress_->text()},
                                {"cityNumber", a ? a->cityNumber() : platform::Value()}};
    // Added only when the app delegate has a located address; otherwise both fields are left out,
    // so the server doesn't get a zero position.
    if (auto located = a ? a->locationAddress() : nullptr) {
        fields.emplace_back("longitude", located->coordinate.longitude);
        fields.emplace_back("latitude", located->coordinate.latitude);
    }
    auto reply = discovery::sendForm("URL_createStore", fields);
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply);
        return;
    }
    const platform::Value shopId = (*reply)["shopId"].copy();
    // Made by name through the registry, so this form doesn't depend on the class of the detail
    // page; the id and name go in through ShopPageInput.
    auto page = ScreenRegistry::make("StoreDetailViewController");
    auto detail = discovery::sendForm("URL_getStoreDetail",
                                      {{"shopId", shopId}, {"cityNumber", a ? a->cityNumber() : platform::Value()}});
    // A detail request that fails leaves the page with the name as typed.
    platform::Value shopName = name;
    if (CommunityServer::isSuccess(detail) && !common::isEmptyString((*detail)["storeName"]))
        shopName = (*detail)["storeName"].copy();
    if (auto input = std::dynamic_pointer_cast<ShopPageInput>(page)) {
        // Passed as text whichever type the reply used, and set before the push so the page has
        // its shop when it is shown.
        input->setShopId(platform::Value(shopId.stringValue()));
        input->setShopName(shopName);
    }
    if (auto nav = navigationController()) nav->pushViewController(page, true);
    CommunityServer::showAlert(platform::Bundle::main().localizedString("MSG_CREATESTORE", ""));
}
