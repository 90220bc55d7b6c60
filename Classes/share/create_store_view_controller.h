#pragma once
// "创建Corvane": the form on which a logged-in user adds a missing shop: its
// name, industry (category and sub-category), district, street address and,
// when the device has been located, its coordinates. The industry and the
// district are chosen on wheels and count only once confirmed; what is sent
// is what was confirmed. On success the new shop's page opens above the form.
// Main thread only; the create and detail requests block it with the busy
// indicator shown.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/base_view_controller.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/label.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/text_field.h"

class CreateStoreViewController : public BaseUIViewController,
                                  public platform::PickerViewDataSource,
                                  public platform::PickerViewDelegate,
                                  public platform::TextFieldDelegate,
                                  public NetHTTPRequestDelegate {
public:
    static constexpr int kMaxNameBytes = 40;
    static constexpr int kIndustryTag = 1;
    static constexpr int kDistrictTag = 2;

    CreateStoreViewController();
    ~CreateStoreViewController() override;
    std::string className() const override { return "CreateStoreViewController"; }

    void viewDidLoad() override;

    void pressStatePiker(platform::Control& sender);
    void pikerSelected();
    void inputClose();
    void updateLocation();
    void locationUpdate();
    void submit();

    void textFieldDidBeginEditing(platform::TextField& field) override;
    void textFieldDidEndEditing(platform::TextField& field) override;
    bool textFieldShouldReturn(platform::TextField& field) override;

    int numberOfComponentsInPickerView(platform::PickerView& picker) override;
    int numberOfRowsInComponent(platform::PickerView& picker, int component) override;
    std::optional<std::string> titleForRow(platform::PickerView& picker, int row, int component) override;
    void didSelectRow(platform::PickerView& picker, int row, int component) override;
    // The picker column widths of the layout.
    static double widthForComponent(int pickerTag, int component);

    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestDistrictFinished(const NetHTTPRequestPtr& request);
    void requestFailed(const NetHTTPRequestPtr& request) override;

    const platform::Value& categoryList() const { return categoryList_; }
    const platform::Value& districtList() const { return districtList_; }
    const std::string& category() const { return category_; }
    const std::string& categorySub() const { return categorySub_; }
    const std::string& district() const { return district_; }
    // Both list requests have been answered (or failed).
    bool isLoading() const { return netRequest_ != nullptr || netRequestDistrict_ != nullptr; }
    std::shared_ptr<platform::TextField> textStoreName() const { return textStoreName_; }
    std::shared_ptr<platform::TextField> tfAddress() const { return tfAddress_; }
    std::shared_ptr<platform::Label> area() const { return area_; }
    std::shared_ptr<platform::Label> location() const { return location_; }
    std::shared_ptr<platform::View> pickerView() const { return pickerView_; }
    std::shared_ptr<platform::PickerView> pickerViewIndustry() const { return pickerViewIndustry_; }
    std::shared_ptr<platform::PickerView> pickerViewDistrict() const { return pickerViewDistrict_; }

private:
    std::shared_ptr<CreateStoreViewController> self();
    std::shared_ptr<CorvaneAppDelegate> app() const { return appDelegate_.lock(); }
    void sendLists();
    const platform::Value& subCategoriesOf(int categoryRow) const;

    std::weak_ptr<CorvaneAppDelegate> appDelegate_;
    platform::Value categoryList_ = platform::Value::array();
    platform::Value districtList_ = platform::Value::array();
    // The confirmed choices: names for the labels, ids for the form.
    std::string category_, categorySub_, categoryId_, subCategoryId_;
    std::string province_, city_, district_;
    std::shared_ptr<NetFormDataRequest> netRequest_, netRequestDistrict_;

    std::shared_ptr<platform::TextField> textStoreName_, tfAddress_;
    // Where the form rests while the address field lifts it above the keyboard.
    std::optional<platform::Rect> restingFrame_;
    std::shared_ptr<platform::Label> area_, location_;
    std::shared_ptr<platform::View> pickerView_;
    std::shared_ptr<platform::PickerView> pickerViewIndustry_, pickerViewDistrict_;
    std::shared_ptr<platform::Button> areaButton_, locationButton_, clickButton_, btnLocation_;
};
