// Annotation views: their image sizes, taps that ask the map view to select
// them and pop the callout, drags with their states and notifications, and
// pins in their colours from the SDK's images.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "map/sdk/annotation_view.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace mapsdk::testing {
namespace {

// Four bytes a pixel, all 255: a 40 by 60 image takes 9600 bytes.
std::shared_ptr<platform::Image> Pixels(int w, int h) {
    return platform::Image::fromPixels(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 255));
}

// The directory must exist already, since the stream does not create it. A failed assertion here
// leaves only this helper; the calling test runs on.
void WritePng(const std::string& path, int w, int h) {
    const auto bytes = platform::imagePNGRepresentation(*Pixels(w, h));
    ASSERT_TRUE(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Counts what the map view would hear, and plays its part on selection.
struct MapViewEar {
    // The observers capture this, so an ear must stay where it was built: a copy or a move would
    // leave them writing to the old object.
    explicit MapViewEar(std::function<void(DIZAnnotationView&)> onSelect = {}) {
        auto& centre = platform::NotificationCenter::defaultCenter();
        for (const char* name :
             {kNotificationSelectAnnotationView, kNotificationClearBubble, kNotificationUpdateAnnotationCoordinate}) {
            tokens.push_back(centre.addObserver(name, nullptr, [this, onSelect](const platform::Notification& n) {
                heard.push_back(n.name);
                senders.push_back(n.object);
                // The callback runs inside the post, after the notification is recorded, so what
                // it does to the view is in place when the view's own tap code continues.
                if (onSelect && n.name == kNotificationSelectAnnotationView) {
                    // The sender comes as an untyped const pointer. The cast relies on the
                    // selection notification being posted by an annotation view, which is why the
                    // name is checked first.
                    onSelect(*static_cast<DIZAnnotationView*>(const_cast<void*>(n.object)));
                }
            }));
        }
    }
    ~MapViewEar() {
        // Observers left behind would write into a destroyed ear at the next notification.
        for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }
    std::vector<platform::ObserverToken> tokens;
    std::vector<std::string> heard;
    // Runs in step with heard: entry i of both comes from the same notification.
    std::vector<const void*> senders;
};

class AnnotationViewTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        bundle_ = home_.file("bundle");
        // WritePng needs this directory. The tests add their images themselves, so one that a test
        // does not write counts as missing.
        std::filesystem::create_directories(bundle_ + "/mapsdk.bundle/images");
        platform::Bundle::resetMain();
        platform::DeviceInfo info;
        // At scale 1 an image's pixels and points are the same number, so the expected frames can
        // be read straight off the image sizes.
        info.screenScale = 1;
        platform::Device::setInfo(info);
    }
    void TearDown() override {
        // Device info and the main bundle are reached through static calls and would carry over
        // into the next test.
        platform::Device::reset();
        platform::Bundle::resetMain();
    }
    void SetRetina(bool retina) {
        platform::DeviceInfo info;
        info.screenScale = retina ? 2 : 1;
        platform::Device::setInfo(info);
    }
    std::string bundle_;
    // Set while the fixture is built, before SetUp runs. The path is spelled out again because
    // bundle_ is still empty then; home_ belongs to the base class and is ready.
    testsupport::ScopedEnv env_{"CORVANE_BUNDLE", home_.file("bundle")};
};

TEST_F(AnnotationViewTest, ANewViewHoldsItsAnnotationAndDefaults) {
    auto model = std::make_shared<DIZPointAnnotation>();
    auto view = std::make_shared<DIZAnnotationView>(model, "id");
    EXPECT_EQ(view->annotation(), model);
    EXPECT_EQ(view->reuseIdentifier(), "id");
    EXPECT_EQ(view->frame(), platform::Rect());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_TRUE(view->canShowCallout());
    EXPECT_FALSE(view->isSelected());
    EXPECT_FALSE(view->isDraggable());
    EXPECT_EQ(view->dragState(), DIZAnnotationViewDragStateNone);
    EXPECT_EQ(view->centerOffset(), platform::Point());
}

