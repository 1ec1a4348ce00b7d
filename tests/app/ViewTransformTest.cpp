/*
 * Pins down the arithmetic between widget pixels and image pixels: mapping both ways, zooming
 * about a point, keeping the frame in view, zoom steps and the first window size. Tables of cases
 * set a zoom and an origin on a fresh CViewTransform and compare the outcome. The zoom is set
 * first and SetOrigin follows, because zooming about a point can itself move the origin.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/ViewTransform.h"

namespace {

// Halves go away from zero: 6.5 becomes 7 and -6.5 becomes -7. The cast alone would cut toward
// zero and give 6 and -6.
long RoundHalfAway(double v)
{
    return static_cast<long>(v < 0 ? v - 0.5 : v + 0.5);
}

} // namespace

TEST(ViewTransform, EveryWidgetPixelOfAnImagePixelMapsBackToIt)
{
    const struct {
        double zoom;
        Point2D origin;
    } cases[] = {{1.0, {0, 0}}, {1.0, {-100, -60}}, {3.0, {0, 0}}, {3.0, {-37, 12}}, {2.0, {5, -8}},
                 {1.5, {-11, -3}}, {0.5, {0, 0}}, {1.0 / 3, {7, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " origin " << c.origin.x << "," << c.origin.y);
        CViewTransform t;
        t.ZoomAbout(c.zoom, {0, 0});
        t.SetOrigin(c.origin);
        // At zoom 3 and origin 0, widget pixel 4 has its centre at 4.5, and floor(4.5 / 3) makes
        // image pixel 1 the expected one.
        for (int w = -40; w < 80; ++w) {
            const Point2D image = t.WidgetToImage({double(w), double(w)});
            const Point2D back = t.ImageToWidget(image);
            ASSERT_NEAR(back.x, w, 1e-9);
            ASSERT_NEAR(back.y, w, 1e-9);
            // The image pixel whose widget interval holds this widget pixel's centre
            // (left of the frame the rounding goes the other way on a tie; nothing is there).
            const long expected = static_cast<long>(std::floor((w + 0.5 - c.origin.x) / c.zoom));
            if (expected >= 0) {
                ASSERT_EQ(RoundHalfAway(image.x), expected) << "widget " << w;
            }
        }
    }
    // At 100% a widget pixel is an image pixel, offset by the scroll position.
    CViewTransform t;
    t.SetOrigin({-100, -60});
    const Point2D p = t.WidgetToImage({10, 12});
    EXPECT_EQ(p.x, 110.0);
    EXPECT_EQ(p.y, 72.0);
}

TEST(ViewTransform, ZoomAboutAPointKeepsThatImagePointUnderIt)
{
    CViewTransform t;
    t.SetOrigin({-20, 4});
    const Point2D cursor{133, 71};
    // Taken once, before the loop, so drift over the four zooms would add up and show.
    const Point2D under = t.WidgetToImage(cursor);
    for (double zoom : {3.0, 0.25, 7.5, 1.0}) {
        t.ZoomAbout(zoom, cursor);
        EXPECT_EQ(t.Zoom(), zoom);
        const Point2D now = t.WidgetToImage(cursor);
        EXPECT_NEAR(now.x, under.x, 1e-9);
        EXPECT_NEAR(now.y, under.y, 1e-9);
    }
    t.ZoomAbout(1000, cursor);
    EXPECT_EQ(t.Zoom(), CViewTransform::kMaxZoom);
    t.ZoomAbout(0, cursor);
    EXPECT_EQ(t.Zoom(), CViewTransform::kMinZoom);
}

TEST(ViewTransform, ConfineKeepsTheFrameInViewOnWholePixels)
{
    // At zoom 2 the image is 200 x 100 in a 120 x 80 view, so the origin may run from 120 - 200 =
    // -80 to 0 across and from -20 to 0 down.
    const cv::Size image(100, 50), view(120, 80);
    const struct {
        double zoom;
        Point2D origin;
        Point2D confined;
    } cases[] = {
        {1.0, {30, -12}, {0, 0}},          // smaller than the view: at the start
        {2.0, {30, 15}, {0, 0}},           // larger: no gap before the frame
        {2.0, {-500, -500}, {-80, -20}},   // nor after it
        {2.0, {-40.4, -10.6}, {-40, -11}}, // whole pixels
        {1.5, {-10, -3}, {-10, 0}},        // 150 x 75: only the width scrolls
        {1.0 / 3, {-10, -10}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        CViewTransform t;
        t.ZoomAbout(c.zoom, {0, 0});
        t.SetOrigin(c.origin);
        t.Confine(image, view);
        EXPECT_EQ(t.Origin().x, c.confined.x);
        EXPECT_EQ(t.Origin().y, c.confined.y);
    }
    CViewTransform t;
    t.ZoomAbout(1.0 / 3, {0, 0});
    // Part pixels round up: 7 / 3 = 2.33 takes 3 rows.
    EXPECT_EQ(t.ZoomedSize({300, 7}), cv::Size(100, 3));
}

TEST(ViewTransform, FitAndZoomSteps)
{
    // The tighter side decides: 427 / 854 = 0.5 wins over 480 / 480 = 1.
    EXPECT_DOUBLE_EQ(CViewTransform::FitZoom({854, 480}, {427, 480}), 0.5);
    EXPECT_DOUBLE_EQ(CViewTransform::FitZoom({64, 48}, {640, 240}), 5.0);
    EXPECT_EQ(CViewTransform::FitZoom({0, 0}, {640, 240}), 1.0);
    EXPECT_EQ(CViewTransform::FitZoom({64, 48}, {0, 240}), 1.0);
    EXPECT_EQ(CViewTransform::FitZoom({100000, 1}, {10, 10}), CViewTransform::kMinZoom);

    // A zoom between steps goes to the next one in the asked direction, so 1.2 gives 1.5 or 1.0.
    // 0.999999 already counts as 1.0, or a rounding error would use up a step.
    const struct {
        double from;
        int steps;
        double to;
    } steps[] = {{1.0, 1, 1.5}, {1.0, 3, 3.0}, {3.0, -1, 2.0}, {1.0, -1, 2.0 / 3}, {0.5, 1, 2.0 / 3}, {1.2, 1, 1.5}, {1.2, -1, 1.0},
                 {0.999999, 1, 1.5}, {32.0, 1, 32.0}, {1.0 / 16, -1, 1.0 / 16}, {100.0, -1, 32.0}};
    for (const auto& s : steps)
        EXPECT_DOUBLE_EQ(CViewTransform::StepZoom(s.from, s.steps), s.to) << s.from << " " << s.steps;
}

TEST(ViewTransform, WindowSizeFitsTheFrameAndTheScreen)
{
    // For 3840 x 2160, nine tenths of the screen is 1728 x 936, less chrome 1708 x 836. The height
    // binds: 3840 * 836 / 2160 = 1486.2, rounded up to 1487, plus 20 gives 1507.
    const cv::Size chrome(20, 100), fallback(1000, 700);
    const struct {
        cv::Size frame, available, expected;
    } cases[] = {
        {{854, 480}, {1920, 1040}, {874, 580}},   // the frame at 100%
        {{64, 48}, {1920, 1040}, {640, 480}},     // never smaller than the menus need
        {{3840, 2160}, {1920, 1040}, {1507, 936}}, // shrunk to 9/10 of the screen, shape kept
        {{4000, 100}, {1280, 700}, {1152, 480}},
        {{0, 0}, {1920, 1040}, {1000, 700}},      // no frame
        {{0, 0}, {800, 600}, {720, 540}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width << "x" << c.frame.height << " on " << c.available.width);
        const cv::Size size = WindowSizeForFrame(c.frame, chrome, c.available, fallback);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}
