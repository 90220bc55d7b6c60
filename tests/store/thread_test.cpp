// The share thread and its comment rows: the head with its photos, comment
// pages, replying, the first-run help and the reply bar.

#include "Classes/store/share_cell.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/keyboard.h"
#include "tests/store/store_fixture.h"
#include "tests/support/temp_home.h"

namespace storetest {
namespace {

using platform::Value;

// A null argument leaves its key out altogether, which is how a row without a message or without
// photos is made.
Value comment(const Value& message, const Value& photos = Value()) {
    Value v = Value::dictionary({{"author", "ann"}, {"smallAvatar", ""}, {"createdAt", "2012-06-21 10:59:00"}});
    if (!message.isNull()) v.set("message", message);
    if (!photos.isNull()) v.set("thumbUrl", photos);
    return v;
}

// A row with photos looks them up in the image cache, in the application home.
class ShareCellTest : public testsupport::TempHomeTest {};

// One cell is reloaded for all the cases, so each also checks that nothing is left over from the
// row before: after the one-photo row the next must hide its image and move its text back from 110
// to 35. Photos add 70 to the height whatever their number, as h + 50 against h + 120 shows.
TEST_F(ShareCellTest, RowHeightsFollowTheTextAndThePhotos) {
    ShareCell cell(platform::TableViewCell::Style::Default, "ShareCell");
    const std::string longText(300, 'x');
    const double h = ShareCell::lableSize(longText, 15, 220).height;
    ASSERT_GT(h, 50);  // no bound on the text's height
    struct Case {
        Value message;
        Value photos;
        double height;
        int shown;
        double contentY;
    };
    // Five photos still show three images, the most a row has; two show two.
    const Case cases[] = {
        {Value(), Value(), 50, 0, 35},
        {Value(""), urls(1), 120, 1, 110},
        {Value(longText), Value(), h + 50, 0, 35},
        {Value(longText), urls(5), h + 120, 3, 110},
        {Value(longText), urls(2), h + 120, 2, 110},
    };
    for (const Case& c : cases) {
        cell.reloadData(comment(c.message, c.photos));
        // The height is read from the cell's own frame, so reloadData has to resize the cell and
        // not only fill it.
        EXPECT_EQ(cell.frame().size.height, c.height) << c.message.description();
        EXPECT_EQ(cell.content()->frame().origin.y, c.contentY);
        EXPECT_EQ(cell.content()->numberOfLines(), 0);
        int shown = 0;
        for (int i = 0; i < 3; ++i) shown += cell.image(i)->isHidden() ? 0 : 1;
        EXPECT_EQ(shown, c.shown) << c.message.description();
    }
}

// The stamp loses its seconds: "2012-06-21 10:59:00" shows as its first 16 characters. A
// "timepast" entry wins over "createdAt", which is still present in the second row.
TEST_F(ShareCellTest, TheTimeIsTheStampInSmallTypeOrTheRelativeTimeRightAligned) {
    ShareCell cell(platform::TableViewCell::Style::Default, "ShareCell");
    cell.reloadData(comment(Value("hi")));
    EXPECT_EQ(cell.timeLabel()->text(), "2012-06-21 10:59");
    EXPECT_EQ(cell.timeLabel()->frame(), (platform::Rect{45, 9, 200, 20}));
    EXPECT_EQ(cell.timeLabel()->font().pointSize, 10);
    Value relative = comment(Value("hi"));
    relative.set("timepast", "3分钟前");
    cell.reloadData(relative);
    EXPECT_EQ(cell.timeLabel()->text(), "3分钟前");
    const platform::Rect f = cell.timeLabel()->frame();
    // The right edge is checked, not the whole frame: x plus width must come to 240 however the
    // two are split.
    EXPECT_EQ(f.origin.x + f.size.width, 240);
    EXPECT_EQ(cell.timeLabel()->textAlignment(), platform::TextAlignment::Right);
    // Four characters are fewer than the 16 normally kept, so the stamp must come through whole.
    // The row has no "timepast", so the cell must also drop the relative time it showed last.
    Value shortStamp = comment(Value("hi"));
    shortStamp.set("createdAt", "2012");
    cell.reloadData(shortStamp);
    EXPECT_EQ(cell.timeLabel()->text(), "2012");
}

TEST_F(StoreTest, AThreadWithoutPhotosShowsItsTextAndTheFirstPageOfComments) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);  // tid 1001: no photos, 12 comments
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->title(), "分享详情");
    EXPECT_EQ(thread->tid(), "1001");
    EXPECT_EQ(thread->shopname(), "楼外楼");
    // Vectors compare in order, so these checks pin the sequence of the fields as well as their
    // names.
    EXPECT_EQ(lastFieldNames("URL_getShareDetail"), (std::vector<std::string>{"shopId", "tid"}));
    EXPECT_EQ(lastFieldNames("URL_getComment"),
              (std::vector<std::string>{"shopId", "pageoffset", "hitperpage", "tid"}));
    EXPECT_EQ(lastField("URL_getComment", "hitperpage"), "10");
    auto head = thread->headCell();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->photoScrollView()->isHidden());
    EXPECT_TRUE(head->lblIndex()->isHidden());
    EXPECT_EQ(head->authorLabel()->text(), "西湖边的猫");
    EXPECT_EQ(head->timepastLabel()->text(), "2012-06-20 12:00");
    // The text's measured height is the base for the layout below it. With mh = 20 the line would
    // sit at 85 and the head row would be 100 high.
    const double mh = head->messageLabel()->frame().size.height;
    EXPECT_GT(mh, 0);
    EXPECT_EQ(head->messageLabel()->frame().origin.y, 60);
    EXPECT_EQ(head->line()->frame().origin.y, mh + 65);
    EXPECT_EQ(thread->tableView()->rectForRowAtIndexPath({0, 0}).size.height, mh + 80);
    // The head is row 0 and the ten comments of the first page follow it, which makes 11.
    EXPECT_EQ(thread->tableView()->numberOfRowsInSection(0), 11);
    EXPECT_EQ(thread->listData().size(), 10u);
    // A comment entry holds the four fields the row shows, and no more.
    const Value& first = thread->listData().at(0);
    EXPECT_EQ(first.size(), 4u);
    // Comment 12 of 12 comes first, so the list runs from newest to oldest.
    EXPECT_EQ(first["message"].stringValue(), "评论12：同意，味道不错。");
    // Two comments are still to be fetched, so the row for more stays in view.
    EXPECT_FALSE(thread->moreView()->isHidden());
    EXPECT_FALSE(BPActivityIndicator::currentIndicator()->window());
}

