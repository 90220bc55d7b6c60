// The invitations screen, the phone-book contacts with their SMS invitation
// and the community friends, end to end against the local community service.

#include "Classes/account/contacts_view_controller.h"
#include "Classes/account/friends_support.h"
#include "Classes/account/friends_view_controller.h"
#include "Classes/account/invite_view_controller.h"
#include "Classes/shell/widgets/small_text_widgets.h"
#include "tests/account/friends_fixture.h"

namespace accounttest {
namespace {

using community::Fault;

// Drives the invitation screens through the UI driver and checks both what they show and what the
// local community service recorded. Apart from the one test of the plain list functions, a test
// enters through openInvitations, openContacts or openFriends, which log the seed account in and
// leave the wanted screen visible. The row helpers look up the screen that is visible at that
// moment, so they work only while a friend list is on top. Ticks live in the list entries as the
// text "selected", and confirming turns the ticked entries into one comma-separated request field.
class InvitationsTest : public FriendsTest {
protected:
    // The texts of a table's rows, as the rows show them.
    std::vector<std::string> rowNames(const std::shared_ptr<platform::TableView>& table, const char* key) {
        std::vector<std::string> out;
        auto screenList =
            std::dynamic_pointer_cast<FriendListViewController>(platform::visibleViewController(driver_.window()));
        // The search table and the main table draw on different arrays, so the table passed in
        // decides which one is read. The names come from that array; the table itself is only
        // asked for its row count.
        const platform::Value& rows = table == screenList->searchDisplayController()->searchResultsTableView()
                                          ? screenList->searchResults()
                                          : screenList->listData();
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot stand in
        // a function that returns the names.
        EXPECT_EQ(table->numberOfRowsInSection(0), static_cast<int>(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) out.push_back(rows[i][key].stringValue());
        return out;
    }
    // Call this only while a friend list is the visible screen; for another controller the cast
    // gives null.
    std::shared_ptr<platform::TableView> results() {
        return std::dynamic_pointer_cast<FriendListViewController>(platform::visibleViewController(driver_.window()))
            ->searchDisplayController()
            ->searchResultsTableView();
    }
    // The tap comes first because typing goes to the field that has the focus. A failed ASSERT
    // leaves only this helper, and the calling test goes on to its own checks.
    void search(const std::string& text) {
        auto bar =
            std::dynamic_pointer_cast<FriendListViewController>(platform::visibleViewController(driver_.window()))
                ->searchBar();
        ASSERT_TRUE(driver_.tap(bar->textField()));
        ASSERT_TRUE(driver_.type(text));
    }
    // Finds the box by its label, "勾选" plus the name. The tap toggles, so a second call with the
    // same name unticks the row.
    void tick(const std::string& name) {
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("勾选" + name)));
    }
    // Ticks a row of the search results (the list below shows the same names).
    void tickResult(int row) {
        auto cell = std::dynamic_pointer_cast<TogetherCell>(results()->cellForRowAtIndexPath({0, row}));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(driver_.tap(cell->checkButton()));
    }
    // Null when something other than the composer is visible, which the tests use to check that
    // none was opened or that it has gone.
    std::shared_ptr<platform::MessageComposeViewController> composer() {
        return std::dynamic_pointer_cast<platform::MessageComposeViewController>(
            platform::visibleViewController(driver_.window()));
    }
    std::shared_ptr<ContactsViewController> openContacts() {
        openInvitations();
        // A failed ASSERT inside openInvitations only returns from that function, so the failure
        // has to be asked for here. Callers must assert on the pointer they get, since null means
        // the screen was not reached.
        if (HasFatalFailure()) return nullptr;
        EXPECT_TRUE(driver_.tap(platform::ViewQuery::byTitle("手机通讯录")));
        return top<ContactsViewController>();
    }
    std::shared_ptr<FriendsViewController> openFriends() {
        openInvitations();
        if (HasFatalFailure()) return nullptr;
        EXPECT_TRUE(driver_.tap(platform::ViewQuery::byTitle("Vaspo好友")));
        return top<FriendsViewController>();
    }
    // Gathers the messages of all panels on show, so that a comparison with an exact list also
    // rules out a second alert behind the first.
    std::vector<std::string> panelMessages() {
        std::vector<std::string> out;
        for (auto& p : platform::shownPanels()) out.push_back(p->message());
        return out;
    }
};

TEST(FriendSupport, FilterAndJoin) {
    auto list = platform::Value::array({
        platform::Value::dictionary({{"name", "小明"}, {"id", "1"}, {"selected", "YES"}}),
        platform::Value::dictionary({{"name", "Amy"}, {"id", 2}, {"selected", "NO"}}),
        platform::Value::dictionary({{"id", "3"}, {"selected", "YES"}}),
        platform::Value::dictionary({{"name", "明明"}, {"id", "4"}, {"selected", "YES"}}),
    });
    // The entry with id 3 has no name, so no text finds it. The empty text matches the named
    // entries and gives 1, 2 and 4, while "Am" finds Amy and "am" finds nothing.
    const std::tuple<const char*, std::vector<std::string>> cases[] = {
        {"明", {"1", "4"}}, {"Am", {"2"}}, {"am", {}}, {"", {"1", "2", "4"}}, {"x", {}}};
    for (const auto& [text, ids] : cases) {
        auto found = account::filterByName(list, text, "name");
        std::vector<std::string> got;
        // One id is the number 2 and the others are texts; description() brings both to text for
        // the comparison.
        for (size_t i = 0; i < found.size(); ++i) got.push_back(found[i]["id"].description());
        EXPECT_EQ(got, ids) << text;
    }
    // Id 3 is joined although it has no name, because only the tick counts here. Id 2 is unticked
    // and left out.
    EXPECT_EQ(account::joinSelected(list, "id"), "1,3,4");
    // A copied Value still refers to the same dictionary. Toggling this copy therefore changes the
    // list, and the joined ids go from "1,3,4" to "1,2,3,4" and back.
    platform::Value second = list[1];
    EXPECT_EQ(account::toggleSelected(second), "YES");
    EXPECT_EQ(account::joinSelected(list, "id"), "1,2,3,4") << "entries are shared, numbers in their digits";
    EXPECT_EQ(account::toggleSelected(second), "NO");
    EXPECT_EQ(account::joinSelected(platform::Value::array(), "id"), "");
}

TEST_F(InvitationsTest, InvitedFriendsLoadAtEveryAppearanceAndFilterBySubstring) {
    openInvitations();
    auto invite = top<inviteViewController>();
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->title(), "邀请好友");
    auto sent = service_->requests("URL_getMyInviteFriends");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(names(sent[0]), (std::vector<std::string>{"sid", "uid", "appid"}));
    EXPECT_EQ(sent[0].field("appid"), "7");
    EXPECT_EQ(rowNames(invite->tableView(), "invited_name"), (std::vector<std::string>{"小明", "小红", "阿强"}));
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("已邀请")));
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("已邀请的好友")));

    // "小" is part of the first two names and not of the third. The flag reads "Search" from here
    // until the bar is cancelled.
    search("小");
    EXPECT_EQ(invite->checkflg(), "Search");
    EXPECT_EQ(rowNames(results(), "invited_name"), (std::vector<std::string>{"小明", "小红"}));
    ASSERT_TRUE(driver_.tap(invite->searchBar()->cancelButton()));
    EXPECT_EQ(invite->checkflg(), "End");

    // The voice dialog's text joins the bar's, without "。", and the bar stays unfocused.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("语音")));
    ASSERT_FALSE(voice_->made.empty());
    EXPECT_EQ(voice_->made.back()->startCount, 1);
    invite->searchBar()->setText("阿");
    // Stands in for the dialog's result: the bar holds "阿", the recognised "强。" is appended
    // without its full stop, and "阿强" remains.
    voice_->made.back()->recognise("强。");
    EXPECT_EQ(invite->searchBar()->text(), "阿强");
    EXPECT_FALSE(invite->searchBar()->isFirstResponder());

    // Back from another screen the list is asked for again.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("手机通讯录")));
    ASSERT_TRUE(driver_.back());
    // Two in all: one from opening the screen and one from coming back to it.
    ASSERT_TRUE(pump([&] { return service_->requests("URL_getMyInviteFriends").size() == 2; }));
}

