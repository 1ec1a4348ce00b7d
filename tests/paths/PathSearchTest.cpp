/*
 * Checks the search of CBoundaryPath from the printed node sequences up to long strokes on a
 * photograph. A test draws a band mask, RunPath builds the graph and searches it, and the returned
 * points are compared with a route known in advance or with rules such as staying on the band. The
 * graph stays in the object after a search, so some tests call ShortestPath or FindPath again on
 * it. ShortestPath works on node numbers and returns the cost, whereas FindPath delivers pixel
 * positions. Node numbers follow the band row by row, which is how the expected outputs are
 * derived.
 */
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "PathFixtures.h"
#include "paths/BoundaryPath.h"

namespace {

// Every point is a band pixel and each step moves to a 4-neighbour.
void ExpectFourConnectedInBand(const std::vector<Point2D>& points, const cv::Mat& band)
{
    // An empty list passes, so callers first assert that there are points. A failed ASSERT leaves
    // only this helper; the calling test carries on.
    for (std::size_t k = 0; k < points.size(); ++k) {
        const cv::Point p(static_cast<int>(points[k].x), static_cast<int>(points[k].y));
        // The cast drops any fraction, so equality here proves that the coordinates were whole
        // numbers.
        ASSERT_EQ(points[k].x, p.x);
        ASSERT_EQ(points[k].y, p.y);
        ASSERT_NE(band.at<uchar>(p), 0) << "point " << k << " off the band";
        if (k > 0) {
            const double step = std::abs(points[k].x - points[k - 1].x) + std::abs(points[k].y - points[k - 1].y);
            // A diagonal move would give 2 and a repeated pixel 0, so 1 admits just the four
            // direct neighbours.
            ASSERT_EQ(step, 1.0) << "gap before point " << k;
        }
    }
}

// The band covers columns 5 to 12, eight pixels a row, so (7, 6) is node 8 + 2 = 10. The
// destination (7.3, 5.6) rounds to the same pixel, and the path returns the pixel's position, not
// the point passed in.
TEST(PathSearch, SourceOnTheDestinationGivesThatPixel)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    cv::rectangle(band, cv::Rect(5, 5, 8, 4), cv::Scalar(255), cv::FILLED);
    const SPathRun run = RunPath(paths, band, At(7, 6), {7.3, 5.6});
    ASSERT_EQ(run.points.size(), 1u);
    EXPECT_EQ(run.points[0], At(7, 6));
    EXPECT_EQ(run.searchOutput, " --- reverse path ---\n10--->\n --- output path ---\n10--->\n");
}

TEST(PathSearch, OnePixelBandGivesItsPixel)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    band.at<uchar>(12, 20) = 255;
    const SPathRun run = RunPath(paths, band, At(20, 12), At(20, 12));
    EXPECT_EQ(paths.NodeCount(), 1);
    // A node has no link to itself; the path of one node comes from source and destination being
    // equal.
    EXPECT_TRUE(std::isnan(paths.LinkCost(0, 0)));
    EXPECT_EQ(run.graphOutput, "source list: \n0\ndestination list:\n0\n");
    EXPECT_EQ(run.searchOutput, " --- reverse path ---\n0--->\n --- output path ---\n0--->\n");
    EXPECT_EQ(run.points, std::vector<Point2D>{At(20, 12)});
}

struct SLineCase {
    const char* name;
    // Both ends must share a row or a column. On a slanted line the pixels would touch at corners,
    // which the graph does not link.
    cv::Point from;
    cv::Point to;
};