TEST_F(StoreTest, CommentsComeTenToAPageAndAFailedPageKeepsTheList) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    // The fault is used up by one request, so the first call for more is refused and the second
    // gets through without clearing anything.
    service_->setFault("URL_getComment", [] {
        auto f = community::Fault::refuse(0, "");
        f.times = 1;
        return f;
    }());
    thread->moreViewDidCallBack();
    ASSERT_TRUE(settle(thread));
    EXPECT_EQ(lastToast(), platform::Bundle::main().localizedString("ERR_NETWORK", ""));
    // The page number may only move on once a page has arrived. Had the refused request counted,
    // the next one would ask for page 3 and comments 11 and 12 would be skipped.
    EXPECT_EQ(thread->pageoffset(), 1);
    EXPECT_EQ(thread->listData().size(), 10u);
    thread->moreViewDidCallBack();
    ASSERT_TRUE(settle(thread));
    EXPECT_EQ(lastField("URL_getComment", "pageoffset"), "2");
    EXPECT_EQ(thread->listData().size(), 12u);
    EXPECT_TRUE(thread->moreView()->isHidden());
    // All 12 comments are in, so a further call must send nothing; the unchanged request count
    // shows it.
    const size_t asked = requestCount("URL_getComment");
    thread->moreViewDidCallBack();
    EXPECT_EQ(requestCount("URL_getComment"), asked);
    // Pull-to-refresh asks for the head and page 1 again.
    const size_t heads = requestCount("URL_getShareDetail");
    EXPECT_TRUE(driver_.pull());
    ASSERT_TRUE(settle(thread));
    EXPECT_EQ(requestCount("URL_getShareDetail"), heads + 1);
    // Page 1 replaces the list: 10 entries, not the 12 from before with 10 more added.
    EXPECT_EQ(thread->listData().size(), 10u);
}

