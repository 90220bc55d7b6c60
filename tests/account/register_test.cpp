// The registration form: its local checks (lengths in GB18030 bytes, the
// password twice, the e-mail pattern), then end to end against the local
// community service, with the name-suggestion panel.

#include "Classes/account/register_view_controller.h"
#include "platform/foundation/user_defaults.h"
#include "tests/account/account_fixture.h"

namespace accounttest {
namespace {

// The checks run in the order name, password, confirmation, e-mail and stop at the first failure.
// A case for a later check therefore needs valid entries in all the earlier ones.
TEST(RegisterChecks, FirstFailingCheckIsShown) {
    const std::string tooShort = "您输入的用户名太短啦，建议用户名在3个汉字（6个英文字符）以上";
    const std::string tooLong = "您输入的用户名超出限制，建议控制在8个汉字（16个英文字符）以内";
    struct Case {
        const char* name;
        const char* password;
        const char* confirmation;
        const char* email;
        std::string expected;  // empty: passes
    };
    // Names may take 6 to 16 bytes, both ends included: eight CJK characters are 8 × 2 = 16 and
    // pass, nine are 18 and fail. Counted in UTF-8 the eight would already be 24. The password's
    // lower limit works alike: "abcde" is 5 bytes and too short, while the three characters of
    // "密码好" make 6. Entries of nothing but spaces count as empty for the name and the e-mail.
    const Case cases[] = {
        {"", "secret", "secret", "a@b.cn", "用户名不能为空"},
        {"   ", "secret", "secret", "a@b.cn", "用户名不能为空"},
        {"abc", "secret", "secret", "a@b.cn", tooShort},
        {"杭州人", "secret", "secret", "a@b.cn", ""},  // three CJK characters are 6 bytes
        {"一二三四五六七八", "secret", "secret", "a@b.cn", ""},
        {"一二三四五六七八九", "secret", "secret", "a@b.cn", tooLong},
        {"abcdefghijklmnop", "secret", "secret", "a@b.cn", ""},
        {"abcdefghijklmnopq", "secret", "secret", "a@b.cn", tooLong},
        {"abc", "", "", "", tooShort},  // only the first failure
        {"tester2", "", "secret", "a@b.cn", "密码不能为空"},
        {"tester2", "abcde", "abcde", "a@b.cn", "密码太短（6个字符以上）"},
        {"tester2", "密码好", "密码好", "a@b.cn", ""},
        {"tester2", "secret", "", "a@b.cn", "请输入确认密码"},
        {"tester2", "secret", "secreT", "a@b.cn", "您两次密码不一样哦，请再确认"},
        {"tester2", "secret", "secret", " ", "你还没有输入邮箱哦，请输入后提交"},
        {"tester2", "secret", "secret", "tester", "邮箱格式错误，请重新输入"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password + " / " + c.email);
        auto result = RegisterViewController::checkEntries(c.name, c.password, c.confirmation, c.email);
        EXPECT_EQ(result.value_or(""), c.expected);
    }
}

TEST(RegisterChecks, EmailAndNamePatterns) {
    // The pattern has to match the whole text, so a trailing space or a second @ fails. The last
    // part of the domain takes letters only: two to four pass here, while one letter, the six of
    // "museum" and a digit do not.
    const std::pair<const char*, bool> emails[] = {
        {"a@b.com", true},
        {"a@b.cn", true},
        {"first.last+tag@mail-host.example.info", true},
        {"a_b%c-d@x.y.org", true},
        {"a@b.c", false},
        {"a@b.museum", false},
        {"a@b", false},
        {"@b.com", false},
        {"a@.com", false},
        {"a b@c.com", false},
        {"a@b.com ", false},
        {"用户@b.com", false},
        {"a@b@c.com", false},
        {"a@b.c0m", false},
    };
    for (const auto& [email, ok] : emails) EXPECT_EQ(RegisterViewController::validateEmail(email), ok) << email;
    // 龥 is U+9FA5, the usual upper end of the CJK range in such patterns. The full-width ｘ is a
    // letter too, but neither an ASCII one nor a CJK character, so it is refused.
    const std::pair<const char*, bool> names[] = {
        {"tester_1", true}, {"杭州人", true}, {"龥", true},  {"a b", false},
        {"名字!", false},   {"", false},      {"ｘ", false},
    };
    for (const auto& [name, ok] : names) EXPECT_EQ(RegisterViewController::validateName(name), ok) << name;
}

class RegisterTest : public AccountTest {
protected:
    // Reaches the form by way of the login screen, so two screens lie above the menu when a test
    // registers. A failed assertion in here ends this helper, not the test that called it.
    void openForm() {
        launchToMore();
        ASSERT_TRUE(driver_.selectRow({3, 0}));
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("注册")));
        ASSERT_EQ(screen(), "RegisterViewController");
    }
    // type() names no field, so the tap beforehand decides where the text goes. Text already in
    // the field stays, and the new text is added to it.
    void fill(const char* placeholder, const std::string& text) {
        ASSERT_TRUE(driver_.tap(driver_.find(platform::ViewQuery::byPlaceholder(placeholder))));
        ASSERT_TRUE(driver_.type(text));
    }
};