TEST_F(InvitationsTest, ReappearingCancelsTheRequestInFlightWithoutAWord) {
    openInvitations();
    auto invite = top<inviteViewController>();
    // One request is held, so the one that replaces it can be answered while the first still waits
    // at the service.
    service_->setFault("URL_getMyInviteFriends", Fault::of(Fault::Kind::Hold, 1));
    invite->viewWillAppear(false);
    ASSERT_TRUE(service_->waitForHeld(1));
    invite->viewWillAppear(false);
    // The count of 3 is the opening request, the held one and its replacement. The busy indicator
    // must go although the held request has not been released.
    ASSERT_TRUE(pump([&] { return service_->requests("URL_getMyInviteFriends").size() == 3 && !busy(); }));
    service_->releaseHeld();
    // The condition is never true, so the pump runs for its full 200 ms. That gives the released
    // reply time to arrive, and the checks below show that it raises no alert and leaves the three
    // rows alone.
    pump([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(driver_.shownPanel(), nullptr) << alertMessage();
    EXPECT_EQ(invite->listData().size(), 3u);
}

TEST_F(InvitationsTest, ListFailuresKeepTheListAndSayWhy) {
    openInvitations();
    auto invite = top<inviteViewController>();
    struct Case {
        const char* name;
        Fault fault;
        std::string message;
        // The tag expected on the alert. It carries the code of the refusal, 5 in the first case,
        // and is 0 where there is no other code to carry.
        int tag;
    };
    // A refusal with an empty message falls back to the general network text, the same one shown
    // when the reply is unreadable or never comes.
    const Case cases[] = {
        {"refusal", Fault::refuse(5, "请稍后"), "请稍后", 5},
        {"refusal without message", Fault::refuse(0, ""), text("ERR_NETWORK"), 0},
        {"not JSON", Fault::of(Fault::Kind::NotJson), text("ERR_NETWORK"), 0},
        {"server error", Fault::of(Fault::Kind::ServerError), text("ERR_NETWORK"), 0},
        {"dropped", Fault::of(Fault::Kind::Drop), text("ERR_NETWORK"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->setFault("URL_getMyInviteFriends", c.fault);
        // Calling the appearance method directly asks for the list again on the same screen, so
        // the three rows loaded earlier are still there to be kept.
        invite->viewWillAppear(false);
        ASSERT_TRUE(pump([&] { return driver_.shownPanel() != nullptr; }));
        EXPECT_EQ(alertMessage(), c.message);
        EXPECT_EQ(driver_.shownPanel()->tag(), c.tag);
        // The alert must be answered before the next case, because a panel left on show would end
        // that case's wait at once.
        ASSERT_TRUE(driver_.answer("确定"));
        EXPECT_EQ(invite->listData().size(), 3u);
    }
    service_->clearFaults();
    editFixtures([](platform::Value& state) { seedAccount(state).set("inviteList", platform::Value::array()); });
    // The service has been started anew, so a session is opened on it before the next request
    // carries its sid.
    logInSeed();
    invite->viewWillAppear(false);
    // A successful reply replaces the list even when it holds nothing, unlike the failures above,
    // which leave it as it was.
    ASSERT_TRUE(pump([&] { return invite->listData().empty(); })) << "an empty list with code 1 empties it";
}

TEST_F(InvitationsTest, ContactsTickedInListOrderGetTheServersInvitationAndOneSmsRecipientEach) {
    auto contacts = openContacts();
    ASSERT_TRUE(contacts);
    auto sent = service_->requests("URL_getPhoneBook");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(names(sent[0]), (std::vector<std::string>{"sid", "uid", "pageoffset", "hitperpage"}));
    EXPECT_EQ(sent[0].field("hitperpage"), "1000");
    EXPECT_EQ(rowNames(contacts->inviteTableView(), "name"), (std::vector<std::string>{"张三", "李四", "王五"}));

    // Nothing is ticked yet, so confirming must stop at the alert and send no invitation.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), "您尚未勾选好友，请先勾选好友。");
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_TRUE(service_->requests("URL_invitePhoneBookUser").empty());

    // Ticked from the bottom of the list upwards. The request and the recipients must still follow
    // the list: first contact, then third, with the second left out because it was toggled twice.
    tick("王五");
    tick("李四");
    tick("李四");  // ticked and unticked again: not invited
    tick("张三");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    // Read with no pump in between, so the request must have been recorded by the time the tap
    // returns.
    EXPECT_EQ(lastField("URL_invitePhoneBookUser", "mobile"), "13800000001,13800000003");
    EXPECT_TRUE(panelMessages().empty()) << "nothing is sent before the composer sends";
    auto sms = composer();
    ASSERT_TRUE(sms);
    EXPECT_EQ(sms->recipients(), (std::vector<std::string>{"13800000001", "13800000003"}));
    EXPECT_EQ(sms->body(), "Hi,XXX,我刚在Corvane分享了我们的消费经历 " + text("MOBILE_SITE") + "，来顶下帖吧！");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("发送")));
    EXPECT_EQ(composer(), nullptr) << "the composer goes once it has sent";
    EXPECT_EQ(platform::MessageComposeViewController::sentMessages().size(), 1u);
    EXPECT_EQ(panelMessages(), std::vector<std::string>{"邀请短信发送成功。"});
    // The success alert has to go first, since the check after the cancelled composer expects no
    // panel at all.
    ASSERT_TRUE(driver_.answer("确定"));
    // Cancelled in the composer: no success.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    // The contacts were not ticked again, so the ticks must outlast a message that was sent.
    ASSERT_TRUE(composer());
    composer()->cancel();
    EXPECT_TRUE(panelMessages().empty());

    // A refused invitation opens no composer.
    service_->setFault("URL_invitePhoneBookUser", Fault::refuse(0, ""));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), text("ERR_NETWORK"));
    EXPECT_EQ(composer(), nullptr);
}

