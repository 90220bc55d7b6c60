/*
 * Drives the shop's screens the way a user would: rows are tapped through the driver, and
 * whichever controller ends up on top is handed back to the test. A shop has to be opened before
 * one of its threads, since openThread taps a row of the page openShop returned. Both end in
 * settle, which pumps until the controller stops loading and then drains what is left. They return
 * null when the screen wasn't reached, so a test asserts the pointer before using it.
 */
#include "tests/store/store_fixture.h"

#include <string>

#include "Classes/shell/json_util.h"
#include "Classes/store/store_screens.h"
#include "platform/ui/label.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace storetest {

platform::Value urls(int n) {
    platform::Value a = platform::Value::array();
    for (int i = 0; i < n; ++i) a.append("http://127.0.0.1:1/p" + std::to_string(i) + ".png");
    return a;
}

StoreTest::StoreTest() { store::registerScreens(); }

StoreTest::~StoreTest() { store::unregisterScreens(); }

std::shared_ptr<StoreDetailViewController> StoreTest::openShop(const std::string& name) {
    auto near = launchToHome();
    if (!near) return nullptr;
    const auto names = shopNames(near->arrayShop());
    auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    if (it == names.end()) return nullptr;
    // The row is the name's position in the home list: the third name is tapped at {0, 2}.
    EXPECT_TRUE(driver_.selectRow({0, static_cast<int>(it - names.begin())}, near->tableView()));
    auto page = topAs<StoreDetailViewController>();
    EXPECT_TRUE(page) << driver_.describe();
    if (page) {
        EXPECT_TRUE(settle(page));
    }
    return page;
}

std::shared_ptr<ShareDetailViewController> StoreTest::openThread(const std::shared_ptr<StoreDetailViewController>& page,
                                                                 int row) {
    EXPECT_TRUE(driver_.selectRow({0, row}, page->shareTableView()));
    auto thread = topAs<ShareDetailViewController>();
    EXPECT_TRUE(thread) << driver_.describe();
    if (thread) {
        EXPECT_TRUE(settle(thread));
    }
    return thread;
}

bool StoreTest::settle(const std::shared_ptr<StoreDetailViewController>& page) {
    bool ok = pump([&] { return !page->isLoading(); });
    drain();
    return ok;
}

bool StoreTest::settle(const std::shared_ptr<ShareDetailViewController>& thread) {
    bool ok = pump([&] { return !thread->isLoading(); });
    drain();
    return ok;
}

void StoreTest::logIn() {
    // A failed ASSERT leaves only logIn, so the calling test carries on logged out.
    auto session = service_->openSession("tester");
    ASSERT_TRUE(session);
    LoginState::store(session->sid, session->userid, "tester", std::string("corvane123"));
}

std::string StoreTest::lastToast() {
    // A toast is a label put straight onto the first window.
    const auto& windows = platform::Application::shared().windows();
    if (windows.empty()) return "(no toast)";
    const auto subviews = windows.front()->subviews();
    // Walked from the back because later subviews sit at the end, so the first label met is the
    // newest.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto label = std::dynamic_pointer_cast<platform::Label>(*it)) return label->text();
    return "(no toast)";
}

}  // namespace storetest
