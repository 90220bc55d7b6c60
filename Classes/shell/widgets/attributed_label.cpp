/*
 * Draws styled text through the text layout, finds the links in it and follows the one touched.
 * Setters change attributedText_, mark the links as stale and, through setNeedsDisplay, throw away
 * the cached frame. textFrame() lays the text out again when next asked, and drawing, hit testing,
 * highlight rectangles and link buttons all work from that frame and from drawingRect_, which is
 * set with it. The layout counts y upwards and the view downwards, so rectangles pass through
 * flippedInBounds before they meet a touch or the screen.
 */
#include "Classes/shell/widgets/attributed_label.h"

#include <cmath>
#include <map>
#include <mutex>

#include "Classes/shell/widgets/attributed_string_styles.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/foundation/no_destructor.h"

using namespace platform;

namespace {

// Points added above and below the text area and each line when a touch is looked up, so a near
// miss still finds the link.
constexpr double kVerticalMargin = 5;
const char* const kWarning = "[AttributedLabel] Warning: ";

// One detector per kind mask for the whole process.
std::optional<DataDetector> sharedDetector(uint64_t types) {
    // Never destroyed: labels are measured on other threads too, which may run while the process exits.
    static std::mutex mutex;
    static platform::NoDestructor<std::map<uint64_t, DataDetector>> cacheSlot;  // "AttributedLabel::DataDetectorCache"
    auto& cache = *cacheSlot;
    // An empty mask means no detection at all and is answered before the lock is taken.
    if (types == 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(types);
    if (it != cache.end()) return it->second;
    auto made = DataDetector::create(types);
    // Only a detector that could be made is kept; after a failure the next call with the same mask
    // tries again.
    if (made) cache.emplace(types, *made);
    return made;
}

// Turns the label's alignment into the layout's value; one outside the three cases becomes the
// natural alignment.
uint8_t layoutAlignment(TextAlignment a) {
    switch (a) {
        case TextAlignment::Left: return kTextAlignmentLeft;
        case TextAlignment::Center: return kTextAlignmentCenter;
        case TextAlignment::Right: return kTextAlignmentRight;
    }
    return kTextAlignmentNatural;
}

// Modes 1 to 5 pass through by number, so both enumerations must keep the same numbering there; 0
// and anything else become word wrapping.
uint8_t layoutLineBreak(LineBreakMode m) {
    int v = static_cast<int>(m);
    return v >= 1 && v <= 5 ? static_cast<uint8_t>(v) : uint8_t(kLineBreakByWordWrapping);
}

// y of a rectangle turned upside down within a container (x and size kept).
Rect flippedInBounds(const Rect& r, const Rect& container) {
    // In a container from 0 to 100, a rectangle at y 70 with height 20 ends at 90 and so lands at
    // y 10.
    return {r.origin.x, container.maxY() - r.maxY(), r.size.width, r.size.height};
}

// The scheme in lower case, so "HTTP:" and "http:" compare alike; a text without a colon gives the
// empty string, which followLink opens as no known kind.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : asciiLowercase(url.substr(0, colon));
}

// A link shown as a button over its first line. Its touches are the label's.
class LinkButton : public Button {
public:
    // The label owns its buttons through linkButtons_, so a strong pointer back would keep both
    // alive for good.
    explicit LinkButton(std::weak_ptr<AttributedLabel> label) : label_(std::move(label)) {}
    std::string className() const override { return "LinkButton"; }
    void touchesBegan(const std::vector<Touch>& t) override {
        if (auto l = label_.lock()) l->touchesBegan(t);
    }
    // Moves are dropped because the label judges a touch by its start and end points alone.
    void touchesMoved(const std::vector<Touch>&) override {}
    void touchesEnded(const std::vector<Touch>& t) override {
        if (auto l = label_.lock()) l->touchesEnded(t);
    }
    void touchesCancelled(const std::vector<Touch>& t) override {
        if (auto l = label_.lock()) l->touchesCancelled(t);
    }

private:
    std::weak_ptr<AttributedLabel> label_;
};

}  // namespace