TEST_F(InvitationsTest, SmsAvailabilityDecidesWhatFollowsAnInvitation) {
    struct Case {
        const char* name;
        platform::UserInterfaceIdiom idiom;
        bool canSend;
        bool composer;
        std::vector<std::string> alerts;
    };
    // A phone that can send gets the composer and no alert yet. A phone that cannot gets only the
    // alert. A tablet gets the success alert without a composer, even though sending is allowed
    // there.
    const Case cases[] = {
        {"phone", platform::UserInterfaceIdiom::Phone, true, true, {}},
        {"phone without texts", platform::UserInterfaceIdiom::Phone, false, false, {"您的设备不支持短信发送功能"}},
        {"tablet", platform::UserInterfaceIdiom::Pad, true, false, {"邀请短信发送成功。"}},
    };
    auto contacts = openContacts();
    ASSERT_TRUE(contacts);
    tick("张三");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::DeviceInfo info;
        info.idiom = c.idiom;
        // The device and the sending switch are global to the process. The fixture's destructor
        // puts both back, so a case need only set its own values.
        platform::Device::setInfo(info);
        platform::MessageComposeViewController::setCanSendText(c.canSend);
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
        EXPECT_EQ(panelMessages(), c.alerts);
        EXPECT_EQ(composer() != nullptr, c.composer);
        // What this case opened is closed here, so that the next one starts from the contacts
        // screen with no panels. The single tick made before the loop serves all three cases.
        if (auto presented = composer()) presented->cancel();
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(0, false);
    }
}