TEST_F(StoreTest, ThePhotoPagerSetsTheHeadHeightAndCountsPages) {
    dismissHelp_ = true;
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 3);  // tid 1003: wide, tall and square photos
    ASSERT_TRUE(thread);
    // The help overlay is tapped away first if it is up, so that the later drags reach the pager
    // and the table.
    if (auto help = thread->helpButton()) {
        EXPECT_TRUE(driver_.tap(help));
    }
    auto head = thread->headCell();
    ASSERT_TRUE(head);
    auto pager = head->photoScrollView();
    EXPECT_FALSE(pager->isHidden());
    EXPECT_TRUE(pager->isPagingEnabled());
    // Each photo has a page 288 wide, so three make 864.
    EXPECT_EQ(pager->contentSize().width, 3 * 288);
    EXPECT_FALSE(head->lblIndex()->isHidden());
    EXPECT_EQ(head->lblIndex()->text(), "1/3");
    // 0 until the photo on show arrives, then 288 × its height / its width.
    ASSERT_TRUE(pump([&] { return thread->tableHeight() > 0; }));
    // The first photo is 320 by 180, so its height on show is 288 × 180 / 320 = 162.
    EXPECT_DOUBLE_EQ(thread->tableHeight(), 288 * 180 / 320.0);
    drain();
    head = thread->headCell();
    const double mh = head->messageLabel()->frame().size.height;
    // The photo's height is added to the plain head's layout: the row is 162 + mh + 80, and the
    // text starts at 162 + 70 = 232 where a head without photos has it at 60.
    EXPECT_DOUBLE_EQ(thread->tableView()->rectForRowAtIndexPath({0, 0}).size.height, thread->tableHeight() + mh + 80);
    EXPECT_DOUBLE_EQ(head->messageLabel()->frame().origin.y, thread->tableHeight() + 70);
    // Photos are tagged from 10, so 11 is the second. Its height has to be known before the pager
    // turns to it, because the head takes its height from the photo on show.
    ASSERT_TRUE(pump([&] {
        auto tall = pager->viewWithTag(11);
        return tall && tall->frame().size.height == 512;
    }));
    // A fling of the table leaves the head alone; paging the photos changes it.
    EXPECT_TRUE(driver_.drag(thread->tableView(), {0, -40}, true, {0, -300}));
    drain();
    EXPECT_DOUBLE_EQ(thread->tableHeight(), 288 * 180 / 320.0);
    // A drag of 200 with a fling to the left must come to rest on a page boundary: offset 288 is
    // the second page, hence "2/3" and the height of 512.
    EXPECT_TRUE(driver_.drag(pager, {-200, 0}, true, {-100, 0}));
    drain();
    EXPECT_EQ(pager->contentOffset().x, 288);
    EXPECT_DOUBLE_EQ(thread->tableHeight(), 512);
    EXPECT_EQ(thread->headCell()->lblIndex()->text(), "2/3");

    // The tall photo pushes the counter and the text below the screen; a drag
    // up over the photo scrolls the thread to them, as on the phone.
    head = thread->headCell();
    // A view counts as shown when some part of it is visible in the window, so the checks below
    // don't need the whole label on screen.
    auto shown = [](const std::shared_ptr<platform::View>& v) { return !platform::visibleRectInWindow(*v).isEmpty(); };
    EXPECT_FALSE(shown(head->lblIndex()));
    EXPECT_TRUE(driver_.drag(thread->tableView(), {0, -300}));
    drain();
    EXPECT_EQ(pager->contentOffset().x, 288) << "the drag up left the photo on show";
    EXPECT_GT(thread->tableView()->contentOffset().y, 0);
    EXPECT_TRUE(shown(head->lblIndex()));
    EXPECT_TRUE(shown(head->messageLabel()));
    EXPECT_NE(driver_.describe().find("\"2/3\""), std::string::npos) << driver_.describe();
}

TEST_F(StoreTest, APhotoWithoutWidthKeepsItsHeight) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 2);  // tid 1002: one wide photo
    ASSERT_TRUE(thread);
    auto pager = thread->headCell()->photoScrollView();
    ASSERT_TRUE(pump([&] { return thread->tableHeight() > 0; }));
    // A single photo has nothing to count, so the index label stays hidden, although the pager
    // itself is in use.
    EXPECT_TRUE(thread->headCell()->lblIndex()->isHidden());
    auto photo = std::dynamic_pointer_cast<addImage>(pager->viewWithTag(10));
    ASSERT_TRUE(photo);
    const double before = photo->frame().size.height;
    // Scaling divides by the photo's width, and a picture of no size would make that 0 / 0, which
    // is NaN. The photo must therefore keep the height it had, and neither the head's height nor
    // the row's may change to NaN.
    photo->updateImage(ImageBytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});  // no picture: no size
    drain();
    EXPECT_EQ(photo->frame().size.height, before);
    EXPECT_EQ(thread->tableHeight(), before);
    EXPECT_FALSE(std::isnan(thread->tableView()->rectForRowAtIndexPath({0, 0}).size.height));
}