// Gives the address that opens a link: a map query for a postal address, a "tel:" address for a
// phone number, and the link's own URL for other types. followLink relies on this to choose its
// action by scheme alone.
std::string extendedURL(const TextCheckingResult& link) {
    switch (link.type) {
        case kTextCheckingTypeAddress: {
            std::string query;
            // The component values are joined by commas in the order the container yields them;
            // their keys are not used.
            for (const auto& [key, value] : link.addressComponents) query += (query.empty() ? "" : ",") + value;
            bool modern = std::atof(Device::systemVersion().c_str()) >= 6;
            return std::string("http://") + (modern ? "maps.vaspo.cn" : "ditu.vaspo.cn") + "/maps?q=" + query;
        }
        case kTextCheckingTypePhoneNumber: {
            std::string digits;
            // Only spaces are taken out, so "12 345" becomes "tel:12345" while dashes and brackets
            // stay.
            for (char c : link.phoneNumber)
                if (c != ' ') digits += c;
            return "tel:" + digits;
        }
        default: return link.url;
    }
}

AttributedLabel::AttributedLabel(const Rect& frame) : Label(frame) {
    CORVANE_ASSERT_MAIN_THREAD();
    // Phone numbers are looked for only where the system can open a "tel:" address; elsewhere they
    // stay plain text.
    linkTypes_ = Application::shared().canOpenURL("tel:0") ? kTextCheckingTypeLink | kTextCheckingTypePhoneNumber
                                                           : kTextCheckingTypeLink;
    // Touches are off until the owner turns them on, and until then layoutSubviews makes no link
    // buttons.
    setUserInteractionEnabled(false);
    setContentMode(ContentMode::Redraw);
    resetAttributedText();
}

// Makes a label from values set in a layout file. The base setters are called directly to skip the
// overrides' warnings; the attributes are then built once from both values, and the checks run
// with the wording meant for layout files.
std::shared_ptr<AttributedLabel> AttributedLabel::fromLayout(const Rect& frame, LineBreakMode mode,
                                                             bool adjustsFontSizeToFitWidth) {
    auto label = std::make_shared<AttributedLabel>(frame);
    label->Label::setLineBreakMode(mode);
    label->Label::setAdjustsFontSizeToFitWidth(adjustsFontSizeToFitWidth);
    label->resetAttributedText();
    label->lineBreakCheck(true);
    label->shrinkCheck(true);
    return label;
}

// Warns for the range from truncating head to truncating middle. It reads the stored mode, so the
// base setter must have run before it.
void AttributedLabel::lineBreakCheck(bool fromLayout) {
    int mode = static_cast<int>(lineBreakMode());
    if (mode < kLineBreakByTruncatingHead || mode > kLineBreakByTruncatingMiddle) return;
    logWarning(std::string(kWarning) +
               "the truncating line-break modes are not yet fully supported by the text layout and the label; "
               "see the component's issue list.");
    if (fromLayout)
        logWarning("  (To avoid this warning, change this property in your XIB file to another lineBreakMode value)");
}

void AttributedLabel::shrinkCheck(bool fromLayout) {
    if (!adjustsFontSizeToFitWidth()) return;
    logWarning(std::string(kWarning) +
               "property 'adjustsFontSizeToFitWidth' is not supported by the text layout and is ignored by the "
               "label.");
    if (fromLayout) logWarning("  (To avoid this warning, uncheck the 'Autoshrink' property in your XIB file)");
}

// --- text

void AttributedLabel::resetAttributedText() {
    // Rebuilds the styled text from the plain text and the label's own font, colour and alignment,
    // so styles given to single ranges are lost. The leading :: picks the free functions that
    // style a string; the label's setters of the same names would otherwise hide them.
    AttributedString s(text());
    ::setFont(s, font());
    ::setTextColor(s, textColor());
    ::setTextAlignment(s, layoutAlignment(textAlignment()), layoutLineBreak(lineBreakMode()));
    setAttributedText(s);
}

// Returns a copy, so changes to it reach the label only through setAttributedText.
AttributedString AttributedLabel::attributedText() {
    if (!attributedText_) resetAttributedText();
    return *attributedText_;
}

void AttributedLabel::setAttributedText(const AttributedString& text) {
    attributedText_ = text;
    // The base setter is needed here: this class's setText calls resetAttributedText, which comes
    // back to this method and would never end.
    Label::setText(text.string());
    setAccessibilityLabel(text.string());
    // Custom links are ranges in the old text and would point at the wrong characters in the new
    // one. Callers therefore add their links after setting the text.
    customLinks_.clear();
    markLinksForRecompute();
}

