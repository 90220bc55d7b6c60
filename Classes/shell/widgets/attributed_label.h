#pragma once
// A label that draws an attributed string through the text layout, sizes
// itself to it, and finds links in it: explicit link attributes, URLs and
// phone numbers found by the data detector, and links added in code. A tap on
// a link (touch down and up on it, or moving less than 10 points) follows it
// after asking the delegate.
//
// Only http and https links open directly; a tel: link opens after the user
// confirms the call; any other scheme is never opened, whatever the text says.
//
// Like every label it takes no touches until its owner switches interaction
// on. While interaction is on, each link also shows as a small button over
// its first line, so the outline numbers it and a person can tap it; touches
// on those buttons run the label's own touch handling. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/data_detector.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/label.h"
#include "platform/ui/text_layout.h"

class AttributedLabel;

class AttributedLabelDelegate {
public:
    virtual ~AttributedLabelDelegate() = default;
    // Nothing: not implemented (the link is followed); false keeps it closed.
    virtual std::optional<bool> attributedLabelShouldFollowLink(AttributedLabel&, const platform::TextCheckingResult&) {
        return std::nullopt;
    }
};

// The URL to open for a link: a maps search for an address, "tel:" and the
// digits for a phone number, the link's own URL otherwise.
std::string extendedURL(const platform::TextCheckingResult& link);

class AttributedLabel : public platform::Label, public platform::AlertViewDelegate {
public:
    explicit AttributedLabel(const platform::Rect& frame);
    // A label from a layout resource: the same set-up, then the layout's
    // settings are checked, with hints on how to change them there.
    static std::shared_ptr<AttributedLabel> fromLayout(const platform::Rect& frame, platform::LineBreakMode mode,
                                                       bool adjustsFontSizeToFitWidth);
    std::string className() const override { return "AttributedLabel"; }

    // --- text
    // When none is stored, the text built from the plain properties.
    platform::AttributedString attributedText();
    void setAttributedText(const platform::AttributedString& text);
    // CR LF becomes LF and blanks and line ends around the text go.
    void setText(const std::string& text) override;
    void setFont(const platform::Font& font);
    void setTextColor(platform::Color color);
    void setTextAlignment(platform::TextAlignment alignment);
    void setLineBreakMode(platform::LineBreakMode mode);
    void setNumberOfLines(int n);
    void setAdjustsFontSizeToFitWidth(bool adjusts);

    // --- links
    uint64_t automaticallyAddLinksForType() const { return linkTypes_; }
    void setAutomaticallyAddLinksForType(uint64_t types);
    // The shared detector for the current kinds (nothing for none).
    std::optional<platform::DataDetector> linksDataDetector() const;
    void addCustomLink(const std::string& url, platform::TextRange range);
    void removeAllCustomLinks();
    std::optional<platform::TextCheckingResult> linkAtCharacterIndex(size_t index);
    std::optional<platform::TextCheckingResult> linkAtPoint(platform::Point point);
    platform::Color linkColor() const { return linkColor_; }
    void setLinkColor(platform::Color c);
    platform::Color highlightedLinkColor() const { return highlightedLinkColor_; }
    void setHighlightedLinkColor(platform::Color c) { highlightedLinkColor_ = c; }
    uint32_t linkUnderlineStyle() const { return linkUnderlineStyle_; }
    void setLinkUnderlineStyle(uint32_t style);
    // Sets or clears the low 8 bits of the underline style, keeping the pattern bits.
    void setUnderlineLinks(bool underline);
    const std::optional<platform::TextCheckingResult>& activeLink() const { return activeLink_; }
    void setActiveLink(std::optional<platform::TextCheckingResult> link);
    bool onlyCatchTouchesOnLinks() const { return onlyCatchTouchesOnLinks_; }
    void setOnlyCatchTouchesOnLinks(bool only) { onlyCatchTouchesOnLinks_ = only; }
    std::shared_ptr<AttributedLabelDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AttributedLabelDelegate> d) { delegate_ = std::move(d); }

    // --- layout
    bool centerVertically() const { return centerVertically_; }
    void setCenterVertically(bool c);
    bool extendBottomToFit() const { return extendBottomToFit_; }
    void setExtendBottomToFit(bool e);
    // Drops the cached layout, then asks for drawing.
    void setNeedsDisplay();
    platform::Rect drawingRect() const { return drawingRect_; }
    // The blocks that mark the active link (view coordinates): the runs of
    // each line meeting it, made whole and grown by 1 point, consecutive ones
    // joined. Offered: the drawing does not call it.
    std::vector<platform::Rect> activeLinkHighlightRects();
    void drawActiveLinkHighlightForRect(const platform::Rect& rect);
    platform::Size sizeThatFits(platform::Size size) const override;
    void drawTextInRect(const platform::Rect& rect) override;
    void layoutSubviews() override;
    void boundsSizeChanged(platform::Size old) override;

    // --- touches
    std::shared_ptr<platform::View> hitTest(platform::Point point) override;
    void touchesBegan(const std::vector<platform::Touch>& touches) override;
    void touchesEnded(const std::vector<platform::Touch>& touches) override;
    void touchesCancelled(const std::vector<platform::Touch>& touches) override;
    // The call confirmation.
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

private:
    void resetAttributedText();
    void recomputeLinksIfNeeded();
    void markLinksForRecompute();
    // Builds the cached layout in the bounds when there is none.
    const platform::TextFrame* textFrame();
    void followLink(const platform::TextCheckingResult& link);
    void lineBreakCheck(bool fromLayout);
    void shrinkCheck(bool fromLayout);
    std::vector<platform::TextCheckingResult> allLinks();

    std::optional<platform::AttributedString> attributedText_;
    std::optional<platform::AttributedString> attributedTextWithLinks_;
    bool needsRecomputeLinks_ = true;
    uint64_t linkTypes_ = 0;
    std::vector<platform::TextCheckingResult> customLinks_;
    std::optional<platform::TextCheckingResult> activeLink_;
    platform::Point touchStartPoint_;
    platform::Color linkColor_ = platform::Color::blue();
    platform::Color highlightedLinkColor_ = platform::Color::white(0.4, 0.3);
    uint32_t linkUnderlineStyle_ = 1;
    bool centerVertically_ = false, extendBottomToFit_ = false;
    bool onlyCatchTouchesOnLinks_ = true;
    std::weak_ptr<AttributedLabelDelegate> delegate_;
    std::optional<platform::TextFrame> textFrame_;
    platform::Rect drawingRect_;
    std::vector<std::shared_ptr<platform::View>> linkButtons_;
    std::optional<std::string> pendingCall_;
};
