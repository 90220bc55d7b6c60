#pragma once
// The feedback screen, "意见反馈": a chat-like thread of the user's feedback
// and the product team's answers, with a text box, a microphone button and a
// send button at the bottom. Sending appends the device's model, system
// version and kind of network to the text. The thread is loaded
// asynchronously when the view loads and after each successful send; sending
// is synchronous. `eventFlg` tells a send's reply from the thread's: 1 from
// the start of a send until its reply or failure has been handled.
// Main thread; a voice result may arrive on another thread and is moved here.

#include <memory>
#include <string>
#include <vector>

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/widgets/small_text_widgets.h"
#include "net/form_data_request.h"
#include "net/reachability.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_view.h"
#include "speech/Source/vox_recognize_control.h"

class opinionsViewController : public BaseUIViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public platform::TextViewDelegate,
                               public platform::AlertViewDelegate,
                               public NetHTTPRequestDelegate,
                               public VoxRecognizeControlDelegate {
public:
    static constexpr int kTapCatcherTag = 401;
    static constexpr int kNoFeedbackYet = 2002002;

    opinionsViewController();
    ~opinionsViewController() override;
    std::string className() const override { return "opinionsViewController"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    int numberOfRowsInSection(platform::TableView&, int) override { return static_cast<int>(dataSource_.size()); }
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    void textViewDidBeginEditing(platform::TextView& textView) override;

    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void onResult(VoxRecognizeControl&, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;

    void messageSend();
    void onButtonRecognize();
    void hideControlView();
    void getEvenCondition();
    void onUpdateTextView(const std::string& recognised);
    void moveInputBarWithKeyboardHeight(double height, double duration);

    // The height of `text` in the 14-point system font wrapped at `width`
    // (character wrapping, at most 1000 points; 0 for no text).
    static double labelFontHeight(const std::string& text, double width);
    // A post's row: its text's height at 285 points, plus 65, cut to a whole number.
    static int rowHeight(const platform::Value& post);
    // "手机型号：…\n系统版本：…\n网络状态：…" for the given network status.
    static std::string deviceLine(NetworkStatus status);

    int eventFlg() const { return eventFlg_; }
    const platform::Value& dataSource() const { return dataSource_; }
    const std::vector<int>& cellHiget() const { return cellHiget_; }
    std::shared_ptr<PlaceholderTextView> adviceText() const { return adviceText_; }
    std::shared_ptr<platform::TableView> adviceView() const { return adviceView_; }

private:
    void handleThreadReply(const NetHTTPRequestPtr& request);
    void handleSendReply(const NetHTTPRequestPtr& request);
    void stopObserving();
    void removeTapCatcher();

    std::shared_ptr<platform::TableView> adviceView_;
    std::shared_ptr<PlaceholderTextView> adviceText_;
    std::shared_ptr<platform::ImageView> sendView_;
    std::shared_ptr<platform::Button> sendBtn_, recognizeButton_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;
    std::shared_ptr<NetFormDataRequest> threadRequest_, sendRequest_;
    platform::Value dataSource_ = platform::Value::array();
    std::vector<int> cellHiget_;
    int eventFlg_ = 0;
    std::vector<platform::ObserverToken> keyboardTokens_;
};