void PrintTo(const SLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class StraightBandTest : public testing::TestWithParam<SLineCase> {};

// A band one pixel wide leaves a single route, so the result does not depend on the costs, and the
// test can demand each pixel in order from source to destination.
TEST_P(StraightBandTest, GivesEveryPixelInOrder)
{
    const SLineCase& c = GetParam();
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    cv::line(band, c.from, c.to, cv::Scalar(255));
    const SPathRun run = RunPath(paths, band, At(c.from.x, c.from.y), At(c.to.x, c.to.y));

    std::vector<Point2D> expected;
    // Each difference of comparisons yields the sign of the move: from (30, 10) to (4, 10) it is
    // (0 - 1, 0 - 0) = (-1, 0).
    const cv::Point step((c.to.x > c.from.x) - (c.to.x < c.from.x), (c.to.y > c.from.y) - (c.to.y < c.from.y));
    // The end is tested after the push, so both ends are included; columns 4 to 30 give 27 points.
    // The loop has no other exit and relies on the step meeting c.to exactly.
    for (cv::Point p = c.from;; p += step) {
        expected.push_back(At(p.x, p.y));
        if (p == c.to)
            break;
    }
    EXPECT_EQ(run.points, expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, StraightBandTest,
    testing::Values(SLineCase{"LeftToRight", {4, 10}, {30, 10}},
                    SLineCase{"RightToLeft", {30, 10}, {4, 10}},
                    SLineCase{"TopToBottom", {17, 3}, {17, 26}},
                    SLineCase{"BottomToTop", {17, 26}, {17, 3}}),
    [](const testing::TestParamInfo<SLineCase>& info) { return std::string(info.param.name); });

// The band's nodes are 0 to 3 from left to right, and the source is the right end, node 3. The
// reverse list walks back from the destination, node 0, and the output list turns it round.
TEST(PathSearch, PrintsTheReverseAndTheForwardNodeSequences)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    cv::line(band, {6, 9}, {9, 9}, cv::Scalar(255));
    const SPathRun run = RunPath(paths, band, At(9, 9), At(6, 9));
    EXPECT_EQ(run.searchOutput, " --- reverse path ---\n0--->1--->2--->3--->\n --- output path ---\n3--->2--->1--->0--->\n");
}

TEST(PathSearch, EndpointsInSeparatePiecesGiveNothing)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    // Column 15 of row 10 stays empty between the pieces. The pixel added in row 11 touches both
    // of them, but only diagonally.
    cv::line(band, {4, 10}, {14, 10}, cv::Scalar(255));
    cv::line(band, {16, 10}, {30, 10}, cv::Scalar(255));
    // Touching at a corner does not join the pieces either.
    band.at<uchar>(11, 15) = 255;
    const SPathRun run = RunPath(paths, band, At(4, 10), At(30, 10));
    ASSERT_EQ(paths.SourceNodes().size(), 1u);
    ASSERT_EQ(paths.DestinationNodes().size(), 1u);
    EXPECT_TRUE(run.points.empty());
    // A failed search prints nothing, not even the headings.
    EXPECT_EQ(run.searchOutput, "");

    // Starts with a leftover entry to show that a failed search empties the vector. The cost -1
    // cannot be mistaken for a real one, since link costs are not negative.
    std::vector<int> path{42};
    EXPECT_EQ(paths.ShortestPath(paths.SourceNodes()[0], path), -1.0);
    EXPECT_TRUE(path.empty());
}

TEST(PathSearch, EndpointOutsideTheBandGivesNothing)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    cv::line(band, {4, 10}, {30, 10}, cv::Scalar(255));
    // The first point rounds to row 11, just below the band; then the last point does.
    SPathRun run = RunPath(paths, band, {4.0, 10.5}, At(30, 10));
    EXPECT_TRUE(paths.SourceNodes().empty());
    EXPECT_TRUE(run.points.empty());
    EXPECT_EQ(run.searchOutput, "");

    // 9.49 rounds to row 9, one above the band's single row 10.
    run = RunPath(paths, band, At(4, 10), {30.0, 9.49});
    EXPECT_TRUE(paths.DestinationNodes().empty());
    EXPECT_TRUE(run.points.empty());
}