TEST_F(InvitationsTest, ContactSearchTicksTheSameContactInTheList) {
    auto contacts = openContacts();
    ASSERT_TRUE(contacts);
    search("王");
    EXPECT_EQ(rowNames(results(), "name"), std::vector<std::string>{"王五"});
    tickResult(0);
    // The search shows the contact as row 0, while in the full list it is at index 2; the tick
    // must reach that entry, because confirming reads the ticks after the search is cancelled.
    EXPECT_EQ(contacts->arrPhoneBooks()[2]["selected"].stringValue(), "YES");
    ASSERT_TRUE(driver_.tap(contacts->searchBar()->cancelButton()));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(lastField("URL_invitePhoneBookUser", "mobile"), "13800000003");
}

TEST_F(InvitationsTest, ContactsPastOnePageOrWithoutANetwork) {
    // Edited before the app is launched, so that the login made by openContacts opens its session
    // on the restarted service.
    editFixtures([](platform::Value& state) {
        auto book = platform::Value::array();
        for (int i = 0; i < 1005; ++i) {
            // The base is too large for a 32-bit int, so the sum is done in long long. The 1005
            // contacts get distinct numbers and are five more than one page holds.
            const std::string id = std::to_string(13900000000LL + i);
            book.append(
                platform::Value::dictionary({{"name", "人" + std::to_string(i)}, {"friendId", id}, {"mobile", id}}));
        }
        seedAccount(state).set("phonebook", book);
    });
    auto contacts = openContacts();
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->arrPhoneBooks().size(), 1000u) << "one page of at most 1000";
    ASSERT_TRUE(driver_.back());
    // The list asked for on the way back is answered before the network goes.
    auto invite = top<inviteViewController>();
    ASSERT_TRUE(pump([&] { return invite->netRequest() && invite->netRequest()->isFinished(); }));
    drain();

    // Only the reachability answer changes; the service keeps running. A request count still at 1
    // therefore shows that the screen looks at the network before it asks.
    reach_->setFlags("127.0.0.1", 0);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("手机通讯录")));
    contacts = top<ContactsViewController>();
    ASSERT_TRUE(contacts);
    EXPECT_EQ(service_->requests("URL_getPhoneBook").size(), 1u) << "no network: nothing asked for";
    EXPECT_EQ(contacts->arrPhoneBooks().size(), 0u);
    EXPECT_EQ(driver_.shownPanel(), nullptr);
}