void AttributedLabel::setText(const std::string& text) {
    std::string t;
    t.reserve(text.size());
    // A carriage return goes only when a line feed follows it: "a\r\nb" becomes "a\nb", and a lone
    // "\r" stays.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) t += text[i];
    // The plain text must be stored first, because resetAttributedText reads it back through
    // text().
    Label::setText(trim(t, CharacterSet::WhitespaceAndNewline));
    resetAttributedText();
}

void AttributedLabel::setFont(const Font& font) {
    // The styled text is changed in place rather than rebuilt, so its other attributes and the
    // custom links survive a new font.
    if (attributedText_) ::setFont(*attributedText_, font);
    Label::setFont(font);
    markLinksForRecompute();
}

void AttributedLabel::setTextColor(Color color) {
    if (attributedText_) ::setTextColor(*attributedText_, color);
    Label::setTextColor(color);
    markLinksForRecompute();
}

void AttributedLabel::setTextAlignment(TextAlignment alignment) {
    // Alignment and line-break mode are written by one call, so the current mode goes along with
    // the new alignment or it would be overwritten.
    if (attributedText_)
        ::setTextAlignment(*attributedText_, layoutAlignment(alignment), layoutLineBreak(lineBreakMode()));
    Label::setTextAlignment(alignment);
    markLinksForRecompute();
}

void AttributedLabel::setLineBreakMode(LineBreakMode mode) {
    // The new mode is passed directly, since lineBreakMode() still gives the old one until the
    // base setter below has run.
    if (attributedText_) ::setTextAlignment(*attributedText_, layoutAlignment(textAlignment()), layoutLineBreak(mode));
    Label::setLineBreakMode(mode);
    lineBreakCheck(false);
    markLinksForRecompute();
}

void AttributedLabel::setNumberOfLines(int n) {
    if (n > 0) {
        logWarning(std::string(kWarning) +
                   "property 'numberOfLines' is not yet supported and is ignored; see the component's issue list.");
        logWarning("  (To avoid this warning, set the numberOfLines property to 0)");
    }
    // The value is stored in spite of the warning, so reading the property back gives what was
    // set.
    Label::setNumberOfLines(n);
}

void AttributedLabel::setAdjustsFontSizeToFitWidth(bool adjusts) {
    Label::setAdjustsFontSizeToFitWidth(adjusts);
    shrinkCheck(false);
}

// --- links

void AttributedLabel::markLinksForRecompute() {
    // Only a flag is set here; several setters in a row cost a single recompute, made when links
    // or the frame are next asked for.
    needsRecomputeLinks_ = true;
    setNeedsDisplay();
}

void AttributedLabel::recomputeLinksIfNeeded() {
    if (!needsRecomputeLinks_) return;
    // Cleared before the work starts. The setNeedsDisplay below also drops textFrame_, so a
    // pointer to the frame must be taken after this method has run, as textFrame() does.
    needsRecomputeLinks_ = false;
    if (attributedText_ && (linkTypes_ != 0 || !customLinks_.empty())) {
        // A copy carrying the same attributes: links get no styling of their own here.
        attributedTextWithLinks_ = *attributedText_;
        setNeedsDisplay();
    } else {
        attributedTextWithLinks_ = attributedText_;
    }
}

void AttributedLabel::setAutomaticallyAddLinksForType(uint64_t types) {
    // The mask replaces the earlier one, and 0 turns detection off while link attributes and
    // custom links still work.
    linkTypes_ = types;
    markLinksForRecompute();
}

std::optional<DataDetector> AttributedLabel::linksDataDetector() const { return sharedDetector(linkTypes_); }

// The range counts UTF-16 units of the current text, the unit in which layoutSubviews cuts out the
// link's words.
void AttributedLabel::addCustomLink(const std::string& url, TextRange range) {
    customLinks_.push_back(TextCheckingResult::link(range.location, range.length, url));
    markLinksForRecompute();
}

void AttributedLabel::removeAllCustomLinks() {
    // Lookups read customLinks_ directly, so no recompute is needed; the layout pass asked for
    // here takes the buttons away.
    customLinks_.clear();
    setNeedsDisplay();
}

void AttributedLabel::setLinkColor(Color c) {
    linkColor_ = c;
    markLinksForRecompute();
}

