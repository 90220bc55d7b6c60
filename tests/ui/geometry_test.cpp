/*
 * Checks rectangle, inset and transform arithmetic against values worked out by hand, with a
 * tolerance where a rotation brings in rounding.
 */
#include "platform/ui/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
namespace {

TEST(Geometry, RectContainsIsHalfOpenAndIntersects) {
    Rect r{10, 20, 30, 40};
    EXPECT_TRUE(r.contains({10, 20}));
    // The right edge, 10 + 30 = 40, is already outside.
    EXPECT_FALSE(r.contains({40, 20}));
    EXPECT_FALSE(r.contains({10, 60}));
    EXPECT_EQ(r.intersection({30, 50, 100, 100}), Rect(30, 50, 10, 10));
    EXPECT_TRUE(r.intersection({40, 20, 5, 5}).isEmpty());
    EXPECT_EQ(r.united({0, 0, 5, 5}), Rect(0, 0, 40, 60));
    // Insets run top, left, bottom, right: x 10 + 2, y 20 + 1, width 30 - 2 - 4, height 40 - 1 -
    // 3.
    EXPECT_EQ(EdgeInsets({1, 2, 3, 4}).inset(r), Rect(12, 21, 24, 36));
}

TEST(Geometry, AffineTransformConcatAndInvert) {
    auto t = AffineTransform::translation(10, 0).rotated(M_PI / 2);  // rotate, then translate
    Point p = t.apply(Point{1, 0});
    EXPECT_NEAR(p.x, 10, 1e-9);
    EXPECT_NEAR(p.y, 1, 1e-9);
    AffineTransform inv;
    ASSERT_TRUE(t.invert(inv));
    Point back = inv.apply(p);
    EXPECT_NEAR(back.x, 1, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    // A zero scale flattens x, so no inverse exists.
    EXPECT_FALSE(AffineTransform::scale(0, 1).invert(inv));
    EXPECT_EQ(AffineTransform::scale(2, 3).apply(Rect(1, 1, 2, 2)), Rect(2, 3, 4, 6));
}

}  // namespace
}  // namespace platform
