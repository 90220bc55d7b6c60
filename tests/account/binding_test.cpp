// Mobile-number binding end to end against the local community service: the
// status page's forms, the number field's rules, the code request and its
// 30-second pause on the manual clock, verification, the bound-number page
// with the phone-book matching and unbinding, and the refusal texts.

#include "platform/contacts/address_book.h"
#include "Classes/account/bind_mobile_view_controller.h"
#include "Classes/account/contacts_view_controller.h"
#include "Classes/account/friends_support.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/label.h"
#include "tests/account/friends_fixture.h"

namespace accounttest {
namespace {

// Drives the number-binding screens by taps and typed text, then checks three sides of the
// outcome: what is on screen, which requests the service recorded, and the "mobile" and "status"
// values left in the user defaults. Tests that need an existing binding first edit the seed
// account's mobile and bindStatus in the service's fixtures, before the screen that reads them
// opens. openVerifyPage() goes through openStatusPage(), which starts from the invitations screen,
// so that screen lies below the later ones. The pause after a code request is tested by advancing
// the manual clock and calling drain() before looking at the button.
class BindingTest : public FriendsTest {
protected:
    // The invitations screen, then its "绑定手机" button.
    void openStatusPage() {
        openInvitations();
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("绑定手机")));
        ASSERT_EQ(screen(), "BindMobileViewController") << driver_.describe();
    }
    std::shared_ptr<VerifyViewController> openVerifyPage() {
        openStatusPage();
        // A failed ASSERT in openStatusPage() returns only from that helper, so without this check
        // the tap below would run on the wrong screen. Callers must therefore expect a null page.
        if (HasFatalFailure()) return nullptr;
        EXPECT_TRUE(driver_.tap(platform::ViewQuery::byTitle("绑定手机号码")));
        auto page = top<VerifyViewController>();
        EXPECT_TRUE(page) << driver_.describe();
        return page;
    }
    std::string stored(const char* key) { return platform::UserDefaults::standard().objectForKey(key).stringValue(); }
};

TEST(BindingNumbers, PlainAndSplitForms) {
    EXPECT_EQ(account::plainNumber("  138-0000-1111 "), "13800001111");
    EXPECT_EQ(account::plainNumber("   "), "");
    EXPECT_EQ(account::splitNumber("13800001111"), "138-0000-1111");
    EXPECT_EQ(account::splitNumber("138000011112"), "138-0000-11112") << "the last group holds the rest";
    // Groups are counted in characters, not bytes: each of these takes three bytes in UTF-8, so a
    // cut after three bytes would put the first hyphen behind the first character instead of the
    // third.
    EXPECT_EQ(account::splitNumber("一二三四五六七八九十一"), "一二三-四五六七-八九十一");
}

TEST_F(BindingTest, FormGoesAsPostWithItsFieldsInOrderAndAsGetWithoutAny) {
    logInSeed();
    // Field "b" is given before "a" on purpose: a form kept sorted by name would send "a" first
    // and fail the check on the field names.
    account::postForm("URL_BINDSTATUS", {{"b", platform::Value("x")}, {"a", platform::Value(2)}}, false);
    auto seen = service_->requests("URL_BINDSTATUS");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().method, "POST");
    EXPECT_EQ(seen.back().fieldNames(), (std::vector<std::string>{"b", "a"}));

    // A POST without a body is not read as a finished request by every
    // server: a form without fields goes as GET, as every other form does.
    account::postForm("URL_BINDSTATUS", {}, false);
    // The service keeps the earlier request in its record, so the count goes to 2 and back() is
    // the new one.
    seen = service_->requests("URL_BINDSTATUS");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().body, "");
    EXPECT_FALSE(BPActivityIndicator::exists());
}

