#pragma once
// The busy indicator shown around server requests, and the short fading
// message (toast).
//
// The indicator: displayActivity() asks for it and hide() takes it away.
// Showing is queued onto the main loop in every user-interface mode, so it
// also runs while the main thread waits in a synchronous request; the wish
// and the showing both live on the main thread, so a hide() that comes
// before the queued showing always wins and no indicator is left behind.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class BPActivityIndicator : public platform::View {
public:
    // The shared instance, created (invisible) when absent. Main thread.
    static std::shared_ptr<BPActivityIndicator> currentIndicator();
    // Whether a shared instance exists now (tests and the outline).
    static bool exists();

    std::string className() const override { return "BPActivityIndicator"; }

    void displayActivity(const std::optional<std::string>& text);
    void hide();
    void show();
    void persist();
    void hideAfterDelay();
    void displayCompleted(const std::string& text);
    void setCenterMessage(const std::optional<std::string>& text);
    void setSubMessage(const std::optional<std::string>& text);
    void showSpinner();
    void setProperRotation(bool animated = true);

    std::shared_ptr<platform::Label> centerMessageLabel() const { return centerMessageLabel_; }
    std::shared_ptr<platform::Label> subMessageLabel() const { return subMessageLabel_; }
    std::shared_ptr<platform::ActivityIndicatorView> spinner() const { return spinner_; }

    BPActivityIndicator();

private:
    void showView(const std::optional<std::string>& text, unsigned long generation);
    // Shows `text` in `label`, made with `frame` and `font` when absent; no
    // text drops the reference and leaves the label where it is.
    void setMessage(std::shared_ptr<platform::Label>& label, const std::optional<std::string>& text,
                    const platform::Rect& frame, const platform::Font& font);

    std::shared_ptr<platform::Label> centerMessageLabel_;
    std::shared_ptr<platform::Label> subMessageLabel_;
    std::shared_ptr<platform::ActivityIndicatorView> spinner_;
};

// A short message in the lower part of the screen that fades out by itself.
// Each toast has its own fade state.
class PGToast : public std::enable_shared_from_this<PGToast> {
public:
    static std::shared_ptr<PGToast> makeToast(const std::string& text);
    explicit PGToast(std::string text);
    ~PGToast();
    PGToast(const PGToast&) = delete;
    PGToast& operator=(const PGToast&) = delete;

    void show();
    void deviceOrientationChange();

    const std::string& pgLabelText() const { return pgLabelText_; }
    std::shared_ptr<platform::Label> pgLabel() const { return pgLabel_; }
    bool isFinished() const { return finished_; }

private:
    void toastDisappear();
    void startDisappear();
    void stopObserving();

    std::string pgLabelText_;
    std::shared_ptr<platform::Label> pgLabel_;
    std::shared_ptr<platform::Timer> timer_;
    int fade_ = 6;
    bool finished_ = false;
    platform::ObserverToken orientationToken_;
};
