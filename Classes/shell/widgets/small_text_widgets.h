#pragma once
// Small views several screens share: a text view with a grey placeholder
// while it is empty (PlaceholderTextView, and its twin SetText with a
// feedback prompt), a label that sizes itself to its text (AdaptiveLabel), a
// chat bubble (ChatPopView) and a friend row with a check button
// (TogetherCell). Main thread only.

#include <memory>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_view.h"

// The placeholder shows while the text is empty. Any text view of the
// application changing its text makes it check; a drawing only brings it back
// over an empty text, so text set in code leaves it showing until the next change.
class PlaceholderTextView : public platform::TextView {
public:
    static constexpr int kPlaceholderTag = 999;

    explicit PlaceholderTextView(const platform::Rect& frame);
    ~PlaceholderTextView() override;
    std::string className() const override { return "PlaceholderTextView"; }

    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& text);
    platform::Color placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(platform::Color c);
    // Made at the first drawing with a placeholder; screens hide it when they fill the text.
    std::shared_ptr<platform::Label> placeHolderLabel() const { return placeHolderLabel_; }
    void textChanged();
    void drawRect(const platform::Rect& rect) override;

protected:
    void prepareSubviews() override;

private:
    std::string placeholder_;
    platform::Color placeholderColor_ = platform::Color::lightGray();
    std::shared_ptr<platform::Label> placeHolderLabel_;
    platform::ObserverToken observer_{};
};

// The feedback screen's text view: a prompt of its own, and text set in code
// hides the placeholder at once.
class SetText : public PlaceholderTextView {
public:
    explicit SetText(const platform::Rect& frame);
    std::string className() const override { return "SetText"; }
    void setText(const std::string& text) override;
};

class AdaptiveLabel : public platform::Label {
public:
    explicit AdaptiveLabel(const platform::Rect& frame);
    std::string className() const override { return "AdaptiveLabel"; }

    void setText(const std::string& text) override;
    void setFont(const platform::Font& font);
    void adaptiveControl() { adaptiveWithText(text()); }
    // Mode 0: the height follows the text wrapped in the label's width (origin
    // and width kept). Other modes: the text measured with the height as the
    // width limit, and the label as wide as that measure's height.
    void adaptiveWithText(const std::string& text);
    double getWidth() const { return frame().size.width; }
    double getHeight() const { return frame().size.height; }
    unsigned fixedMode() const { return fixedMode_; }
    void setFixedMode(unsigned m) { fixedMode_ = m; }

private:
    unsigned fixedMode_ = 0;
};

class ChatPopView : public platform::View {
public:
    // Direction 1: the bubble of the other side ("tlk1.png"); anything else one's own ("tlk2.png").
    ChatPopView(const platform::Rect& frame, int direction);
    std::string className() const override { return "ChatPopView"; }

    void setText(const std::string& text);
    std::shared_ptr<platform::ImageView> popBackground() const;
    std::shared_ptr<platform::Label> contentLabel() const;
    int direction() const { return direction_; }
    void layoutSubviews() override;

protected:
    void prepareSubviews() override;

private:
    std::shared_ptr<platform::ImageView> popBackground_;
    std::shared_ptr<platform::Label> contentLabel_;
    int direction_;
};

class TogetherCell : public platform::TableViewCell {
public:
    TogetherCell();
    std::string className() const override { return "TogetherCell"; }
    static std::shared_ptr<TogetherCell> cell();
    std::shared_ptr<platform::Button> checkButton() const {
        ensurePrepared();
        return checkButton_;
    }

protected:
    void prepareSubviews() override;

private:
    std::shared_ptr<platform::Button> checkButton_;
};