TEST_F(BindingTest, StatusPageFormsFollowTheServersBinding) {
    struct Case {
        const char* name;
        const char* mobile;
        int status;
        const char* label;  // nullptr: the bind button shows instead
    };
    // The label depends on the length of the number. Eleven and twelve characters are split, while
    // ten leave the label present but empty, and the verify and delete buttons still show.
    const Case cases[] = {
        {"no number", "", 0, nullptr},
        {"eleven digits", "13800001111", 1, "138-0000-1111"},
        {"twelve characters: 3, 4 and 5", "138000011112", 2, "138-0000-11112"},
        {"ten characters are not written", "1380000111", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The account is changed before the login and before the page appears, so the page finds
        // this case's binding when it asks the server.
        editFixtures([&](platform::Value& state) {
            auto account = seedAccount(state);
            account.set("mobile", platform::Value(c.mobile));
            account.set("bindStatus", platform::Value(c.status));
        });
        auto page = std::make_shared<BindMobileViewController>();
        logInSeed();
        // The page is in no navigation stack here, so the appearance calls that a container would
        // make are made by hand.
        page->view();
        page->beginAppearance(true, false);
        page->endAppearance();
        // The tags tell the two forms apart: tag 1 exists only without a number, tags 2 and 3 only
        // with one.
        if (!c.label) {
            EXPECT_EQ(page->view()->viewWithTag(1)->className(), "Button");
            EXPECT_FALSE(page->lbltelnumber());
            continue;
        }
        ASSERT_TRUE(page->lbltelnumber());
        EXPECT_EQ(page->lbltelnumber()->text(), c.label);
        EXPECT_TRUE(page->view()->viewWithTag(2)) << "马上验证";
        EXPECT_TRUE(page->view()->viewWithTag(3)) << "删除";
        EXPECT_FALSE(page->view()->viewWithTag(1));
        // Showing the page again rebuilds its controls rather than adding more.
        page->beginAppearance(false, false);
        page->endAppearance();
        page->beginAppearance(true, false);
        page->endAppearance();
        // Counts the "未验证" captions after the second appearance. Controls left over from the first
        // would make it 2. The caption is expected for status 1 and status 2 alike.
        int labels = 0;
        for (auto& v : page->view()->subviews())
            if (auto l = std::dynamic_pointer_cast<platform::Label>(v); l && l->text() == "未验证") ++labels;
        EXPECT_EQ(labels, 1);
    }
}

TEST_F(BindingTest, NumberFieldTakesElevenDigitsAndShowsThemSplit) {
    auto page = openVerifyPage();
    ASSERT_TRUE(page);
    auto field = page->inputNumberField();
    auto button = page->codeButton();
    EXPECT_EQ(page->title(), "手机通讯录匹配");
    EXPECT_TRUE(page->verifyView()->isHidden());
    EXPECT_FALSE(button->isEnabled()) << "no number yet";
    ASSERT_TRUE(driver_.tap(field));
    // The number is typed in pieces to stop on both sides of the limit: ten digits keep the button
    // off, the eleventh turns it on and a twelfth does not get into the field.
    ASSERT_TRUE(driver_.type("1380000111"));
    EXPECT_FALSE(button->isEnabled()) << "ten digits";
    ASSERT_TRUE(driver_.type("1"));
    EXPECT_TRUE(button->isEnabled()) << "eleven digits";
    ASSERT_TRUE(driver_.type("2"));
    EXPECT_EQ(field->text(), "13800001111") << "a twelfth digit is refused";
    ASSERT_TRUE(driver_.deleteBackward());
    EXPECT_FALSE(button->isEnabled());
    // The deletion left 1380000111, ten digits. Adding "-1" makes twelve characters but eleven
    // digits, so both the field's limit and the button must count digits only.
    ASSERT_TRUE(driver_.type("-1"));
    EXPECT_EQ(field->text(), "1380000111-1") << "hyphens do not count";
    EXPECT_TRUE(button->isEnabled());

    // Ending the edit shows the number split; beginning again takes the hyphens away.
    page->verifyView()->setHidden(false);
    // With the verify view shown by hand, the code field can take the focus although no code was
    // requested. It is the number field's loss of focus that splits the number.
    ASSERT_TRUE(driver_.tap(page->inputverifyNumber()));
    EXPECT_EQ(field->text(), "138-0000-1111");
    ASSERT_TRUE(driver_.tap(field));
    EXPECT_EQ(field->text(), "13800001111");
    // The code field has no such rules.
    ASSERT_TRUE(driver_.tap(page->inputverifyNumber()));
    // Thirteen digits and three hyphens would break the number field's limit, so this shows that
    // the limit is tied to that one field.
    ASSERT_TRUE(driver_.type("123-456-789-0123"));
    EXPECT_EQ(page->inputverifyNumber()->text(), "123-456-789-0123");
}

TEST_F(BindingTest, CodeRequestPausesTheButtonForThirtySecondsThenVerificationBinds) {
    auto page = openVerifyPage();
    ASSERT_TRUE(page);
    // An empty number asks for one and sends nothing.
    for (auto action : {&VerifyViewController::getVerifyView, &VerifyViewController::goBind}) {
        ((*page).*action)();
        // Both actions are called directly because the code button is disabled while the field is
        // empty, so a tap could not reach this check. The alert must be answered before the second
        // action is tried.
        EXPECT_EQ(alertMessage(), "手机号不能为空，请输入");
        ASSERT_TRUE(driver_.answer("确定"));
    }
    EXPECT_TRUE(service_->requests("URL_SENDVERIFYCODE").empty());
    EXPECT_TRUE(service_->requests("URL_VERIFYCODE").empty());

    ASSERT_TRUE(driver_.typeInto(platform::ViewQuery::byPlaceholder("请输入手机号码"), "13800001111"));
    ASSERT_TRUE(driver_.tap(page->codeButton()));
    auto sent = service_->requests("URL_SENDVERIFYCODE");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(names(sent[0]), (std::vector<std::string>{"sid", "userid", "mobile"}));
    EXPECT_EQ(sent[0].field("mobile"), "13800001111");
    EXPECT_EQ(alertMessage(), "验证码已发送，请查收短信");
    ASSERT_TRUE(driver_.answer("确认"));
    EXPECT_FALSE(page->verifyView()->isHidden());
    // The number is stored as soon as the code has been sent, with the status still unverified.
    // Only an accepted code turns the status into "已绑定" further down.
    EXPECT_EQ(stored("mobile"), "13800001111");
    EXPECT_EQ(stored("status"), "未验证");

    EXPECT_FALSE(page->codeButton()->isEnabled());
    // The clock stops one second short of the limit and then exactly on it, so a pause that is too
    // short or too long both fail. drain() has to follow each step, before the button is read.
    clock_.advance(std::chrono::seconds(29));
    drain();
    EXPECT_FALSE(page->codeButton()->isEnabled()) << "29 seconds on";
    clock_.advance(std::chrono::seconds(1));
    drain();
    EXPECT_TRUE(page->codeButton()->isEnabled()) << "30 seconds on";

    ASSERT_TRUE(driver_.typeInto(platform::ViewQuery::byPlaceholder("请输入短信验证码"), "000000"));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认绑定")));
    EXPECT_EQ(alertMessage(), "验证码错误");
    ASSERT_TRUE(driver_.answer("确定"));
    // The right code comes from the service itself. setText() puts it in place of the wrong one
    // typed before.
    page->inputverifyNumber()->setText(service_->verifyCode());
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认绑定")));
    auto verified = service_->requests("URL_VERIFYCODE");
    // The rejected try was recorded as well, so index 1 is the accepted request.
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_EQ(names(verified[1]), (std::vector<std::string>{"sid", "userid", "mobile", "code"}));
    auto bound = top<BindSuccessViewController>();
    ASSERT_TRUE(bound) << driver_.describe();
    EXPECT_EQ(bound->lblMobile()->text(), "138-0000-1111");
    EXPECT_EQ(stored("status"), "已绑定");

    // Back on the status page the binding is read again.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("返回")));
    EXPECT_EQ(screen(), "inviteViewController") << "the invitations screen lies below: back goes there";
    // Going back passed over the verify page and the old status page. The status page opened here
    // is a new visit, and its number must come from the binding just made.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("绑定手机")));
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("138-0000-1111")));
}

