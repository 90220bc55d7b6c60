#pragma once
// A button with per-state title, title colour, image and background image.
// A state without its own value falls back to the normal state's.
// Its title label and image view are laid out in layoutSubviews: image then
// title, centred in the content rectangle (bounds minus contentEdgeInsets),
// each moved by its own insets.
//
// A button meant to be a picture whose picture is not there (an image or
// background image asked for and missing from the bundle, an image view put
// inside it without its image, or a title in a colour that only reads on a
// picture, such as the default white on a light page) would be invisible. It draws a placeholder
// instead: a neutral box with an outline in its bounds, under its title or,
// without one, its accessibility label, in colours that contrast at least
// 3:1 with the box. The system's own kinds (detail disclosure, info, add
// contact), whose pictures are the phone's, are such buttons, labelled by
// what they do ("详情", "信息", "添加").

#include <map>
#include <memory>
#include <optional>

#include "platform/ui/control.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace platform {

class Button : public Control {
public:
    enum class Type { Custom, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };
    static std::shared_ptr<Button> create(Type type = Type::Custom, const Rect& frame = {});
    Button();
    explicit Button(const Rect& frame);
    std::string className() const override { return "Button"; }

    Type buttonType() const { return type_; }

    void setTitle(const std::string& title, unsigned state = ControlStateNormal);
    void setTitleColor(Color c, unsigned state = ControlStateNormal);
    void setTitleShadowColor(Color c, unsigned state = ControlStateNormal);
    void setImage(std::shared_ptr<const Image> img, unsigned state = ControlStateNormal);
    void setBackgroundImage(std::shared_ptr<const Image> img, unsigned state = ControlStateNormal);
    std::optional<std::string> titleForState(unsigned state) const;
    std::optional<Color> titleColorForState(unsigned state) const;
    std::shared_ptr<const Image> imageForState(unsigned state) const;
    std::shared_ptr<const Image> backgroundImageForState(unsigned state) const;

    std::string currentTitle() const;
    std::shared_ptr<const Image> currentImage() const;
    std::shared_ptr<const Image> currentBackgroundImage() const;

    std::shared_ptr<Label> titleLabel();
    std::shared_ptr<ImageView> imageView();

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets i) {
        contentInsets_ = i;
        setNeedsLayout();
    }
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(EdgeInsets i) {
        titleInsets_ = i;
        setNeedsLayout();
    }
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets i) {
        imageInsets_ = i;
        setNeedsLayout();
    }
    bool adjustsImageWhenHighlighted() const { return adjustsImage_; }
    void setAdjustsImageWhenHighlighted(bool a) { adjustsImage_ = a; }
    bool showsTouchWhenHighlighted() const { return showsTouch_; }
    void setShowsTouchWhenHighlighted(bool s) { showsTouch_ = s; }

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    Size sizeThatFits(Size size) const override;

    // True while the button draws its placeholder.
    bool showsPlaceholder() const { return placeholder().shown; }

protected:
    void stateChanged() override;

private:
    struct Placeholder {
        bool shown = false;
        Color fill, outline;
        std::string text;  // drawn by the button itself (the accessibility label)
        Color textColor;
        bool operator==(const Placeholder&) const = default;
    };
    Placeholder placeholder() const;
    // The colour under the button, as far as its ancestors tell (none under a picture).
    std::optional<Color> backdrop() const;

    template <class V>
    static std::optional<V> lookup(const std::map<unsigned, V>& m, unsigned state);
    void ensureSubviews();

    Type type_ = Type::Custom;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_, shadowColors_;
    std::map<unsigned, std::shared_ptr<const Image>> images_, backgrounds_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentInsets_, titleInsets_, imageInsets_;
    bool adjustsImage_ = true, showsTouch_ = false;
    bool pictureMissing_ = false;  // an image asked for was not there
    Placeholder drawn_;            // what the last display drew
};

// What a control whose picture the bundle lacks draws in its frame: a neutral
// box with its title or label on one line (a button draws it by itself; a
// tappable view that is only a picture calls it).
class GraphicsContext;
void drawMissingPictureBox(GraphicsContext& ctx, const Rect& frame, const std::string& text, const Color& fill,
                           const Color& outline, const Color& textColor);

}  // namespace platform
