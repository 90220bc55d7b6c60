#pragma once
// One share of a shop as a thread: a head row (avatar, author, time, the
// share's photos in a horizontal pager with a page counter, the share text as
// rich text), then the comments, 10 to a page, with pull-to-refresh and
// load-more, and at the bottom a reply bar with an expanding field, a voice
// button and a send button. The bar leaves the screen while the user reads
// downwards and comes back when they scroll up.
//
// Main thread only: the head and comment requests run asynchronously and
// report back there; a reply is sent synchronously while the busy indicator
// shows. Voice results are moved to the main thread.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/help_overlay.h"
#include "Classes/shell/screen_inputs.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/attributed_label.h"
#include "Classes/shell/widgets/input_toolbar.h"
#include "Classes/shell/widgets/list_pager.h"
#include "Classes/shell/widgets/refresh_view.h"
#include "Classes/store/share_cell.h"
#include "net/form_data_request.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_field.h"
#include "speech/Source/vox_recognize_control.h"

class CorvaneAppDelegate;

// The head row of a thread. Its properties do not own: the content view does.
class ShareDetailCell : public platform::TableViewCell {
public:
    explicit ShareDetailCell(const std::string& reuseIdentifier);
    std::string className() const override { return "ShareDetailCell"; }
    static std::shared_ptr<ShareDetailCell> cell(const std::string& reuseIdentifier);
    static std::shared_ptr<ShareDetailCell> cell() { return cell("ShareDetailCell"); }

    std::shared_ptr<platform::ImageView> line() const { return line_.lock(); }
    std::shared_ptr<AsyncImageView> smallAvatarImageView() const { return avatar_.lock(); }
    std::shared_ptr<platform::Label> authorLabel() const { return author_.lock(); }
    std::shared_ptr<platform::Label> timepastLabel() const { return time_.lock(); }
    std::shared_ptr<platform::ScrollView> photoScrollView() const { return pager_.lock(); }
    std::shared_ptr<platform::Label> lblIndex() const { return index_.lock(); }
    std::shared_ptr<AttributedLabel> messageLabel() const { return message_.lock(); }

private:
    std::weak_ptr<platform::ImageView> line_;
    std::weak_ptr<AsyncImageView> avatar_;
    std::weak_ptr<platform::Label> author_, time_, index_;
    std::weak_ptr<platform::ScrollView> pager_;
    std::weak_ptr<AttributedLabel> message_;
};

class ShareDetailViewController : public BaseUIViewController,
                                  public ShareThreadInput,
                                  public LoginCallBackHandler,
                                  public ShareCellDelegate,
                                  public RefreshViewDelegate,
                                  public LoadMoreViewDelegate,
                                  public InputToolbarDelegate,
                                  public VoxRecognizeControlDelegate,
                                  public AsyncImageViewDelegate,
                                  public AttributedLabelDelegate,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate,
                                  public PullViews,
                                  public NetHTTPRequestDelegate {
public:
    // Comments a page; the screen's height below the navigation bar.
    static constexpr int kPageSize = 10;
    static constexpr double kVisibleHeight = 416;
    static constexpr double kPhotoWidth = 288;
    static constexpr int kControlViewTag = 401;

    ShareDetailViewController();
    ~ShareDetailViewController() override;
    std::string className() const override { return "ShareDetailViewController"; }

    void setShopId(const std::string& v) override { shopId_ = v; }
    void setShopname(const std::string& v) override { shopname_ = v; }
    void setTid(const std::string& v) override { tid_ = v; }
    const std::string& shopId() const { return shopId_; }
    const std::string& shopname() const { return shopname_; }
    const std::string& tid() const { return tid_; }

    void viewDidLoad() override;
    void viewDidUnload() override;

    // --- requests
    void shareDetailData();
    void getCommentData();
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestCommentFinished(const NetHTTPRequestPtr& request);
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void refreshViewDidCallBack() override;
    void moreViewDidCallBack() override;

    // --- table
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;
    void scrollViewDidScroll(platform::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(platform::ScrollView& scrollView) override;
    void loadImageDidCallBack(AsyncImageView& control) override;
    void fitHeadCell();

    // --- reply, share, keyboard, help, voice
    void inputButtonPressed(const std::string& text) override;
    void gotoTalk() override { onButtonRecognize(); }
    void ViewWillChangeHeight(double delta) override;
    void rightItemClick(platform::Control& sender) override;
    void loginCallBack() override;
    void keyboardWillShow(const platform::Notification& n);
    void keyboardWillHide(const platform::Notification& n);
    void controlViewWillChangeHeight(const platform::Notification& n);
    void hideControlView(platform::Control& sender);
    void helpClick(platform::Control& sender);
    void onButtonRecognize();
    void onResult(VoxRecognizeControl& control, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;

    // The styled share text put into `label`, whose height then fits it.
    void creatAttributedLabel(const std::string& text, AttributedLabel& label);

    // --- state, as the tests read it
    int pageIndex() const { return commentPager_.pageIndex(); }
    int pageoffset() const { return commentPager_.pageoffset(); }
    const platform::Value& totalNum() const { return commentPager_.totalNum(); }
    const platform::Value& shareData() const { return shareData_; }
    const platform::Value& listData() const { return listData_; }
    double tableHeight() const { return tableHeight_; }
    bool isFullScreen() const { return isFullScreen_; }
    // Either request is on its way and its reply not handled yet.
    bool isLoading() const { return headLoading_ || commentPager_.isLoading(); }
    std::shared_ptr<ShareDetailCell> headCell() const { return headCell_; }
    std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
    std::shared_ptr<InputToolbar> inputToolbar() const { return inputToolbar_; }
    std::shared_ptr<platform::Control> controlView() const { return controlView_; }
    std::shared_ptr<platform::Button> helpButton() const {
        return help_.layer && help_.layer->window() ? help_.layer : nullptr;
    }
    std::shared_ptr<VoxRecognizeControl> voxRecognize() const { return voxRecognize_; }

private:
    std::shared_ptr<ShareDetailViewController> self();
    std::shared_ptr<CorvaneAppDelegate> app() const { return appDelegate_.lock(); }
    void stopPaging();
    void toast(const std::string& text);
    // The pager's page for its offset: floor((x - w / 2) / w) + 1.
    static int currentPage(const platform::ScrollView& pager);
    void enterFullScreen();
    void exitFullScreen();
    double barHeight() const;

    std::string shopId_, shopname_, tid_;
    int hitperpage_ = kPageSize;
    platform::Value shareData_, listData_ = platform::Value::array(), pingThreadThumbs_;
    double tableHeight_ = 0;
    std::shared_ptr<ShareDetailCell> headCell_;
    std::shared_ptr<ShareCell> shareCell_;
    bool isFullScreen_ = false;
    double currentY_ = 0;
    double keyboardHeight_ = 0;
    bool headLoading_ = false;
    std::shared_ptr<NetFormDataRequest> netRequest_;
    // The comments, a page at a time.
    ListPager commentPager_{kPageSize};
    std::weak_ptr<CorvaneAppDelegate> appDelegate_;

    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::TextField> tfMessage_;
    std::shared_ptr<platform::Button> sumbit_, bgButton_, recognizeButton_;
    std::shared_ptr<platform::Control> controlView_;
    HelpOverlay help_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;
    std::shared_ptr<InputToolbar> inputToolbar_;
};