TEST_F(AnnotationViewTest, TheImageSizesTheViewAtTheScreensDensity) {
    auto view = std::make_shared<DIZAnnotationView>(nullptr, std::nullopt);
    // A frame away from the origin shows that setImage replaces the whole frame, position
    // included, not just its size.
    view->setFrame({5, 5, 1, 1});
    SetRetina(true);
    // 40 by 60 pixels at scale 2 make 20 by 30 points; at scale 1 they stay 40 by 60.
    view->setImage(Pixels(40, 60));
    EXPECT_EQ(view->frame(), (platform::Rect{0, 0, 20, 30}));
    SetRetina(false);
    view->setImage(Pixels(40, 60));
    EXPECT_EQ(view->frame(), (platform::Rect{0, 0, 40, 60}));
    view->setImage(nullptr);
    EXPECT_EQ(view->frame(), platform::Rect());
}

TEST_F(AnnotationViewTest, ATapAsksForSelectionAndPopsTheCalloutTheMapViewAttached) {
    auto bubble = std::make_shared<platform::View>();
    // Plays the map view: it selects the sender and attaches the callout during the post, so that
    // the view finds a bubble to animate once the post returns.
    MapViewEar ear([&](DIZAnnotationView& v) {
        v.setSelected(true);
        if (v.canShowCallout()) v.setBubbleView(bubble);
    });
    auto view = std::make_shared<DIZAnnotationView>(nullptr, std::nullopt);
    view->touchesBegan({});
    view->touchesEnded({});
    ASSERT_EQ(ear.heard, (std::vector<std::string>{"NotificationSelectAnnotationView"}));
    EXPECT_EQ(ear.senders[0], view.get());
    ASSERT_TRUE(view->bubbleAnimation());
    // The target is held weakly, so the animation does not keep the callout alive; here the test's
    // own pointer does.
    EXPECT_EQ(view->bubbleAnimationTarget().lock(), bubble);
    EXPECT_EQ(view->bubbleAnimation()->keyPath, "transform.scale");
    EXPECT_EQ(view->bubbleAnimation()->duration, 0.6);
    // Each value belongs to the key time at the same index, so the two lists must stay equally
    // long. The scale starts at nothing and ends at full size.
    EXPECT_EQ(view->bubbleAnimation()->values.size(), view->bubbleAnimation()->keyTimes.size());
    EXPECT_EQ(view->bubbleAnimation()->values.front(), 0);
    EXPECT_EQ(view->bubbleAnimation()->values.back(), 1.0);

    // Selected now: a second tap posts nothing.
    view->touchesBegan({});
    view->touchesEnded({});
    EXPECT_EQ(ear.heard.size(), 1u);
}

TEST_F(AnnotationViewTest, TapsThatDoNotSelect) {
    MapViewEar ear;
    auto disabled = std::make_shared<DIZAnnotationView>(nullptr, std::nullopt);
    disabled->setEnabled(false);
    disabled->touchesBegan({});
    disabled->touchesEnded({});
    auto cancelled = std::make_shared<DIZAnnotationView>(nullptr, std::nullopt);
    // The cancel forgets the touch that began, so the end that follows is not a tap.
    cancelled->touchesBegan({});
    cancelled->touchesCancelled({});
    cancelled->touchesEnded({});
    EXPECT_TRUE(ear.heard.empty());

    // Without a callout the selection is asked for but nothing pops.
    auto plain = std::make_shared<DIZAnnotationView>(nullptr, std::nullopt);
    plain->setCanShowCallout(false);
    plain->touchesBegan({});
    plain->touchesEnded({});
    // The ear is shared by all three views. It was empty before this tap, so the single entry is
    // the plain view's.
    EXPECT_EQ(ear.heard.size(), 1u);
    EXPECT_FALSE(plain->bubbleAnimation());
}