TEST_F(InvitationsTest, CommunityFriendsTickedInListOrderGetAPrivateMessage) {
    auto friends = openFriends();
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->title(), "Vaspo好友");
    auto sent = service_->requests("URL_getFriends");
    ASSERT_EQ(sent.size(), 1u);
    // This request names the user "userid", where the other two lists send "uid", so the names are
    // not interchangeable.
    EXPECT_EQ(names(sent[0]), (std::vector<std::string>{"sid", "userid", "appid"}));
    EXPECT_EQ(rowNames(friends->inviteTableView(), "friendname"), (std::vector<std::string>{"老王", "小李", "Amy"}));
    EXPECT_EQ(friends->listData()[0]["friendID"], platform::Value("30001")) << "ids as text";
    EXPECT_EQ(friends->listData()[0]["selected"], platform::Value("NO"));

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), text("MSG_SELECTFRIENDS"));
    ASSERT_TRUE(driver_.answer("确定"));

    tick("老王");
    tick("老王");
    EXPECT_EQ(friends->listData()[0]["selected"], platform::Value("NO")) << "ticked twice: unticked";
    tick("Amy");
    tick("老王");
    tick("小李");
    // This refusal brings its own message, which must be shown in place of the general network
    // text.
    service_->setFault("URL_invite", Fault::refuse(0, "私信发送失败"));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), "私信发送失败");
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_EQ(screen(), "FriendsViewController") << "a refusal keeps the screen and its ticks";
    service_->clearFaults();
    // Confirmed again without touching the ticks, so the three ids below also show that the
    // refusal did not clear them.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(lastField("URL_invite", "friends"), "30001,30002,30003") << "list order, not ticking order";
    EXPECT_EQ(alertMessage(), "邀请私信发送成功！");
    ASSERT_TRUE(driver_.answer("确定"));
    // Once the success alert is answered the invitations screen is on top again, unlike after the
    // refusal.
    EXPECT_EQ(screen(), "inviteViewController");
}

TEST_F(InvitationsTest, FriendSearchIsCaseSensitiveAndTicksMirrorIntoTheList) {
    auto friends = openFriends();
    ASSERT_TRUE(friends);
    // Searching with no text yet: the list is still in reach, and its own rows are ticked.
    ASSERT_TRUE(driver_.tap(friends->searchBar()->textField()));
    EXPECT_EQ(friends->checkflg(), "Search");
    tick("小李");
    EXPECT_EQ(friends->listData()[1]["selected"], platform::Value("YES"));
    // The field is not tapped again, so typing relies on its keeping the focus while a row was
    // ticked.
    ASSERT_TRUE(driver_.type("am"));
    EXPECT_TRUE(rowNames(results(), "friendname").empty());
    // Both letters have to go first, or the next text would be added to them and read "amAm".
    ASSERT_TRUE(driver_.deleteBackward(2));
    ASSERT_TRUE(driver_.type("Am"));
    EXPECT_EQ(rowNames(results(), "friendname"), std::vector<std::string>{"Amy"});
    tickResult(0);
    EXPECT_EQ(friends->listData()[2]["selected"], platform::Value("YES"));
}

TEST_F(InvitationsTest, FriendListFailures) {
    openInvitations();
    // The first message is wrapped in std::string so that both pairs have the same type, which the
    // braced list of the loop needs.
    for (const auto& [fault, message] : {std::pair{Fault::refuse(3, "没有好友"), std::string("没有好友")},
                                         std::pair{Fault::of(Fault::Kind::Drop), text("ERR_NETWORK")}}) {
        service_->setFault("URL_getFriends", fault);
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("Vaspo好友")));
        EXPECT_EQ(alertMessage(), message);
        // Each pass opens a new screen with no earlier rows to keep, so a failed load leaves its
        // list empty. Going back at the end lets the next pass open another.
        EXPECT_TRUE(top<FriendsViewController>()->listData().empty());
        EXPECT_FALSE(busy());
        ASSERT_TRUE(driver_.answer("确定"));
        ASSERT_TRUE(driver_.back());
    }
}

}  // namespace
}  // namespace accounttest
