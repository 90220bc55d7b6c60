#pragma once
// Alerts and action sheets. While shown they cover the key window (so touches
// below them are blocked), list themselves in shownPanels(), and are logged in
// panelLog() with the button that answered them. Their buttons are real
// buttons: tapping one tells the delegate clickedButtonAtIndex, then
// willDismiss and didDismiss with that index.
//
// Alert button order: the cancel button (when given) is index 0, the others
// follow. Action sheet order: the destructive button first, the others, the
// cancel button last.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace platform {

class TextField;
class AlertView;
class ActionSheet;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, int) {}
    virtual void alertViewCancel(AlertView&) {}
    virtual void willPresentAlertView(AlertView&) {}
    virtual void didPresentAlertView(AlertView&) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView&, int) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView&, int) {}
};

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet&, int) {}
    virtual void actionSheetCancel(ActionSheet&) {}
    virtual void willPresentActionSheet(ActionSheet&) {}
    virtual void didPresentActionSheet(ActionSheet&) {}
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet&, int) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet&, int) {}
};

// What alerts and sheets share: a title, a message, buttons and the recording.
class ModalPanel : public View {
public:
    enum class Kind { Alert, Sheet };
    virtual Kind kind() const = 0;

    const std::string& title() const { return title_; }
    void setTitle(std::string t) {
        title_ = std::move(t);
        setNeedsLayout();
    }
    const std::string& message() const { return message_; }
    void setMessage(std::string m) {
        message_ = std::move(m);
        setNeedsLayout();
    }
    int numberOfButtons() const { return static_cast<int>(titles_.size()); }
    // Empty for an index out of range.
    std::string buttonTitleAtIndex(int i) const;
    const std::vector<std::string>& buttonTitles() const { return titles_; }
    int cancelButtonIndex() const { return cancel_; }
    void setCancelButtonIndex(int i) { cancel_ = i; }
    // The button of this index, -1 when no title matches.
    int indexOfButtonTitled(const std::string& title) const;
    bool isVisible() const { return visible_; }
    std::shared_ptr<Button> buttonAtIndex(int i);

    // Answers the panel as a tap on that button would (out of range: ignored).
    void clickButtonAtIndex(int index);
    // Takes the panel down; the delegate hears willDismiss/didDismiss only.
    // A tapped button goes through here too, so a panel that must stay up
    // for some answers (a login alert with an empty field) overrides it.
    virtual void dismissWithClickedButtonIndex(int index, bool animated);

    void layoutSubviews() override;

protected:
    // Adds itself to the key window and records itself; false when it has no window to go to.
    bool present(const std::shared_ptr<View>& inView);
    virtual void notifyClicked(int) = 0;
    virtual void notifyWillPresent() = 0;
    virtual void notifyDidPresent() = 0;
    virtual void notifyWillDismiss(int) = 0;
    virtual void notifyDidDismiss(int) = 0;
    virtual void layoutBox(const Rect& box) = 0;
    void rebuildButtons();

    std::string title_, message_;
    std::vector<std::string> titles_;
    int cancel_ = -1;
    bool visible_ = false;
    std::shared_ptr<View> box_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_;
    bool buttonsDirty_ = true;
};

class AlertView : public ModalPanel {
public:
    enum class Style { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
    std::string className() const override { return "AlertView"; }
    Kind kind() const override { return Kind::Alert; }

    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
    int addButtonWithTitle(const std::string& title);
    int firstOtherButtonIndex() const {
        return cancel_ == 0 ? (numberOfButtons() > 1 ? 1 : -1) : (numberOfButtons() > 0 ? 0 : -1);
    }

    Style alertViewStyle() const { return style_; }
    void setAlertViewStyle(Style s);
    // The style's text fields (one, or two for login and password); nullptr otherwise.
    std::shared_ptr<TextField> textFieldAtIndex(int i) const;

    void show();

private:
    void notifyClicked(int i) override;
    void notifyWillPresent() override;
    void notifyDidPresent() override;
    void notifyWillDismiss(int i) override;
    void notifyDidDismiss(int i) override;
    void layoutBox(const Rect& box) override;

    std::weak_ptr<AlertViewDelegate> delegate_;
    Style style_ = Style::Default;
    std::vector<std::shared_ptr<TextField>> fields_;
};

class ActionSheet : public ModalPanel {
public:
    ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles = {});
    std::string className() const override { return "ActionSheet"; }
    Kind kind() const override { return Kind::Sheet; }

    std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ActionSheetDelegate> d) { delegate_ = std::move(d); }
    // Added before the cancel button, which stays last.
    int addButtonWithTitle(const std::string& title);
    int destructiveButtonIndex() const { return destructive_; }
    int firstOtherButtonIndex() const;

    void showInView(const std::shared_ptr<View>& view);

private:
    void notifyClicked(int i) override;
    void notifyWillPresent() override;
    void notifyDidPresent() override;
    void notifyWillDismiss(int i) override;
    void notifyDidDismiss(int i) override;
    void layoutBox(const Rect& box) override;

    std::weak_ptr<ActionSheetDelegate> delegate_;
    int destructive_ = -1;
};

// One shown panel in the log.
struct PanelRecord {
    ModalPanel::Kind kind;
    std::string title, message;
    std::vector<std::string> buttons;
    int answeredIndex = -1;  // -1 while still shown or when dismissed without a button
};

// Panels shown now, oldest first.
std::vector<std::shared_ptr<ModalPanel>> shownPanels();
// Every panel shown since the last clear, in order.
const std::vector<PanelRecord>& panelLog();
void clearPanelLog();

}  // namespace platform