TEST_F(AnnotationViewTest, ADragLiftsFollowsAndDropsTheView) {
    MapViewEar ear;
    auto view = std::make_shared<DIZAnnotationView>(nullptr, std::nullopt);
    view->setFrame({100, 200, 20, 30});
    // Turning dragging on installs the pan recognizer, and turning it off at the end of the test
    // removes it. One touch is both its minimum and its maximum.
    view->setDraggable(true);
    ASSERT_EQ(view->gestureRecognizers().size(), 1u);
    auto pan = std::dynamic_pointer_cast<platform::PanGestureRecognizer>(view->gestureRecognizers()[0]);
    ASSERT_TRUE(pan);
    EXPECT_EQ(pan->minimumNumberOfTouches(), 1);
    EXPECT_EQ(pan->maximumNumberOfTouches(), 1);

    // The start lifts the view by 50 points, from y 200 to 150, and leaves x alone.
    pan->fire(platform::GestureRecognizer::State::Began, {});
    EXPECT_EQ(view->dragState(), DIZAnnotationViewDragStateStarting);
    EXPECT_EQ(view->frame().origin, (platform::Point{100, 150}));
    // The translation is added to the frame and then set back to zero: 100 + 10 and 150 + 5 give
    // (110, 155). Without the reset the next step would count the same movement again.
    pan->setTranslation({10, 5}, view.get());
    pan->fire(platform::GestureRecognizer::State::Changed, {});
    EXPECT_EQ(view->dragState(), DIZAnnotationViewDragStateDragging);
    EXPECT_EQ(view->frame().origin, (platform::Point{110, 155}));
    EXPECT_EQ(pan->translationInView(view.get()), platform::Point());
    // The end adds the last movement and lowers the view by 20 points: x is 110 + 1 = 111, y is
    // 155 + 1 + 20 = 176.
    pan->setTranslation({1, 1}, view.get());
    pan->fire(platform::GestureRecognizer::State::Ended, {});
    EXPECT_EQ(view->dragState(), DIZAnnotationViewDragStateEnding);
    EXPECT_EQ(view->frame().origin, (platform::Point{111, 176}));
    // Three gesture steps gave two notifications, the callout's clearing before the new
    // coordinate.
    EXPECT_EQ(ear.heard,
              (std::vector<std::string>{"NotificationClearBubble", "NotificationUptateAnnotationCoordinate"}));
    EXPECT_EQ(ear.senders[1], view.get());

    pan->fire(platform::GestureRecognizer::State::Cancelled, {});
    EXPECT_EQ(view->dragState(), DIZAnnotationViewDragStateCanceling);

    view->setEnabled(false);
    // The state still reads Canceling from the step before, which shows that this start was
    // ignored; an accepted one would have set Starting.
    pan->fire(platform::GestureRecognizer::State::Began, {});
    EXPECT_EQ(view->dragState(), DIZAnnotationViewDragStateCanceling) << "a disabled view does not drag";

    view->setDraggable(false);
    EXPECT_TRUE(view->gestureRecognizers().empty());
}

TEST_F(AnnotationViewTest, ReuseForgetsAnnotationSelectionAndCallout) {
    auto view = std::make_shared<DIZAnnotationView>(std::make_shared<DIZPointAnnotation>(), "id");
    view->setSelected(true);
    view->setBubbleView(std::make_shared<platform::View>());
    view->prepareForReuse();
    EXPECT_EQ(view->annotation(), nullptr);
    EXPECT_FALSE(view->isSelected());
    EXPECT_EQ(view->bubbleView(), nullptr);
    // The identifier outlives the reset, as it is what the view is looked up by for reuse.
    EXPECT_EQ(view->reuseIdentifier(), "id");
}