TEST_F(BindingTest, FastVerifyAsksForTheCodeAtOnceAndDeleteEmptiesTheBinding) {
    // A number with status 1 is the form that offers immediate verification and deletion, so the
    // account gets one before the status page opens.
    editFixtures([](platform::Value& state) {
        auto account = seedAccount(state);
        account.set("mobile", platform::Value("13800001111"));
        account.set("bindStatus", platform::Value(1));
    });
    openStatusPage();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("马上验证")));
    // Nobody tapped the code button on the verify page: opening it by "马上验证" is enough to send one
    // request.
    EXPECT_EQ(service_->requests("URL_SENDVERIFYCODE").size(), 1u) << "sent as the page loads";
    EXPECT_EQ(alertMessage(), "验证码已发送，请查收短信");
    ASSERT_TRUE(driver_.answer("确认"));
    // The field was filled by the page and is not being edited, so it shows the split form.
    EXPECT_EQ(top<VerifyViewController>()->inputNumberField()->text(), "138-0000-1111");
    ASSERT_TRUE(driver_.back());

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("删除")));
    EXPECT_EQ(alertMessage(), "是否删除手机号码？");
    ASSERT_TRUE(driver_.answer("否"));
    // Answering no must leave the server's binding alone. The same button is then tapped again to
    // take the other branch.
    EXPECT_TRUE(service_->requests("URL_DELETEBINDMOBILE").empty());
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("删除")));
    ASSERT_TRUE(driver_.answer("是"));
    EXPECT_EQ(service_->requests("URL_DELETEBINDMOBILE").size(), 1u);
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byTitle("绑定手机号码")));
    EXPECT_FALSE(driver_.exists(platform::ViewQuery::byTitle("删除")));
    // Deletion has to clear the local copy too, not just the server's: the number becomes empty
    // and the status returns to unbound.
    EXPECT_EQ(stored("mobile"), "");
    EXPECT_EQ(stored("status"), "未绑定");
}