void AttributedLabel::setLinkUnderlineStyle(uint32_t style) {
    linkUnderlineStyle_ = style;
    markLinksForRecompute();
}

void AttributedLabel::setUnderlineLinks(bool underline) {
    // Only the low byte, which holds the line style, is replaced: 0x0102 becomes 0x0101 when
    // switched on and 0x0100 when switched off.
    setLinkUnderlineStyle((linkUnderlineStyle_ & ~0xFFu) | (underline ? 1u : 0u));
}

void AttributedLabel::setActiveLink(std::optional<TextCheckingResult> link) {
    activeLink_ = std::move(link);
    setNeedsDisplay();
}

// Looks in link attributes first, then in detected matches, then in custom links, so where two
// overlap the earlier kind wins. For an attribute the result covers one run of equal attributes.
std::optional<TextCheckingResult> AttributedLabel::linkAtCharacterIndex(size_t index) {
    recomputeLinksIfNeeded();
    if (!attributedTextWithLinks_) return std::nullopt;
    const AttributedString& text = *attributedTextWithLinks_;
    for (const auto& [range, attributes] : text.runs()) {
        auto it = attributes.find(kLinkAttributeName);
        if (it == attributes.end()) continue;
        auto url = std::get_if<std::string>(&it->second);
        // The end is exclusive: a run at 5 with length 3 covers 5, 6 and 7.
        if (url && index >= range.location && index < range.location + range.length)
            return TextCheckingResult::link(range.location, range.length, *url);
    }
    if (auto detector = linksDataDetector())
        for (const auto& match : detector->matchesInString(text.string()))
            if (match.contains(index)) return match;
    for (const auto& link : customLinks_)
        if (link.contains(index)) return link;
    return std::nullopt;
}

// Gathers the same three kinds in the same order as linkAtCharacterIndex, but merges nothing: a
// range both detected and added by hand is listed twice.
std::vector<TextCheckingResult> AttributedLabel::allLinks() {
    recomputeLinksIfNeeded();
    std::vector<TextCheckingResult> out;
    if (!attributedTextWithLinks_) return out;
    for (const auto& [range, attributes] : attributedTextWithLinks_->runs()) {
        auto it = attributes.find(kLinkAttributeName);
        if (it != attributes.end())
            if (auto url = std::get_if<std::string>(&it->second))
                out.push_back(TextCheckingResult::link(range.location, range.length, *url));
    }
    if (auto detector = linksDataDetector())
        for (const auto& match : detector->matchesInString(attributedTextWithLinks_->string())) out.push_back(match);
    out.insert(out.end(), customLinks_.begin(), customLinks_.end());
    return out;
}

// Returns the cached layout, made on first use after a change. The pointer leads into textFrame_
// and is good only until the next setNeedsDisplay; null means there is no styled text.
const TextFrame* AttributedLabel::textFrame() {
    recomputeLinksIfNeeded();
    if (!attributedTextWithLinks_) return nullptr;
    if (textFrame_) return &*textFrame_;
    TextFramesetter framesetter(*attributedTextWithLinks_);
    Rect rect = bounds();
    if (centerVertically_ || extendBottomToFit_) {
        // The height limit of 1e9 is in effect none, so this measures the full height the text
        // needs at the label's width.
        Size suggested = framesetter.suggestFrameSizeWithConstraints({0, 0}, {rect.size.width, 1e9});
        if (extendBottomToFit_) {
            double d = std::ceil(suggested.height - rect.size.height);
            // A label 40 high with text of 55.2 gives d = 16 and grow = 26: the rectangle then
            // runs from -26 to 40, its top edge unmoved. Text that already fits still gets 10
            // more.
            double grow = d >= 0 ? d + 10 : 10;
            // Down on screen is down in the layout's upward coordinates too.
            rect.origin.y -= grow;
            rect.size.height += grow;
        }
        if (centerVertically_ && suggested.height < rect.size.height)
            rect.origin.y -= (rect.size.height - suggested.height) / 2;
    }
    drawingRect_ = rect;
    textFrame_ = framesetter.createFrame({0, 0}, rect);
    return &*textFrame_;
}