TEST_F(AnnotationViewTest, PinsSitOnTheirPointInThreeColours) {
    // Written before the pin is made, because the constructor already loads the red image and
    // takes its size.
    WritePng(bundle_ + "/mapsdk.bundle/images/pin_red.png", 32, 39);
    WritePng(bundle_ + "/mapsdk.bundle/images/pin_green.png", 30, 40);
    auto pin = std::make_shared<DIZPinAnnotationView>(nullptr, "pin");
    EXPECT_EQ(pin->frame(), (platform::Rect{0, 0, 32, 39}));
    // Half the image's height, 39 / 2, upwards: the centre moves up so that the bottom edge lies
    // on the point.
    EXPECT_EQ(pin->centerOffset(), (platform::Point{0, -19.5}));
    EXPECT_EQ(pin->pinColor(), DIZPinAnnotationColorRed);
    EXPECT_FALSE(pin->animatesDrop());

    // A number that stands for no colour is ignored, and both the colour and the image stay as
    // they were.
    pin->setPinColor(3);
    EXPECT_EQ(pin->pinColor(), DIZPinAnnotationColorRed);
    EXPECT_EQ(pin->frame().size.width, 32);
    pin->setPinColor(DIZPinAnnotationColorGreen);
    EXPECT_EQ(pin->pinColor(), DIZPinAnnotationColorGreen);
    EXPECT_EQ(pin->frame(), (platform::Rect{0, 0, 30, 40}));
    // The green image is 40 high, so working the offset out again would give -20.
    EXPECT_EQ(pin->centerOffset(), (platform::Point{0, -19.5})) << "not recomputed";
    // A colour whose image is missing leaves a pin without image, not a crash.
    pin->setPinColor(DIZPinAnnotationColorPurple);
    // No purple image was written to the bundle. The view falls back to an empty frame, as it does
    // for setImage(nullptr).
    EXPECT_EQ(pin->image(), nullptr);
    EXPECT_EQ(pin->frame(), platform::Rect());
}

TEST_F(AnnotationViewTest, StretchImagesTruncateTheirCapsAndSizeTheirViews) {
    WritePng(bundle_ + "/mapsdk.bundle/images/bubble.png", 24, 41);
    // No name and a name without a file both give no image.
    EXPECT_EQ(StretchImageUtil::getStretchImage(std::nullopt, {1, 1}), nullptr);
    EXPECT_EQ(StretchImageUtil::getStretchImage("missing", {1, 1}), nullptr);
    // Caps are whole numbers cut toward zero: 10.7 becomes 10.
    auto image = StretchImageUtil::getStretchImage("bubble", {10.7, 0});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->capInsets().left, 10);
    EXPECT_EQ(image->capInsets().top, 0);

    // The rectangle carries two things: its origin is the cap sizes and its size the view's. A
    // zero width or height is taken from the image, here 24 by 41.
    auto fitted = StretchImageUtil::getStretchImageViewWithImageName("bubble", "bubble", {9, 0, 0, 0});
    EXPECT_EQ(fitted->frame().size, (platform::Size{24, 41}));
    ASSERT_TRUE(fitted->highlightedImage());
    // Each side is decided by itself: the width 100 is given, the height 41 comes from the image.
    auto sized = StretchImageUtil::getStretchImageViewWithImageName("bubble", std::nullopt, {9, 0, 100, 0});
    EXPECT_EQ(sized->frame().size, (platform::Size{100, 41}));

    // With no normal image the size falls to the highlighted one: width 24 from the image, height
    // 50 as given. The cap of 9 reaches the state images too.
    auto button = StretchImageUtil::getStretchButtonWithImageName(std::nullopt, "bubble", "bubble", {9, 0, 0, 50});
    EXPECT_EQ(button->frame().size, (platform::Size{24, 50})) << "the highlighted image sizes it";
    EXPECT_EQ(button->backgroundImageForState(platform::ControlStateNormal), nullptr);
    ASSERT_TRUE(button->backgroundImageForState(platform::ControlStateDisabled));
    EXPECT_EQ(button->backgroundImageForState(platform::ControlStateDisabled)->capInsets().left, 9);
}

}  // namespace
}  // namespace mapsdk::testing
