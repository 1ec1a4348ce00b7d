#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RandomWalksTestSupport.h"
#include "randomwalks/Correspondences.h"

namespace {

// Ten points round a circle of radius 10, counter-clockwise on screen.
std::vector<Point2D> Ring(int n = 10, double radius = 10.0)
{
    std::vector<Point2D> contour;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        contour.push_back({50.0 + radius * std::cos(a), 50.0 - radius * std::sin(a)});
    }
    return contour;
}

// Stroke point k lies just outside the ring, near angle `from + k * step` (in contour steps).
std::vector<Point2D> Arc(double from, double step, int count, int n = 10)
{
    std::vector<Point2D> points;
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * M_PI * (from + k * step) / n;
        points.push_back({50.0 + 12.0 * std::cos(a), 50.0 - 12.0 * std::sin(a)});
    }
    return points;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ExpectPoint(const Point2D& actual, const Point2D& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
}

Point2D Lerp(const Point2D& a, const Point2D& b, double f)
{
    return {a.x * (1.0 - f) + b.x * f, a.y * (1.0 - f) + b.y * f};
}

} // namespace

TEST(NearestPoint, FirstOfEquallyNearPointsWinsAndTheDistanceComesBack)
{
    const std::vector<Point2D> contour{{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    const NearestContourPoint middle = NearestPoint({2, 0}, contour);
    EXPECT_EQ(middle.index, 0);
    EXPECT_DOUBLE_EQ(middle.distance, 2.0);
    const NearestContourPoint corner = NearestPoint({7, 7}, contour);
    EXPECT_EQ(corner.index, 2);
    EXPECT_DOUBLE_EQ(corner.distance, 5.0);
    const NearestContourPoint none = NearestPoint({1, 1}, {});
    EXPECT_EQ(none.index, 0);
    EXPECT_DOUBLE_EQ(none.distance, 1e10);
}

TEST(MatchSoftStroke, RunTwoToSixTakesTheStrokePointsInOrder)
{
    const std::vector<Point2D> contour = Ring();
    const std::vector<Point2D> stroke = Arc(2, 1, 5);
    std::vector<int32_t> indices{99};
    std::vector<Point2D> targets{{-1, -1}};
    MatchSoftStroke(contour, stroke, indices, targets);
    // Appended after what the lists held.
    ASSERT_EQ(indices, (std::vector<int32_t>{99, 2, 3, 4, 5, 6}));
    ASSERT_EQ(targets.size(), 6u);
    for (int k = 0; k < 5; ++k)
        ExpectPoint(targets[k + 1], stroke[k], "target " + std::to_string(k));
}

TEST(MatchSoftStroke, WrappedRunEightToOneSpreadsFiveStrokePointsOverFourContourPoints)
{
    const std::vector<Point2D> contour = Ring();
    // First end near contour point 8, last near point 1: X = 4 / 3.
    const std::vector<Point2D> s = Arc(8, 0.75, 5);
    std::vector<int32_t> indices;
    std::vector<Point2D> targets;
    MatchSoftStroke(contour, s, indices, targets);
    ASSERT_EQ(indices, (std::vector<int32_t>{8, 9, 0, 1}));
    ExpectPoint(targets[0], s[0], "start");
    ExpectPoint(targets[1], Lerp(s[1], s[2], 1.0 / 3.0), "a third of the way from point 1 to point 2");
    ExpectPoint(targets[2], Lerp(s[2], s[3], 2.0 / 3.0), "two thirds of the way from point 2 to point 3");
    ExpectPoint(targets[3], s[4], "end");
}

TEST(MatchSoftStroke, StrokeDrawnAgainstTheContourReplacesTheSameShortRun)
{
    const std::vector<Point2D> contour = Ring();
    const std::vector<Point2D> forward = Arc(2, 1, 5);
    const std::vector<Point2D> backward(forward.rbegin(), forward.rend());
    std::vector<int32_t> indices;
    std::vector<Point2D> targets;
    MatchSoftStroke(contour, backward, indices, targets);
    // Not the long way round (6, 7, ..., 1, 2): the run 2..6 meets the stroke from its last point.
    ASSERT_EQ(indices, (std::vector<int32_t>{2, 3, 4, 5, 6}));
    for (int k = 0; k < 5; ++k)
        ExpectPoint(targets[k], forward[k], "target " + std::to_string(k));
}

TEST(MatchSoftStroke, RunEndAlwaysTakesTheStrokesLastPoint)
{
    // Two stroke points over a run of eleven: X = 0.1, whose running sum ends a
    // rounding error below 1.
    const std::vector<Point2D> contour = Ring(20);
    const std::vector<Point2D> stroke{{62.0, 50.0}, {38.0, 50.0}};
    std::vector<int32_t> indices;
    std::vector<Point2D> targets;
    MatchSoftStroke(contour, stroke, indices, targets);
    ASSERT_EQ(indices.size(), 11u);
    EXPECT_EQ(indices.front(), 0);
    EXPECT_EQ(indices.back(), 10);
    ExpectPoint(targets.back(), stroke.back(), "end");
    ExpectPoint(targets[5], Lerp(stroke[0], stroke[1], 0.5), "middle");
}

// A stroke along one side of a thin upright part whose last points lie inside
// it, nearer the far side: the run stays on the stroke's side instead of
// wrapping round the end of the part and folding the far side onto the stroke
// (whose filled outline then crosses itself: stripes).
TEST(MatchSoftStroke, EndNearerTheFarSideOfAThinPartKeepsTheRunOnTheStrokesSide)
{
    // Outline of x 10..30, y 0..100, one pixel apart, counter-clockwise on screen.
    std::vector<Point2D> contour;
    for (int x = 30; x > 10; --x)
        contour.push_back({double(x), 0.0});
    for (int y = 0; y < 100; ++y)
        contour.push_back({10.0, double(y)});
    for (int x = 10; x < 30; ++x)
        contour.push_back({double(x), 100.0});
    for (int y = 100; y > 0; --y)
        contour.push_back({30.0, double(y)});
    // Down the left side just outside it, then one-pixel steps into the part to (21, 88).
    std::vector<Point2D> stroke;
    for (int y = 20; y <= 80; ++y)
        stroke.push_back({9.0, double(y)});
    for (int k = 1; k <= 12; ++k)
        stroke.push_back({9.0 + k, 80.0 + k * 8.0 / 12.0});
    ASSERT_EQ(contour[NearestPoint(stroke.back(), contour).index].x, 30.0) << "the end must lie nearer the far side";

    std::vector<int32_t> indices;
    std::vector<Point2D> targets;
    MatchSoftStroke(contour, stroke, indices, targets);
    ASSERT_GT(indices.size(), 60u);
    for (const int32_t i : indices)
        EXPECT_EQ(contour[i].x, 10.0) << "contour point " << i << " at y " << contour[i].y;
    ExpectPoint(targets.front(), stroke.front(), "start");
    ExpectPoint(targets.back(), stroke.back(), "end");
}

TEST(MatchSoftStroke, StrokeWithBothEndsAtOnePointAddsNothing)
{
    const std::vector<Point2D> contour = Ring();
    struct Case {
        const char* name;
        std::vector<Point2D> stroke;
    };
    const Case cases[] = {
        {"SinglePoint", {{61.0, 50.0}}},
        {"EndsNearOnePoint", {{61.0, 50.0}, {70.0, 40.0}, {61.0, 51.0}}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> indices;
        std::vector<Point2D> targets;
        const std::string out = CaptureOutput([&] { MatchSoftStroke(contour, c.stroke, indices, targets); });
        EXPECT_EQ(out, "Unknown. \n") << c.name;
        EXPECT_TRUE(indices.empty()) << c.name;
        EXPECT_TRUE(targets.empty()) << c.name;
    }
    // A stroke without points (no path found) pairs nothing and says nothing.
    std::vector<int32_t> indices;
    std::vector<Point2D> targets;
    EXPECT_EQ(CaptureOutput([&] { MatchSoftStroke(contour, {}, indices, targets); }), "");
    EXPECT_TRUE(indices.empty());
}

TEST(MatchHardStroke, FirstStrokePointToClaimAContourPointKeepsIt)
{
    const std::vector<Point2D> contour = Ring();
    std::map<int32_t, Point2D> offsets;
    // Both points are nearest to contour point 0 at (60, 50).
    MatchHardStroke(contour, {{61.0, 50.5}, {62.0, 49.0}, contour[7]}, offsets);
    ASSERT_EQ(offsets.size(), 2u);
    ExpectPoint(offsets.at(0), {1.0, 0.5}, "first claim");
    ExpectPoint(offsets.at(7), {0.0, 0.0}, "on the contour point");
}

class CorrespondenceFiles : public TempDirTest {};

TEST_F(CorrespondenceFiles, BatchFormsPrintTheirLinesAndWriteThemOnlyIntoAnExistingResultsFolder)
{
    const std::vector<Point2D> contour = Ring();
    const std::vector<Stroke> soft{{Arc(2, 1, 5), 3}};
    const std::vector<Stroke> hard{{{contour[7], {61.0, 50.5}}, 3}};

    for (const bool withFolder : {false, true}) {
        if (withFolder)
            std::filesystem::create_directory("results");
        std::vector<int32_t> indices;
        std::vector<Point2D> targets;
        const std::string softOut = CaptureOutput([&] { MatchSoftStrokes(contour, soft, indices, targets); });
        std::map<int32_t, Point2D> offsets;
        const std::string hardOut = CaptureOutput([&] { offsets = MatchHardStrokes(contour, hard); });

        EXPECT_EQ(indices, (std::vector<int32_t>{2, 3, 4, 5, 6}));
        std::istringstream firstLine(softOut);
        std::string line;
        std::getline(firstLine, line);
        std::ostringstream expected;
        expected << "2 (" << contour[2].x << " " << contour[2].y << ") --- > (" << soft[0].points[0].x << " "
                 << soft[0].points[0].y << ")";
        EXPECT_EQ(line, expected.str());
        EXPECT_EQ(hardOut, "0: 1 0.5\n7: 0 0\n");
        EXPECT_EQ(std::filesystem::exists("results/corres-soft.txt"), withFolder);
        EXPECT_EQ(std::filesystem::exists("results/corres-hard.txt"), withFolder);
        if (withFolder) {
            EXPECT_EQ(ReadFile("results/corres-soft.txt"), softOut);
            EXPECT_EQ(ReadFile("results/corres-hard.txt"), hardOut);
        }
    }
}