// Finds the link under a point in view coordinates. Callers run textFrame() first: it makes the
// frame read here and clears the recompute flag, so linkAtCharacterIndex cannot drop the frame
// while its lines are being walked.
std::optional<TextCheckingResult> AttributedLabel::linkAtPoint(Point point) {
    if (!textFrame_) return std::nullopt;
    const Rect container = flippedInBounds(drawingRect_, bounds());
    if (!container.insetBy(0, -kVerticalMargin).contains(point)) return std::nullopt;
    const auto& lines = textFrame_->lines();
    const auto& origins = textFrame_->lineOrigins();
    for (size_t i = 0; i < lines.size(); ++i) {
        double ascent = 0, descent = 0;
        double width = lines[i].typographicBounds(&ascent, &descent, nullptr);
        // A baseline at 84 with ascent 16 and descent 4 spans 80 to 100, which in a container from
        // 0 to 100 becomes 0 to 20 on screen, and -5 to 25 with the margin.
        Rect line{origins[i].x, origins[i].y - descent, width, ascent + descent};
        Rect inView = flippedInBounds(line, container).insetBy(0, -kVerticalMargin);
        if (!inView.contains(point)) continue;
        double x = point.x - inView.origin.x;
        size_t index = lines[i].stringIndexForPosition(x);
        // The position may be rounded to the boundary after the touched character. With characters
        // 10 wide, x = 17 can give index 2, whose offset 20 lies beyond the point, so index 1 is
        // meant.
        if (x < lines[i].offsetForStringIndex(index) && index > 0) --index;
        // The margins make neighbouring lines overlap, so a line without a link at this point does
        // not end the search.
        if (auto link = linkAtCharacterIndex(index)) return link;
    }
    return std::nullopt;
}

// --- layout and drawing

void AttributedLabel::setNeedsDisplay() {
    // Each visible change comes through here. The cached frame goes first, ending any pointer
    // textFrame() gave out, and the layout pass puts the link buttons back over their text.
    textFrame_.reset();
    View::setNeedsDisplay();
    setNeedsLayout();
}

void AttributedLabel::setCenterVertically(bool c) {
    centerVertically_ = c;
    setNeedsDisplay();
}

void AttributedLabel::setExtendBottomToFit(bool e) {
    extendBottomToFit_ = e;
    setNeedsDisplay();
}

// The cached frame was wrapped and placed for the old size, so it cannot be kept.
void AttributedLabel::boundsSizeChanged(Size) { setNeedsDisplay(); }

Size AttributedLabel::sizeThatFits(Size size) const {
    // Measuring is const, but the copy with links must be brought up to date first, and that
    // changes members.
    auto* self = const_cast<AttributedLabel*>(this);
    self->recomputeLinksIfNeeded();
    if (!attributedTextWithLinks_ || attributedTextWithLinks_->length() == 0) return {0, 0};
    return sizeConstrainedToSize(*attributedTextWithLinks_, size);
}

void AttributedLabel::drawTextInRect(const Rect& rect) {
    if (!attributedText_) {
        Label::drawTextInRect(rect);
        return;
    }
    auto* ctx = currentGraphicsContext();
    const TextFrame* frame = textFrame();
    // A frame exists only when attributedTextWithLinks_ is set, so the text can be read below
    // without another check.
    if (!ctx || !frame) return;
    ctx->saveState();
    const Rect container = flippedInBounds(drawingRect_, bounds());
    const std::string& text = attributedTextWithLinks_->string();
    for (size_t i = 0; i < frame->lines().size(); ++i) {
        const TextLine& line = frame->lines()[i];
        double ascent = 0, descent = 0;
        line.typographicBounds(&ascent, &descent, nullptr);
        // Only the y and height of this box count; x offset and width come from each run, hence
        // the width of 0.
        Rect box = flippedInBounds(
            {frame->lineOrigins()[i].x, frame->lineOrigins()[i].y - descent, 0, ascent + descent}, container);
        for (const TextRun& run : line.glyphRuns()) {
            std::string piece = utf16Substring(text, run.range.location, run.range.length);
            // A line break at the end of a run belongs to its range but must not be drawn as a
            // character.
            if (!piece.empty() && piece.back() == '\n') piece.pop_back();
            auto color = textColorAtIndex(*attributedTextWithLinks_, run.range.location);
            // The shadow is drawn first so that the text itself lies over it.
            if (shadowColor()) {
                ctx->setFillColor(*shadowColor());
                ctx->drawText(piece,
                              {box.origin.x + run.x + shadowOffset().width, box.origin.y + shadowOffset().height,
                               run.width, box.size.height},
                              run.font.metricFont());
            }
            ctx->setFillColor(color.value_or(Color::black()));
            ctx->drawText(piece, {box.origin.x + run.x, box.origin.y, run.width, box.size.height},
                          run.font.metricFont());
        }
    }
    ctx->restoreState();
}

