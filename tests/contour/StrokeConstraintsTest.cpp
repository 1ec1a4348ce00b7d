#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "contour/StrokeConstraints.h"

// A frame of u (column by column), a seed image and a region term pre-filled with a
// sentinel, so that every write shows.
struct StrokeFrame {
    StrokeFrame(int width, int height, const std::function<float(int, int)>& uAt)
        : nx(width), ny(height), u(static_cast<size_t>(width) * height), r(u.size(), kSentinel),
          seeds(height, width, CV_8UC1, cv::Scalar(0))
    {
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y)
                u[Index(x, y)] = uAt(x, y);
    }

    size_t Index(int x, int y) const { return static_cast<size_t>(x) * ny + y; }
    void Seed(int x, int y, uchar code) { seeds.at<uchar>(y, x) = code; }
    void Mark() { MarkStrokeConstraints(u.data(), nx, ny, r.data(), seeds); }

    // Every written pixel with its value, in scan order.
    std::vector<std::pair<cv::Point, float>> Written() const
    {
        std::vector<std::pair<cv::Point, float>> written;
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y)
                if (r[Index(x, y)] != kSentinel)
                    written.push_back({cv::Point(x, y), r[Index(x, y)]});
        return written;
    }

    static constexpr float kSentinel = 0.125f;
    int nx, ny;
    std::vector<float> u, r;
    cv::Mat seeds;
};

using Writes = std::vector<std::pair<cv::Point, float>>;

// The writes at `points`, in scan order (columns outer, rows inner) like Written().
static Writes Expect(std::vector<cv::Point> points, float value)
{
    std::sort(points.begin(), points.end(),
              [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    Writes writes;
    for (const cv::Point& p : points)
        writes.push_back({p, value});
    return writes;
}

static void ExpectWrites(const StrokeFrame& frame, const Writes& expected)
{
    const Writes written = frame.Written();
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].first, expected[i].first) << i;
        EXPECT_EQ(written[i].second, expected[i].second) << i;
    }
}

TEST(StrokeConstraints, ForegroundAndBackgroundStrokesFixTheirPixelsWhateverU)
{
    StrokeFrame frame(6, 5, [](int x, int) { return x >= 3 ? 1.0f : 0.0f; });
    frame.Seed(1, 1, 64);  // outside
    frame.Seed(4, 2, 64);  // inside
    frame.Seed(0, 3, 128); // outside
    frame.Seed(5, 4, 128); // inside
    frame.Seed(4, 4, 100); // not a stroke code
    frame.Mark();
    ExpectWrites(frame, {{{0, 3}, 100.0f}, {{1, 1}, -100.0f}, {{4, 2}, -100.0f}, {{5, 4}, 100.0f}});
}

struct WalkCase {
    const char* name;
    int width, height;
    std::function<float(int, int)> uAt;
    cv::Point stroke;
    uchar code;
    Writes expected;
};

class StrokeWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(StrokeWalkTest, WritesAlongTheWalkToTheNearestContourPixel)
{
    const WalkCase& c = GetParam();
    StrokeFrame frame(c.width, c.height, c.uAt);
    frame.Seed(c.stroke.x, c.stroke.y, c.code);
    frame.Mark();
    ExpectWrites(frame, c.expected);
}

static float RightOfColumn5(int x, int)
{
    return x >= 6 ? 1.0f : 0.0f;
}