TEST_F(BindingTest, BoundPageMatchesThePhoneBookAndUnbinds) {
    ContactsSource::install([] {
        return std::optional<std::vector<AddressBookPerson>>({{"六", "赵", {"139-0000-0006"}}});
    });
    editFixtures([](platform::Value& state) {
        auto account = seedAccount(state);
        account.set("mobile", platform::Value("13800001111"));
        account.set("bindStatus", platform::Value(2));
    });
    launchToMore();
    logInSeed();
    // The success page is pushed straight onto the more tab's stack, so no invitations screen lies
    // below it. This selects the other way back, which is checked at the end of the test.
    auto nav = app_->mainViewConroller()->moreNaviController();
    auto bound = std::make_shared<BindSuccessViewController>();
    bound->setMobile("13800001111");
    nav->pushViewController(bound, false);
    drain();

    // Access refused: the person is told, and nothing is uploaded.
    platform::AddressBook::setAuthorization(platform::AddressBookAuthorization::Denied);
    // Consent in the app's own question does not replace the system's permission: after "是" the
    // denied access must still stop the upload.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("匹配手机通讯录")));
    ASSERT_TRUE(driver_.answer("是"));
    ASSERT_TRUE(driver_.shownPanel());
    EXPECT_NE(driver_.shownPanel()->message().find("无法访问你的手机通讯录"), std::string::npos);
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_TRUE(service_->requests("URL_UPLOADPHONEBOOK").empty());
    platform::AddressBook::setAuthorization(platform::AddressBookAuthorization::Authorized);

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("匹配手机通讯录")));
    EXPECT_EQ(driver_.shownPanel()->title(), "启用手机通讯录匹配");
    ASSERT_TRUE(driver_.answer("是"));
    auto uploads = service_->requests("URL_UPLOADPHONEBOOK");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(names(uploads[0]), (std::vector<std::string>{"sid", "userid", "phonebook"}));
    // The two name parts are joined by a blank in the order given above, and the contact's number
    // is uploaded with its hyphens, unlike the account's own number, which is sent plain.
    EXPECT_EQ(uploads[0].field("phonebook"), "[{\"name\":\"六 赵\",\"mobile\":\"139-0000-0006\"}]");
    auto contacts = top<ContactsViewController>();
    ASSERT_TRUE(contacts) << driver_.describe();
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("六 赵"))) << "the matched phone book shows the new contact";
    ASSERT_TRUE(driver_.back());

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("解除绑定")));
    EXPECT_EQ(driver_.shownPanel()->title(), "手机号码解绑");
    ASSERT_TRUE(driver_.answer("是"));
    // Unbinding sends the plain number that setMobile() was given, not the split form of the
    // label.
    EXPECT_EQ(lastField("URL_CANCLEBINDMOBILE", "mobile"), "13800001111");
    EXPECT_EQ(screen(), "MoreViewController") << "no invitations screen below: back one screen";
    EXPECT_EQ(stored("status"), "未绑定");
}

TEST_F(BindingTest, RefusalsShowTheServersTextOrAFallback) {
    using Fault = community::Fault;
    struct Case {
        const char* name;
        Fault fault;
        std::string expected;
    };
    // The second row's message is a single blank, which must count as no message and give the
    // general failure text. A reply that cannot be read and a missing reply both give the network
    // text.
    const Case cases[] = {
        {"a refusal with a message", Fault::refuse(0, "号码已被绑定"), "号码已被绑定"},
        {"a refusal without one", Fault::refuse(0, " "), text("ERR_FAILED")},
        {"a page that is not JSON", Fault::of(Fault::Kind::NotJson), text("ERR_NETWORK")},
        {"no reply at all", Fault::of(Fault::Kind::Drop), text("ERR_NETWORK")},
    };
    auto page = openVerifyPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(driver_.typeInto(platform::ViewQuery::byPlaceholder("请输入手机号码"), "13800001111"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault for the same endpoint is set anew in each round, and the number typed before
        // the loop stays in the field.
        service_->setFault("URL_SENDVERIFYCODE", c.fault);
        ASSERT_TRUE(driver_.tap(page->codeButton()));
        EXPECT_EQ(alertMessage(), c.expected);
        ASSERT_TRUE(driver_.answer("确定"));
        // The verify view opens only after a code has been sent, so a failure must keep it hidden.
        // The failure must not start the 30-second pause either, since the next round taps the
        // button without advancing the clock.
        EXPECT_TRUE(page->verifyView()->isHidden());
        EXPECT_TRUE(page->codeButton()->isEnabled()) << "a refused request leaves the button on";
    }
}

}  // namespace
}  // namespace accounttest