TEST_F(RegisterTest, NewAccountLogsInAndLeavesBothLoginScreens) {
    openForm();
    fill("用户名", "newcomer");
    fill("密码", "secret1");
    fill("确认密码", "secret1");
    fill("邮箱", "new@corvane.cn");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(screen(), "MoreViewController") << driver_.describe();
    auto sent = service_->requests("URL_register");
    ASSERT_EQ(sent.size(), 1u);
    // The confirmation is missing from the fields because it is only compared locally.
    EXPECT_EQ(sent[0].fieldNames(), (std::vector<std::string>{"registflg", "username", "password", "email"}));
    EXPECT_EQ(sent[0].field("registflg"), "1");
    // No separate login follows the registration: a successful reply alone sets the login state,
    // the name and the password.
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::username(), "newcomer");
    EXPECT_EQ(LoginState::password(), "secret1");
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("email"), "new@corvane.cn");
}

TEST_F(RegisterTest, TakenNameOffersTwoSuggestionsToChooseFrom) {
    openForm();
    auto form = top<RegisterViewController>();
    fill("用户名", "tester");
    fill("密码", "secret1");
    fill("确认密码", "secret1");
    fill("邮箱", "t@corvane.cn");
    ASSERT_TRUE(driver_.pressReturn());  // Return in the e-mail field registers a moment later
    // Moves time on past the short delay after Return, so that the registration has been sent and
    // answered before the checks.
    driver_.advance(0.2);
    EXPECT_FALSE(driver_.shownPanel()) << "the panel, no alert";
    ASSERT_FALSE(form->viewComm()->isHidden());
    // The panel fills in the first suggestion by itself. Tapping the second one replaces it, which
    // is why the name field is read again below.
    EXPECT_EQ(form->userName()->text(), "tester1");
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("tester2")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("建议用户名2")));
    EXPECT_EQ(form->userName()->text(), "tester2");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    auto sent = service_->requests("URL_register");
    // Both attempts are counted: the refused one with "tester" is at index 0, the one with the
    // chosen name at index 1.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].field("username"), "tester2") << "the panel's name is sent";
    EXPECT_EQ(screen(), "MoreViewController");
    EXPECT_EQ(LoginState::username(), "tester2");
}

TEST_F(RegisterTest, LocalFailureSendsNothingAndServerRefusalShowsItsMessage) {
    openForm();
    fill("用户名", "abc");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), "您输入的用户名太短啦，建议用户名在3个汉字（6个英文字符）以上");
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_TRUE(service_->requests("URL_register").empty());

    // This is typed after the "abc" already there and makes "abcdefgh", 8 bytes. "defgh" alone
    // would have 5 and fail the local check, so the server's refusal would never be reached.
    fill("用户名", "defgh");
    fill("密码", "secret1");
    fill("确认密码", "secret1");
    fill("邮箱", "t@corvane.cn");
    service_->setFault("URL_register", community::Fault::refuse(0, "注册已关闭"));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), "注册已关闭");
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_EQ(screen(), "RegisterViewController");
    EXPECT_FALSE(LoginState::isLoggedIn());
}

}  // namespace
}  // namespace accounttest