// Across a clean step both gradients point along the link, so its cost is
// infinite; such a link is still a link and the path still takes it.
TEST(PathSearch, InfiniteLinkStillJoinsItsEnds)
{
    const cv::Mat frame = StepFrame(40, 30, 20, true);
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    band.at<uchar>(15, 19) = 255;
    band.at<uchar>(15, 20) = 255;
    const SPathRun run = RunPath(paths, band, At(19, 15), At(20, 15));
    // Nodes 0 and 1 are the dark and the bright pixel next to the step.
    ASSERT_EQ(paths.LinkCost(0, 1), std::numeric_limits<double>::infinity());
    EXPECT_EQ(run.points, (std::vector<Point2D>{At(19, 15), At(20, 15)}));
    EXPECT_EQ(run.searchOutput, " --- reverse path ---\n1--->0--->\n --- output path ---\n0--->1--->\n");

    std::vector<int> path;
    testing::internal::CaptureStdout();
    const double cost = paths.ShortestPath(0, path);
    testing::internal::GetCapturedStdout();
    // An infinite cost comes with a valid path here, so callers cannot take infinity to mean
    // unreachable; that is reported as -1.
    EXPECT_EQ(cost, std::numeric_limits<double>::infinity());
    EXPECT_EQ(path, (std::vector<int>{0, 1}));
}

// Checks the search against plain Bellman-Ford relaxation over the stored links.
TEST(PathSearch, FindsTheCheapestPathThroughAWideBand)
{
    const cv::Mat frame = StepFrame(60, 40, 30, true, 15);
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    cv::line(band, {8, 8}, {50, 30}, cv::Scalar(255), 7);
    const SPathRun run = RunPath(paths, band, At(8, 8), At(50, 30));
    ASSERT_FALSE(run.points.empty());
    ExpectFourConnectedInBand(run.points, band);
    EXPECT_EQ(run.points.front(), At(8, 8));
    EXPECT_EQ(run.points.back(), At(50, 30));

    const int n = paths.NodeCount();
    const int source = paths.SourceNodes().at(0);
    const int destination = paths.DestinationNodes().at(0);
    // Infinity stands for a node not reached yet.
    std::vector<double> best(n, std::numeric_limits<double>::infinity());
    best[source] = 0.0;
    // Sweeps over all nodes until one full pass improves nothing. Costs are not negative, so no
    // cycle can keep lowering a value and the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < n; ++i) {
            if (std::isinf(best[i]))
                continue;
            static const cv::Point kSteps[4] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
            for (const cv::Point& s : kSteps) {
                const cv::Point q = paths.NodePosition(i) + s;
                const int j = paths.NodeAt(q.x, q.y);
                // A neighbour off the band has no number and gets NaN. The test c >= 0.0 is then
                // false, and it must come first because best[j] would be indexed with -1.
                const double c = j < 0 ? std::nan("") : paths.LinkCost(i, j);
                if (c >= 0.0 && best[i] + c < best[j]) {
                    best[j] = best[i] + c;
                    changed = true;
                }
            }
        }
    }
    // An infinite link never improves a value in the loop above, so a finite result shows that the
    // destination can be reached over finite links alone.
    ASSERT_TRUE(std::isfinite(best[destination]));

    std::vector<int> path;
    testing::internal::CaptureStdout();
    const double cost = paths.ShortestPath(source, path);
    testing::internal::GetCapturedStdout();
    // Compares costs and not routes, because two different paths may be equally cheap.
    EXPECT_NEAR(cost, best[destination], 1e-9);
    ASSERT_EQ(path.size(), run.points.size());
    // Adds up the stored links along the returned path, in walking order because a link's cost
    // depends on its direction. A step without a link would turn the sum into NaN and fail the
    // check.
    double sum = 0.0;
    for (std::size_t k = 0; k < path.size(); ++k) {
        EXPECT_EQ(At(paths.NodePosition(path[k]).x, paths.NodePosition(path[k]).y), run.points[k]);
        if (k > 0)
            sum += paths.LinkCost(path[k - 1], path[k]);
    }
    EXPECT_NEAR(sum, cost, 1e-9);

    // The graph survives a search: a second one finds the same points.
    std::vector<Point2D> again;
    testing::internal::CaptureStdout();
    paths.FindPath(again);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again, run.points);
}

// A stroke drawn a few pixels beside a step edge: its band reaches the edge,
// and the path leaves the stroke's ends for the edge and follows it.
struct SEdgeCase {
    const char* name;
    bool verticalEdge;
    int offset; // signed distance of the stroke from the edge's dark-side column or row
    int width;  // pen width the band is drawn with
};

