#pragma once
// The first screen: checks that the community's host can be reached, logs in
// again silently with the stored credentials, waits for the first location
// attempt and then hands over to the main container. Without network it
// shows a one-line notice and stays. The thread waiting for the location
// runs once (the view loads once) and the destructor wakes and joins it: a
// plain thread, as it never starts again. When the system refuses that
// thread, the main view comes at once, without the wait.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/foundation/thread.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class CorvaneAppDelegate;

class SplashViewController : public platform::ViewController {
public:
    SplashViewController();
    ~SplashViewController() override;
    std::string className() const override { return "SplashViewController"; }
    void viewDidLoad() override;

    // The silent login (synchronous).
    void login();
    // Body of the waiting thread.
    void checkLocation();
    void showAlert();
    void hideAlert(const std::shared_ptr<platform::Label>& label);

private:
    std::weak_ptr<CorvaneAppDelegate> app_;
    std::shared_ptr<const std::atomic<bool>> located_;
    platform::ThreadHandle waiter_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
};