// u = 1 at the single pixel (6, 5): its neighbours form the contour.
static float SpotAt6x5(int x, int y)
{
    return x == 6 && y == 5 ? 1.0f : 0.0f;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, StrokeWalkTest,
    ::testing::Values(
        // Outside the object, three pixels left of the contour: the foreground grows onto it.
        WalkCase{"ThreeStepsRight", 10, 5, RightOfColumn5, {2, 2}, 255, Expect({{3, 2}, {4, 2}, {5, 2}}, -10.0f)},
        // Inside the object: the walk runs left to the contour and pushes it back.
        WalkCase{"InsidePushesBack", 10, 5, RightOfColumn5, {8, 2}, 196, Expect({{5, 2}, {6, 2}, {7, 2}}, 10.0f)},
        // A stroke pixel on the contour itself has nothing to walk.
        WalkCase{"OnTheContour", 10, 5, RightOfColumn5, {5, 3}, 255, {}},
        // Row steps are rounded up: from (1, 2) to (5, 4) the rows go 3, 3, 4, 4.
        WalkCase{"ShallowDown", 9, 8, SpotAt6x5, {1, 2}, 255, Expect({{2, 3}, {3, 3}, {4, 4}, {5, 4}}, -10.0f)},
        // Upwards, rounding up means towards the start row: 7, 7, 7, then the contour pixel.
        WalkCase{"ShallowUp", 9, 9, SpotAt6x5, {1, 7}, 255, Expect({{2, 7}, {3, 7}, {4, 7}, {5, 6}}, -10.0f)},
        // Steep walks step along rows: columns 4, 4, 5, 5 from (3, 10) to (5, 6).
        WalkCase{"SteepUp", 9, 12, SpotAt6x5, {3, 10}, 196, Expect({{4, 9}, {4, 8}, {5, 7}, {5, 6}}, -10.0f)},
        // Only column 0 above 0.5: its neighbours never look at column 0, so there is no contour.
        WalkCase{"ColumnZeroIsNotSeen", 6, 4, [](int x, int) { return x == 0 ? 1.0f : 0.0f; }, {3, 2}, 255, {}},
        // u everywhere above 0.5: no contour, nothing to walk to.
        WalkCase{"NoContour", 6, 4, [](int, int) { return 0.9f; }, {3, 2}, 255, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

struct ThickStrokeCase {
    const char* name;
    uchar far, near;
    Writes expected;
};

class ThickStrokeTest : public ::testing::TestWithParam<ThickStrokeCase> {};

// A two-pixel-thick vertical stroke in columns 2 (far) and 3 (near), parallel to a
// contour in column 5.
TEST_P(ThickStrokeTest, OnlyTheSideFacingTheContourActs)
{
    const ThickStrokeCase& c = GetParam();
    StrokeFrame frame(10, 5, RightOfColumn5);
    for (int y = 1; y <= 3; ++y) {
        frame.Seed(2, y, c.far);
        frame.Seed(3, y, c.near);
    }
    frame.Mark();
    ExpectWrites(frame, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, ThickStrokeTest,
    ::testing::Values(
        ThickStrokeCase{"SameCode", 196, 196,
                        Expect({{4, 1}, {4, 2}, {4, 3}, {5, 1}, {5, 2}, {5, 3}}, -10.0f)},
        // Different boundary codes do not block each other: the far walks also cross
        // (and overwrite) the near stroke.
        ThickStrokeCase{"DifferentCodes", 255, 196,
                        Expect({{3, 1}, {3, 2}, {3, 3}, {4, 1}, {4, 2}, {4, 3}, {5, 1}, {5, 2}, {5, 3}}, -10.0f)}),
    [](const ::testing::TestParamInfo<ThickStrokeCase>& info) { return std::string(info.param.name); });

TEST(StrokeConstraints, ContourLongerThanFiveThousandPixelsIsKeptWhole)
{
    // u = 1 on row 3 only: rows 2 and 4 form a contour of 2 * 2600 pixels. The stroke
    // pixel's nearest contour pixel, (2599, 4), is the list's last entry.
    StrokeFrame frame(2600, 7, [](int, int y) { return y == 3 ? 1.0f : 0.0f; });
    frame.Seed(2599, 6, 255);
    frame.Mark();
    ExpectWrites(frame, Expect({{2599, 4}, {2599, 5}}, -10.0f));
}

TEST(StrokeConstraints, SeedImageOfAnotherSizeWritesNothing)
{
    StrokeFrame frame(10, 5, RightOfColumn5);
    frame.seeds = cv::Mat(4, 10, CV_8UC1, cv::Scalar(64));
    frame.Mark();
    EXPECT_TRUE(frame.Written().empty());
}