void PrintTo(const SEdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EdgeSnapTest : public testing::TestWithParam<SEdgeCase> {};

TEST_P(EdgeSnapTest, PathRunsAlongTheEdge)
{
    const SEdgeCase& c = GetParam();
    const int edge = 60; // first bright column (row); the dark side ends at 59
    const cv::Mat frame = StepFrame(120, 120, edge, c.verticalEdge, 12);
    CBoundaryPath paths(frame);
    // Swaps the coordinates for a horizontal edge, so the rest of the test can speak of positions
    // along and across the edge.
    auto place = [&](int along, int across) {
        return c.verticalEdge ? cv::Point(across, along) : cv::Point(along, across);
    };
    // With offset -3 the stroke lies at 59 - 3 = 56. Half of a pen width of 9 is 4.5, enough for
    // the band to reach the edge.
    const cv::Point from = place(15, edge - 1 + c.offset);
    const cv::Point to = place(105, edge - 1 + c.offset);
    cv::Mat band = EmptyBand(frame);
    cv::line(band, from, to, cv::Scalar(255), c.width);
    const SPathRun run = RunPath(paths, band, At(from.x, from.y), At(to.x, to.y));
    ASSERT_FALSE(run.points.empty());
    ExpectFourConnectedInBand(run.points, band);

    int onEdge = 0;
    int middle = 0;
    for (const Point2D& p : run.points) {
        const double along = c.verticalEdge ? p.y : p.x;
        const double across = c.verticalEdge ? p.x : p.y;
        // The stroke runs from 15 to 105. Ten pixels at either end are left out, because the path
        // has to cross from the stroke to the edge there.
        if (along < 25 || along > 95)
            continue;
        ++middle;
        if (across == edge - 1 || across == edge)
            ++onEdge;
    }
    // With no middle pixels the next check would read 0 >= 0 and pass.
    ASSERT_GT(middle, 0);
    // Integer arithmetic: a straight path has 71 middle pixels, 71 * 9 / 10 is 63, so up to 8 may
    // stray from the edge.
    EXPECT_GE(onEdge, middle * 9 / 10) << onEdge << " of " << middle << " middle pixels on the edge";
}

INSTANTIATE_TEST_SUITE_P(Edges, EdgeSnapTest,
    testing::Values(SEdgeCase{"VerticalFromDarkSide", true, -3, 9},
                    SEdgeCase{"VerticalFromBrightSide", true, 4, 9},
                    SEdgeCase{"HorizontalFromDarkSide", false, -3, 9},
                    SEdgeCase{"HorizontalFromBrightSide", false, 4, 9},
                    SEdgeCase{"DefaultPenFromDarkSide", true, -2, 4},
                    SEdgeCase{"DefaultPenFromBrightSide", false, 3, 4}),
    [](const testing::TestParamInfo<SEdgeCase>& info) { return std::string(info.param.name); });

// A long, thick stroke over a full frame: tens of thousands of band pixels,
// which a node-by-node cost table could not even hold.
TEST(PathSearch, LongWideBandOnASampleFrame)
{
    // The macro must expand to a string literal, since it is joined to the path at compile time.
    // imread returns an empty Mat when it cannot read the file, which the next line turns into a
    // failure.
    const cv::Mat frame = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty());
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    const std::vector<cv::Point> stroke{{40, 60}, {420, 200}, {800, 430}};
    for (std::size_t k = 1; k < stroke.size(); ++k)
        cv::line(band, stroke[k - 1], stroke[k], cv::Scalar(255), 30);
    const SPathRun run = RunPath(paths, band, At(40, 60), At(800, 430));
    // The two segments are about 405 and 444 pixels long, and with a pen of 30 they cover roughly
    // 25000 pixels. A full table for 20000 nodes would need 20000 x 20000 doubles, or 3.2 GB,
    // against the limit of 16 MiB below.
    EXPECT_GT(paths.NodeCount(), 20000);
    EXPECT_LT(paths.GraphBytes(), std::size_t{16} << 20);
    ASSERT_FALSE(run.points.empty());
    ExpectFourConnectedInBand(run.points, band);
    EXPECT_EQ(run.points.front(), At(40, 60));
    EXPECT_EQ(run.points.back(), At(800, 430));
}

} // namespace