TEST_F(StoreTest, TheHelpOverlayShowsOnceOnTheFirstThreadWithPhotosToPage) {
    auto page = openShop();
    ASSERT_TRUE(page);
    // The single-photo thread is opened first on purpose: it must neither show the help nor use up
    // its one showing.
    auto single = openThread(page, 2);  // one photo: nothing to page through
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->helpButton());
    EXPECT_TRUE(driver_.back());
    auto thread = openThread(page, 3);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->helpButton());
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("firstOpen"));
    EXPECT_TRUE(driver_.tap(thread->helpButton()));
    EXPECT_FALSE(thread->helpButton());
    EXPECT_TRUE(driver_.back());
    // Row 6 has to be a thread with several photos as well, otherwise the missing help would prove
    // nothing.
    auto again = openThread(page, 6);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->helpButton());
}

// The four attempts share one thread and build on each other: the text refused in the third is
// what the bar sends in the fourth.
TEST_F(StoreTest, ReplyingBlankLoggedOutSucceedingAndFailing) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    auto bar = thread->inputToolbar();
    auto field = bar->textView();

    // Logged out: the login screen; the text stays for the send after it.
    field->setText("好吃");
    thread->inputButtonPressed(field->text());
    EXPECT_EQ(topClass(), "LoginViewController");
    EXPECT_EQ(app_->mainViewConroller()->viewname(), "sharedetail");
    EXPECT_EQ(field->text(), "好吃");
    // Going back leaves the login screen without a login; logIn then stores a session directly.
    EXPECT_TRUE(driver_.back());
    logIn();

    // Blank: an alert, nothing sent.
    thread->inputButtonPressed("   ");
    EXPECT_EQ(alertMessage(), "请输入发表的评论！");
    EXPECT_TRUE(driver_.answer("确定"));
    // The count is still zero after two attempts, so the logged-out one sent nothing either.
    EXPECT_EQ(requestCount("URL_sendComment"), 0u);

    // Refused: the text goes back into the bar with the server's message.
    service_->setFault("URL_sendComment", [] {
        auto f = community::Fault::refuse(0, "评论太快了");
        f.times = 1;
        return f;
    }());
    // The field is emptied first, so finding the text in it afterwards shows that the refusal put
    // it there.
    field->setText("");
    thread->inputButtonPressed("好吃");
    drain();
    EXPECT_EQ(lastToast(), "评论太快了");
    EXPECT_EQ(field->text(), "好吃");
    EXPECT_FALSE(BPActivityIndicator::currentIndicator()->window());

    // Sent: the bar empties and page 1 comes again with the new comment first.
    EXPECT_TRUE(driver_.tap(field));
    EXPECT_TRUE(driver_.tap(bar->sendButton()));
    ASSERT_TRUE(settle(thread));
    EXPECT_EQ(lastFieldNames("URL_sendComment"),
              (std::vector<std::string>{"shopId", "sid", "uid", "tid", "content", "cityNumber", "clientName"}));
    EXPECT_EQ(lastField("URL_sendComment", "content"), "好吃");
    EXPECT_EQ(lastField("URL_sendComment", "clientName"), "corvane_iphone");
    EXPECT_EQ(lastField("URL_sendComment", "tid"), "1001");
    EXPECT_EQ(lastToast(), "回复成功");
    EXPECT_EQ(field->text(), "");
    // The new comment is read from the reloaded list, so it has been to the service and back, with
    // the logged-in account as its author.
    EXPECT_EQ(thread->listData().at(0)["message"].stringValue(), "好吃");
    EXPECT_EQ(thread->listData().at(0)["author"].stringValue(), "tester");
    EXPECT_FALSE(BPActivityIndicator::currentIndicator()->window());
}

// A long reply is as much a reply as a short one: 1,000 CJK characters are
// some 9,000 bytes once form-encoded, 5,000 some 45,000.
TEST_F(StoreTest, LongRepliesGoThroughWhole) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    logIn();
    // Both lengths go through the same thread, so the second also shows that a finished reply
    // leaves the bar ready for another.
    for (size_t n : {1000u, 5000u}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += i % 2 ? "肉" : "好";
        // The bar is filled as well as the handler called; without this the check that it ends up
        // empty would pass for nothing.
        thread->inputToolbar()->textView()->setText(text);
        thread->inputButtonPressed(text);
        ASSERT_TRUE(settle(thread));
        EXPECT_EQ(lastToast(), "回复成功") << n;
        // The whole text is compared at both ends, in the request and in the reloaded list, so a
        // reply cut short on either way would fail.
        EXPECT_EQ(lastField("URL_sendComment", "content"), text) << n;
        EXPECT_EQ(thread->listData().at(0)["message"].stringValue(), text) << n;
        EXPECT_EQ(thread->inputToolbar()->textView()->text(), "") << n;
    }
}