// Gives the rectangles behind the active link, in view coordinates. Neighbouring runs that touch
// the link are united into one block, a run outside it closes the block, and each line starts
// afresh, so a link over two lines gets at least two rectangles.
std::vector<Rect> AttributedLabel::activeLinkHighlightRects() {
    std::vector<Rect> out;
    const TextFrame* frame = activeLink_ ? textFrame() : nullptr;
    if (!frame) return out;
    const size_t from = activeLink_->location, to = activeLink_->location + activeLink_->length;
    // Both ranges have exclusive ends: a link at 5 with length 3 does not meet a run that starts
    // at 8.
    auto meets = [&](TextRange r) { return r.location < to && from < r.location + r.length; };
    const Rect container = flippedInBounds(drawingRect_, bounds());
    for (size_t i = 0; i < frame->lines().size(); ++i) {
        const TextLine& line = frame->lines()[i];
        if (!meets(line.stringRange())) continue;
        std::optional<Rect> block;
        for (const TextRun& run : line.glyphRuns()) {
            if (!meets(run.range)) {
                if (block) out.push_back(*block);
                block.reset();
                continue;
            }
            double ascent = 0, descent = 0;
            double width = run.typographicBounds(&ascent, &descent, nullptr);
            Rect r{frame->lineOrigins()[i].x + line.offsetForStringIndex(run.range.location),
                   frame->lineOrigins()[i].y - descent, width, ascent + descent};
            r = flippedInBounds(r, container);
            double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
            // Edges are rounded outwards to whole points and widened by one: 10.4 to 20.2 becomes
            // 10 to 21, then 9 to 22.
            r = Rect{x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0}.insetBy(-1, -1);
            block = block ? block->united(r) : r;
        }
        if (block) out.push_back(*block);
    }
    return out;
}

void AttributedLabel::drawActiveLinkHighlightForRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    ctx->saveState();
    ctx->setFillColor(highlightedLinkColor_);
    // Without an active link the list is empty and nothing is filled.
    for (const Rect& r : activeLinkHighlightRects()) ctx->fillRect(r);
    ctx->restoreState();
}

void AttributedLabel::layoutSubviews() {
    Label::layoutSubviews();
    // Where each link's button goes: over the part of the link on the line it starts on.
    std::vector<std::pair<std::string, Rect>> wanted;
    // With touches off the list of wanted buttons stays empty, so buttons left from before are
    // removed below. Taking the frame first also clears the recompute flag, which keeps the
    // pointer good while allLinks() runs.
    const TextFrame* frame = isUserInteractionEnabled() ? textFrame() : nullptr;
    if (frame) {
        const Rect container = flippedInBounds(drawingRect_, bounds());
        for (const auto& link : allLinks()) {
            for (size_t i = 0; i < frame->lines().size(); ++i) {
                const TextLine& line = frame->lines()[i];
                TextRange r = line.stringRange();
                if (link.location < r.location || link.location >= r.location + r.length) continue;
                double ascent = 0, descent = 0;
                line.typographicBounds(&ascent, &descent, nullptr);
                Rect box = flippedInBounds(
                    {frame->lineOrigins()[i].x, frame->lineOrigins()[i].y - descent, 0, ascent + descent}, container);
                double x0 = line.offsetForStringIndex(link.location);
                // The end is cut at the line's end: on a line covering 0 to 20, a link at 15 with
                // length 10 gets a button from 15 to 20.
                double x1 = line.offsetForStringIndex(std::min(link.location + link.length, r.location + r.length));
                wanted.push_back({utf16Substring(attributedTextWithLinks_->string(), link.location, link.length),
                                  {box.origin.x + x0, box.origin.y, std::max(1.0, x1 - x0), box.size.height}});
                break;
            }
        }
    }
    // Buttons that stay the same are kept: a finger may be on one of them.
    bool same = wanted.size() == linkButtons_.size();
    for (size_t i = 0; same && i < wanted.size(); ++i) {
        auto b = std::static_pointer_cast<Button>(linkButtons_[i]);
        same = b->currentTitle() == wanted[i].first && b->frame() == wanted[i].second;
    }
    // touchesBegan itself asks for a layout pass, so without this return a touch would remove the
    // button it began on before it ended.
    if (same) return;
    for (auto& b : linkButtons_) b->removeFromSuperview();
    linkButtons_.clear();
    std::weak_ptr<AttributedLabel> weak = std::static_pointer_cast<AttributedLabel>(shared_from_this());
    for (const auto& [title, rect] : wanted) {
        auto button = std::make_shared<LinkButton>(weak);
        button->setTitle(title);
        // The title is there for the comparison above, not to be seen; the label draws the words
        // itself.
        button->setTitleColor(Color::clear());
        button->setBackgroundColor(Color::clear());
        button->setFrame(rect);
        addSubview(button);
        linkButtons_.push_back(button);
    }
}

