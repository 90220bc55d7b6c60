/*
 * Checks the helpers that turn a dialog with the device: which change of orientation code calls
 * for a turn, which transform belongs to a code, and how a view is told about orientation and
 * keyboard changes. The first two are plain functions of their arguments. The observing part runs
 * through the default notification center, which outlives a test, so registrations have to end
 * either by stopObserving or with the view itself.
 */
#include "Classes/account/social/dialog_orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(DialogOrientationTest, TurnsOnlyToAnotherOfTheFourCodes) {
    const struct {
        int orientation, previous;
        bool turns;
    } cases[] = {
        {1, 0, true},  {2, 1, true},  {3, 1, true},  {4, 3, true},
        {3, 3, false}, {0, 1, false}, {5, 1, false}, {-1, 1, false},
    };
    // A turn needs a new code within 1 to 4 that differs from the previous one. The previous code
    // may lie outside that range: 0 to 1 turns, while 1 to 0 and 1 to 5 do not.
    for (const auto& c : cases)
        EXPECT_EQ(dialog_orientation::shouldRotate(c.orientation, c.previous), c.turns)
            << c.previous << " -> " << c.orientation;
    EXPECT_TRUE(dialog_orientation::isLandscape(3));
    EXPECT_TRUE(dialog_orientation::isLandscape(4));
    EXPECT_FALSE(dialog_orientation::isLandscape(1));
    EXPECT_FALSE(dialog_orientation::isLandscape(2));
}

TEST(DialogOrientationTest, EachCodeHasItsTurn) {
    const struct {
        int orientation;
        double angle;
    } cases[] = {{2, -M_PI}, {3, M_PI / 2}, {4, -M_PI / 2}};
    // The second argument matters for code 4 alone: codes 2 and 3 keep their own angles although
    // -M_PI / 2 is passed each time. Exact comparison works because both sides build the rotation
    // from the same angle.
    for (const auto& c : cases)
        EXPECT_EQ(dialog_orientation::transformFor(c.orientation, -M_PI / 2),
                  platform::AffineTransform::rotation(c.angle))
            << c.orientation;
    // Code 4 takes over the caller's angle as given. 3 * M_PI / 2 ends in the same position as
    // -M_PI / 2, but the transform is compared with the one built from the angle passed in.
    EXPECT_EQ(dialog_orientation::transformFor(4, 3 * M_PI / 2), platform::AffineTransform::rotation(3 * M_PI / 2));
    EXPECT_TRUE(dialog_orientation::transformFor(1, -M_PI / 2).isIdentity());
    EXPECT_TRUE(dialog_orientation::transformFor(0, -M_PI / 2).isIdentity());
}

// Counts the calls per handler, so that a handler called twice, or in place of another, shows up
// as a wrong number.
class Dialog : public platform::View {
public:
    void turned() { ++turns; }
    void shows() { ++showings; }
    void hides() { ++hidings; }
    int turns = 0, showings = 0, hidings = 0;
};

TEST(DialogOrientationTest, ObservesUntilStoppedOrGone) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto dialog = std::make_shared<Dialog>();
    dialog_orientation::observe(*dialog, &Dialog::turned, &Dialog::shows, &Dialog::hides);
    center.post(platform::kDeviceOrientationDidChangeNotification);
    center.post(platform::kKeyboardWillShowNotification);
    center.post(platform::kKeyboardWillHideNotification);
    // The counts are read straight after the posts, with no run loop in between, so delivery has
    // to happen inside post().
    EXPECT_EQ(dialog->turns, 1);
    EXPECT_EQ(dialog->showings, 1);
    EXPECT_EQ(dialog->hidings, 1);

    dialog_orientation::stopObserving(dialog.get());
    center.post(platform::kDeviceOrientationDidChangeNotification);
    center.post(platform::kKeyboardWillShowNotification);
    EXPECT_EQ(dialog->turns, 1);
    EXPECT_EQ(dialog->showings, 1);

    // Orientation only: the keyboard is none of its business.
    auto page = std::make_shared<Dialog>();
    dialog_orientation::observe(*page, &Dialog::turned);
    center.post(platform::kKeyboardWillShowNotification);
    center.post(platform::kDeviceOrientationDidChangeNotification);
    EXPECT_EQ(page->showings, 0);
    EXPECT_EQ(page->turns, 1);
    // This drops the only pointer the test holds. The post after it has no expectation: the test
    // passes if the notification does not reach the destroyed view.
    page.reset();
    center.post(platform::kDeviceOrientationDidChangeNotification);  // a gone dialog is not called
}

}  // namespace
