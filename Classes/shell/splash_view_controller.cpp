#include "Classes/shell/splash_view_controller.h"

#include <system_error>

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/animation.h"

namespace {

// A reply member as text: strings as they are, numbers in their own digits.
std::string textOf(const platform::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isNumber()) return v.description();
    return {};
}

}  // namespace

SplashViewController::SplashViewController() : platform::ViewController("SplashViewController") {}

SplashViewController::~SplashViewController() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (waiter_.joinable()) waiter_.join();
}

void SplashViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.93, 0.93, 0.9));
    auto name = std::make_shared<platform::Label>(platform::Rect{0, 200, 320, 40});
    name->setTextAlignment(platform::TextAlignment::Center);
    name->setFont(platform::Font::boldSystemFont(28));
    name->setText(platform::Bundle::main().infoValue("CFBundleDisplayName").value_or("Corvane"));
    v->addSubview(name);

    if (common::checkNetwork() != NotReachable) {
        login();
        // The delegate is taken here, on the main thread; the waiting thread
        // only reads its atomic flag. It never holds the delegate itself: the
        // last reference dropped there would tear the window down off the
        // main thread, and this screen's destructor with it, under our lock.
        auto app = CorvaneAppDelegate::shared();
        app_ = app;
        located_ = app ? app->locationServiceFlag() : nullptr;
        try {
            // Through this: joined before it goes. The destructor wakes and joins the
            // waiter first; the waiter only posts to the main thread.
            waiter_ = platform::startThread("splash-wait", [this] { checkLocation(); });
        } catch (const std::system_error& e) {
            // Without a waiter this screen would stay for good: the main view
            // comes at once, and the location follows it when it comes.
            platform::logError(std::string("splash: the system refused a thread for the location wait: ") + e.what());
            platform::RunLoop::main().perform([app = app_] {
                if (auto d = app.lock()) d->showMainView();
            });
        }
        return;
    }
    std::weak_ptr<SplashViewController> weak = std::static_pointer_cast<SplashViewController>(shared_from_this());
    platform::RunLoop::main().perform([weak] {
        if (auto self = weak.lock()) self->showAlert();
    });
}

void SplashViewController::login() {
    std::string username = LoginState::username();
    std::string password = LoginState::password();
    if (common::isEmptyString(username) || common::isEmptyString(password)) return;

    auto request = CommunityServer::formRequest("URL_login");
    request->setRequestMethod("POST");
    request->setPostValue(platform::Value(username), "username");
    request->setPostValue(platform::Value(password), "password");
    request->startSynchronous();

    auto reply = JSONUtil::analyData(request->responseData());
    std::string sid, userid;
    if (reply && reply->isDictionary()) {
        sid = textOf((*reply)["sid"]);
        userid = textOf((*reply)["userid"]);
    }
    // A success without a session or a user id is no login at all.
    if (CommunityServer::isSuccess(reply) && !common::isEmptyString(sid) && !common::isEmptyString(userid)) {
        LoginState::store(sid, userid, username, password);
        platform::logInfo("silent login succeeded");
    } else {
        LoginState::clear();
        platform::logInfo("silent login failed; login state removed");
    }
}

void SplashViewController::checkLocation() {
    std::weak_ptr<CorvaneAppDelegate> app = app_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!located_ || stopping_) return;
        if (located_->load()) break;
        platform::waitFor(cv_, lock, platform::fromSeconds(1.0), [this] { return stopping_; });
    }
    lock.unlock();
    platform::RunLoop::main().perform([app] {
        if (auto d = app.lock()) d->showMainView();
    });
}

void SplashViewController::showAlert() {
    auto label = std::make_shared<platform::Label>(platform::Rect{0, 400, 320, 20});
    label->setBackgroundColor(platform::Color::rgba(64 / 255.0, 58 / 255.0, 58 / 255.0, 1));
    label->setOpaque(true);
    label->setFont(platform::Font::systemFont(12));
    label->setTextColor(platform::Color::white());
    label->setTextAlignment(platform::TextAlignment::Center);
    label->setText(platform::Bundle::main().localizedString("ERR_NETWORK", ""));
    view()->addSubview(label);
    std::weak_ptr<platform::Label> weakLabel = label;
    std::weak_ptr<SplashViewController> weak = std::static_pointer_cast<SplashViewController>(shared_from_this());
    platform::RunLoop::main().performAfterDelay(std::weak_ptr<const void>(weak), "hideAlert",
                                                platform::fromSeconds(2.0), [weak, weakLabel] {
                                                    auto self = weak.lock();
                                                    auto l = weakLabel.lock();
                                                    if (self && l) self->hideAlert(l);
                                                });
}

void SplashViewController::hideAlert(const std::shared_ptr<platform::Label>& label) {
    platform::Animation::animate(1.0, [label] { label->setAlpha(0); });
}