TEST_F(StoreTest, TheReplyBarRisesWithTheKeyboardAndLeavesWhileReadingDown) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    auto bar = thread->inputToolbar();
    EXPECT_TRUE(driver_.tap(bar->textView()));
    // Time has to move on before the frames are read, so that the bar has finished its move.
    driver_.advance(1);
    ASSERT_TRUE(thread->controlView());
    EXPECT_TRUE(thread->controlView()->window());
    EXPECT_EQ(thread->controlView()->tag(), 401);
    // The bar sits directly on top of the keyboard: its bottom edge is the view's height less the
    // keyboard's.
    EXPECT_EQ(bar->frame().origin.y, thread->view()->bounds().size.height - bar->frame().size.height -
                                         platform::Keyboard::shownFrame().size.height);
    // A tap on the control view, outside the bar, puts the keyboard away and takes the control
    // view itself off the window.
    EXPECT_TRUE(driver_.tap(thread->controlView()));
    driver_.advance(1);
    EXPECT_FALSE(platform::Keyboard::shared().isVisible());
    EXPECT_FALSE(thread->controlView()->window());
    EXPECT_EQ(bar->textView()->placeholder(), "我要回复");

    // Reading down pushes the bar off the screen; scrolling back up brings it back.
    auto table = thread->tableView();
    EXPECT_TRUE(driver_.drag(table, {0, -200}, false));
    EXPECT_TRUE(thread->isFullScreen());
    driver_.advance(1);
    // At rest the bar's bottom is at 416, as the last check here has it; a top of 504 is 88 below
    // that, so no part of the bar is left in its usual place.
    EXPECT_EQ(bar->frame().origin.y, 504);
    EXPECT_TRUE(driver_.drag(table, {0, 100}, false));
    EXPECT_FALSE(thread->isFullScreen());
    driver_.advance(1);
    EXPECT_EQ(bar->frame().origin.y, 416 - bar->frame().size.height);
}

TEST_F(StoreTest, AThreadWhoseViewWasUnloadedShowsTheSameThreadAgain) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    // Logged out, sharing opens the login screen over the thread; memory runs low meanwhile.
    thread->rightItemClick(*thread->inputToolbar()->sendButton());
    ASSERT_EQ(topClass(), "LoginViewController");
    // The warning comes while the login screen covers the thread, when its view can be dropped.
    // The assertion after it matters: with the view still loaded, the rest would test nothing.
    thread->didReceiveMemoryWarning();
    ASSERT_FALSE(thread->isViewLoaded());
    const size_t heads = requestCount("URL_getShareDetail");
    EXPECT_TRUE(driver_.back());
    ASSERT_TRUE(settle(thread));
    // Coming back builds the view again and asks for the head exactly once. The tid must have
    // outlived the view, as the request is made from it.
    EXPECT_EQ(requestCount("URL_getShareDetail"), heads + 1);
    EXPECT_EQ(lastField("URL_getShareDetail", "tid"), "1001");
    ASSERT_TRUE(thread->headCell());
    EXPECT_EQ(thread->headCell()->authorLabel()->text(), "西湖边的猫");
    EXPECT_EQ(thread->listData().size(), 10u);
}

TEST_F(StoreTest, VoiceInputAddsTheRecognisedTextToTheReply) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    ASSERT_FALSE(voice_->made.empty());
    // The dialog already exists once the thread has loaded, before any talking; gotoTalk only
    // starts it, which is why the start count is checked on this same object.
    auto dialog = voice_->made.back();
    EXPECT_EQ(dialog->engine, "sms");
    EXPECT_EQ(dialog->sampleRate, 16000);
    thread->gotoTalk();
    EXPECT_EQ(dialog->startCount, 1);
    auto field = thread->inputToolbar()->textView();
    // The closing "。" is dropped from each result and the next is added to the end: "东坡肉。" then
    // "很好吃。" gives "东坡肉很好吃". Replacing the text would lose the first phrase.
    dialog->recognise("东坡肉。");
    EXPECT_EQ(field->text(), "东坡肉");
    dialog->recognise("很好吃。");
    EXPECT_EQ(field->text(), "东坡肉很好吃");
    // The text is set by code and not typed, so the placeholder has to be cleared as well or it
    // would show along with the reply.
    EXPECT_EQ(field->placeholder(), "");
}

TEST_F(StoreTest, ShareFromTheThreadOpensTheComposerForItsShopAfterALogin) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto thread = openThread(page, 1);
    ASSERT_TRUE(thread);
    logIn();
    // With a session in place the click goes straight to the composer; logged out, the same click
    // opens the login screen.
    thread->rightItemClick(*thread->inputToolbar()->sendButton());
    EXPECT_EQ(topClass(), "ShareViewController");
}

}  // namespace
}  // namespace storetest