// --- touches

std::shared_ptr<View> AttributedLabel::hitTest(Point point) {
    auto hit = Label::hitTest(point);
    // A touch on the label but on no link is given up, so a view behind can take it; a hit on a
    // link button is passed on unchanged.
    if (hit.get() == this && onlyCatchTouchesOnLinks_) {
        textFrame();
        return linkAtPoint(point) ? hit : nullptr;
    }
    return hit;
}

void AttributedLabel::touchesBegan(const std::vector<Touch>& touches) {
    if (touches.empty()) return;
    Point p = touches.front().locationInView(this);
    textFrame();
    // Remembers the link the touch began on, or none. The redraw asked for below drops the frame,
    // which is why touchesEnded lays it out again.
    activeLink_ = linkAtPoint(p);
    touchStartPoint_ = p;
    setNeedsDisplay();
}

void AttributedLabel::touchesEnded(const std::vector<Touch>& touches) {
    if (touches.empty()) return;
    // The delegate or the opened address may lead to the last outside reference being dropped,
    // while members are still used afterwards.
    auto keep = shared_from_this();
    Point p = touches.front().locationInView(this);
    textFrame();
    auto endLink = linkAtPoint(p);
    if (activeLink_) {
        // Links are compared by range, not by address, so two links to the same page remain
        // different ones.
        bool sameLink = endLink && endLink->location == activeLink_->location && endLink->length == activeLink_->length;
        double dx = std::trunc(p.x - touchStartPoint_.x), dy = std::trunc(p.y - touchStartPoint_.y);
        // A finger that moved by (9.8, 3) still counts as a tap even if it left the link; one that
        // moved by (10, 0) must end on the same link.
        bool stayed = std::fabs(dx) < 10 && std::fabs(dy) < 10;
        if (sameLink || stayed) {
            auto d = delegate_.lock();
            // No delegate, or one that gives no answer, means the link is followed; only an
            // explicit false stops it.
            if (!d || d->attributedLabelShouldFollowLink(*this, *activeLink_).value_or(true)) followLink(*activeLink_);
        }
    }
    activeLink_.reset();
    setNeedsDisplay();
}

void AttributedLabel::touchesCancelled(const std::vector<Touch>&) {
    // A cancelled touch forgets its link without following it.
    activeLink_.reset();
    setNeedsDisplay();
}

void AttributedLabel::followLink(const TextCheckingResult& link) {
    std::string url = extendedURL(link);
    std::string scheme = schemeOf(url);
    // Addresses and phone numbers have become "http" and "tel" by now, so the scheme alone decides
    // what happens.
    if (scheme == "http" || scheme == "https") {
        Application::shared().openURL(url);
    } else if (scheme == "tel") {
        // A call costs money: the user confirms the number first.
        pendingCall_ = url;
        // The first four characters, "tel:", are cut off so that the user sees just the number;
        // the full address waits in pendingCall_ for the answer.
        auto alert = std::make_shared<AlertView>("", url.substr(4),
                                                 std::dynamic_pointer_cast<AlertViewDelegate>(shared_from_this()),
                                                 "取消", std::vector<std::string>{"呼叫"});
        alert->show();
    } else {
        logWarning("rich-text label: a link of another kind is not opened");
    }
}

void AttributedLabel::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    // Any button but cancel opens the call. The stored address is cleared either way, so a later
    // answer cannot dial it again.
    if (pendingCall_ && index != alert.cancelButtonIndex()) Application::shared().openURL(*pendingCall_);
    pendingCall_.reset();
}
