/*
 * Checks how CBoundaryPath turns a frame and a band mask into a graph of pixels, from the frames
 * it refuses to the link costs, node numbers and endpoint rounding. The constructor computes the
 * cost and derivative images; SetGraph then builds nodes and links for one band, and FindPath
 * searches them. RunPath makes those two calls in that order and captures their output, after
 * which the tests read the graph through accessors such as NodeAt and LinkCost. Frames are
 * synthetic steps and ramps, so expected values can be worked out by hand. A link that does not
 * exist reads as NaN.
 */
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "PathFixtures.h"
#include "paths/BoundaryPath.h"

namespace {

// Marks a link that must be absent. NaN compares unequal to itself, so this value has to be tested
// with std::isnan and not with ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// --- Construction -----------------------------------------------------------

struct SBadFrame {
    const char* name;
    cv::Mat frame;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SBadFrame. Without it a failing case is reported as the raw bytes of the struct.
void PrintTo(const SBadFrame& c, std::ostream* os)
{
    *os << c.name;
}

class BadFrameTest : public testing::TestWithParam<SBadFrame> {};

// The message comes from the constructor, so capturing starts before it. GoogleTest allows one
// stdout capture at a time, hence this one is collected before RunPath begins its own.
TEST_P(BadFrameTest, ReportsAndNeverFindsAPath)
{
    const cv::Mat& frame = GetParam().frame;
    testing::internal::CaptureStdout();
    CBoundaryPath paths(frame);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot handle. Return. \n");
    EXPECT_FALSE(paths.IsUsable());

    // Fully set and as large as the frame, so an accepted 8 x 8 frame would give 64 nodes; a count
    // of 0 therefore comes from the refusal. For the empty frame the band is empty too.
    cv::Mat band(frame.size(), CV_8UC1, cv::Scalar(255));
    const SPathRun run = RunPath(paths, band, At(1, 1), At(1, 1));
    EXPECT_EQ(paths.NodeCount(), 0);
    EXPECT_TRUE(run.points.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrameTest,
    testing::Values(SBadFrame{"TwoChannels", cv::Mat(8, 8, CV_8UC2, cv::Scalar(50, 90))},
                    SBadFrame{"FourChannels", cv::Mat(8, 8, CV_8UC4, cv::Scalar(50, 90, 20, 255))},
                    SBadFrame{"FloatColour", cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.2, 0.5, 0.7))},
                    SBadFrame{"Empty", cv::Mat()}),
    [](const testing::TestParamInfo<SBadFrame>& info) { return std::string(info.param.name); });

// The noise of up to 20 gives values of 50 to 90 and 160 to 200, which puts texture everywhere
// without clipping. NORM_INF is the largest difference at a single pixel, so 0.0 demands identical
// images.
TEST(BoundaryPathConstruction, GreyAndColourCopiesOfOneFrameGiveTheSameCosts)
{
    const cv::Mat colour = StepFrame(32, 24, 13, true, 20);
    cv::Mat grey;
    // Any channel would do, since StepFrame writes the same value to all three.
    cv::extractChannel(colour, grey, 0);
    CBoundaryPath fromColour(colour);
    CBoundaryPath fromGrey(grey);
    ASSERT_TRUE(fromColour.IsUsable());
    ASSERT_TRUE(fromGrey.IsUsable());
    EXPECT_EQ(cv::norm(fromColour.ZeroCrossingCost(), fromGrey.ZeroCrossingCost(), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(fromColour.GradientCost(), fromGrey.GradientCost(), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(fromColour.VerticalDerivative(), fromGrey.VerticalDerivative(), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(fromColour.HorizontalDerivative(), fromGrey.HorizontalDerivative(), cv::NORM_INF), 0.0);
}

// A clean vertical step between columns 19 (dark) and 20 (bright).
class StepCostTest : public testing::Test {
protected:
    static constexpr int kWidth = 40;
    static constexpr int kHeight = 30;
    StepCostTest()
        : m_paths(StepFrame(kWidth, kHeight, 20, true))
    {
    }
    // GoogleTest builds a new fixture object for each test, so the costs are computed afresh and
    // no test sees another's state.
    CBoundaryPath m_paths;
};

TEST_F(StepCostTest, ZeroCrossingsLieOnTheStepAndFlatGroundKeepsOne)
{
    const cv::Mat& fZ = m_paths.ZeroCrossingCost();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Rows 0 and 29 are not skipped, so the border must cost 1 even where the step crosses
            // it.
            if ((x == 19 || x == 20) && y >= 1 && y <= kHeight - 2)
                continue;
            // ASSERT leaves the test at the first wrong pixel; EXPECT could report up to 1200 of
            // them.
            ASSERT_EQ(fZ.at<float>(y, x), 1.0f) << "at (" << x << ", " << y << ")";
        }
    }
    // Each of the two maps marks at least one side of every interior row's sign change.
    for (int y = 1; y <= kHeight - 2; ++y)
        EXPECT_LE(fZ.at<float>(y, 19) + fZ.at<float>(y, 20), 1.0f + 1e-6f) << "row " << y;
}

TEST_F(StepCostTest, GradientCostIsLowOnTheEdgeAndOneOnFlatGround)
{
    const cv::Mat& fG = m_paths.GradientCost();
    const cv::Mat& h = m_paths.HorizontalDerivative();
    const cv::Mat& v = m_paths.VerticalDerivative();
    const int y = kHeight / 2;
    // The steepest pixel may be on either side of the step, so the test takes the smaller cost of
    // the two columns.
    EXPECT_FLOAT_EQ(std::min(fG.at<float>(y, 19), fG.at<float>(y, 20)), 0.0f);
    EXPECT_FLOAT_EQ(fG.at<float>(y, 5), 1.0f);
    EXPECT_FLOAT_EQ(fG.at<float>(y, 34), 1.0f);
    // Left minus right across a dark-to-bright step is negative; nothing changes down the rows.
    EXPECT_LT(h.at<float>(y, 19), 0.0f);
    EXPECT_LT(h.at<float>(y, 20), 0.0f);
    EXPECT_EQ(v.at<float>(y, 19), 0.0f);
    EXPECT_EQ(h.at<float>(y, 5), 0.0f);
}

// --- Link costs --------------------------------------------------------------

struct SLinkCase {
    const char* name;
    bool verticalEdge;
    // The link runs from p to q. Direction matters, because the zero-crossing and gradient parts
    // are read at q.
    cv::Point p;
    cv::Point q;
    double directionTerm; // the 0.4 * fD part; NaN where the link must be absent
};

void PrintTo(const SLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkCostTest : public testing::TestWithParam<SLinkCase> {};

// Splits the cost into its direction term, given by the table, and the two image terms, read back
// from the object under test. Only the direction term is thus checked against an independent
// value.
TEST_P(LinkCostTest, DirectionTermFollowsTheGradients)
{
    const SLinkCase& c = GetParam();
    // Step between index 19 and 20, across x for a vertical edge, across y for a horizontal one.
    CBoundaryPath paths(StepFrame(40, 40, 20, c.verticalEdge));
    const double cost = paths.CalcLinkCost(c.p, c.q);
    if (std::isnan(c.directionTerm)) {
        EXPECT_TRUE(std::isnan(cost));
        return;
    }
    // Infinity needs an exact comparison: EXPECT_NEAR would subtract two infinities, get NaN and
    // fail.
    if (std::isinf(c.directionTerm)) {
        EXPECT_EQ(cost, kInf);
        return;
    }
    // Both images are sampled at q, the pixel the link enters, with row before column as
    // cv::Mat::at expects.
    const double rest = 0.3 * paths.ZeroCrossingCost().at<float>(c.q.y, c.q.x)
        + 0.3 * paths.GradientCost().at<float>(c.q.y, c.q.x);
    EXPECT_NEAR(cost, c.directionTerm + rest, 1e-9);
}

// Along an edge the link is perpendicular to both gradients: acos(0) + acos(0) = pi.
const double kAlongEdge = 0.4 * 2.0 / (3.0 * CV_PI * CV_PI);

// kAlongEdge is about 0.027. The angle sum stands in the divisor, so a sum of pi gives this finite
// value and a sum of zero gives infinity. Where either end lies on flat ground there is no
// gradient to take an angle from, and NaN is expected.
INSTANTIATE_TEST_SUITE_P(Steps, LinkCostTest,
    testing::Values(
        SLinkCase{"UpAlongVerticalEdge", true, {19, 15}, {19, 14}, kAlongEdge},
        SLinkCase{"DownAlongVerticalEdge", true, {20, 15}, {20, 16}, kAlongEdge},
        // Both gradients point the same way along the step: zero angle sum.
        SLinkCase{"AcrossVerticalEdge", true, {19, 15}, {20, 15}, kInf},
        SLinkCase{"BackAcrossVerticalEdge", true, {20, 15}, {19, 15}, kInf},
        SLinkCase{"RightAlongHorizontalEdge", false, {15, 19}, {16, 19}, kAlongEdge},
        // Vertical and horizontal differences enter with opposite signs: acos(1) + acos(-1).
        SLinkCase{"AcrossHorizontalEdge", false, {15, 19}, {15, 20}, kAlongEdge},
        SLinkCase{"IntoFlatGround", true, {17, 15}, {16, 15}, kNaN},
        SLinkCase{"OutOfFlatGround", true, {16, 15}, {17, 15}, kNaN},
        SLinkCase{"WithinFlatGround", true, {5, 15}, {5, 16}, kNaN}),
    [](const testing::TestParamInfo<SLinkCase>& info) { return std::string(info.param.name); });

// --- Graph building ----------------------------------------------------------

TEST(BoundaryPathGraph, NumbersBandPixelsInRowOrderAndReplacesTheGraph)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    // Pixels are set out of row order and with different non-zero values, so numbering must come
    // from position and any non-zero value must count. Here at() takes row, column while NodeAt
    // takes x, y: at(3, 12) is NodeAt(12, 3).
    band.at<uchar>(4, 9) = 1;
    band.at<uchar>(3, 12) = 255;
    band.at<uchar>(4, 2) = 7;
    RunPath(paths, band, At(0, 0), At(0, 0));
    ASSERT_EQ(paths.NodeCount(), 3);
    EXPECT_EQ(paths.NodeAt(12, 3), 0);
    EXPECT_EQ(paths.NodeAt(2, 4), 1);
    EXPECT_EQ(paths.NodeAt(9, 4), 2);
    EXPECT_EQ(paths.NodePosition(1), cv::Point(2, 4));
    EXPECT_EQ(paths.NodeAt(10, 4), -1);
    // Columns -1 and 40 lie just outside the 40-pixel row. Without a range check, a flat
    // row-by-row offset would land in the row above or below.
    EXPECT_EQ(paths.NodeAt(-1, 4), -1);
    EXPECT_EQ(paths.NodeAt(40, 4), -1);

    cv::Mat other = EmptyBand(frame);
    other.at<uchar>(20, 20) = 255;
    // A second SetGraph on the same object must drop the three old nodes and start numbering at 0
    // again.
    RunPath(paths, other, At(20, 20), At(20, 20));
    EXPECT_EQ(paths.NodeCount(), 1);
    EXPECT_EQ(paths.NodeAt(12, 3), -1);
    EXPECT_EQ(paths.NodeAt(20, 20), 0);
    EXPECT_EQ(paths.SourceNodes(), std::vector<int>{0});
}

TEST(BoundaryPathGraph, LinksExactlyTheFourNeighboursWithTheirCosts)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    // A blob with a hole, a pixel touching it only at a corner and a lone pixel.
    cv::rectangle(band, cv::Rect(5, 5, 6, 5), cv::Scalar(255), cv::FILLED);
    band.at<uchar>(7, 7) = 0;
    band.at<uchar>(10, 11) = 255;
    band.at<uchar>(20, 30) = 255;
    RunPath(paths, band, At(5, 5), At(10, 9));
    const int n = paths.NodeCount();
    // The 6 x 5 block has 30 pixels; less the hole and plus the two extra pixels that makes 31
    // nodes.
    ASSERT_EQ(n, 6 * 5 - 1 + 2);
    int links = 0;
    for (int i = 0; i < n; ++i) {
        // Tries all 31 x 31 ordered pairs, including each node with itself, so a stray link
        // anywhere shows up as a value that is not NaN.
        for (int j = 0; j < n; ++j) {
            const cv::Point d = paths.NodePosition(j) - paths.NodePosition(i);
            const double stored = paths.LinkCost(i, j);
            if (std::abs(d.x) + std::abs(d.y) == 1) {
                ++links;
                // Exact equality is meant, as the graph must hold the very value CalcLinkCost
                // returns. It also rules out NaN, which the ramp's gradient keeps away from these
                // pixels.
                EXPECT_EQ(stored, paths.CalcLinkCost(paths.NodePosition(i), paths.NodePosition(j)))
                    << i << " -> " << j;
            } else {
                EXPECT_TRUE(std::isnan(stored)) << i << " -> " << j;
            }
        }
    }
    // 4-adjacent ordered pairs in a 6 x 5 block less those of the missing interior pixel.
    EXPECT_EQ(links, 2 * (5 * 5 + 6 * 4) - 2 * 4);
}

TEST(BoundaryPathGraph, LinksTouchingZeroGradientAreAbsent)
{
    const cv::Mat frame = StepFrame(40, 30, 20, true);
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    // Twenty pixels in row 15 that cross the step, so the band holds flat ground on both sides of
    // a few pixels with a gradient.
    cv::line(band, {10, 15}, {29, 15}, cv::Scalar(255));
    RunPath(paths, band, At(10, 15), At(29, 15));
    const cv::Mat& h = paths.HorizontalDerivative();
    const cv::Mat& v = paths.VerticalDerivative();
    auto hasGradient = [&](int x) { return h.at<float>(15, x) != 0.0f || v.at<float>(15, x) != 0.0f; };
    int present = 0;
    int absent = 0;
    for (int x = 10; x < 29; ++x) {
        const int a = paths.NodeAt(x, 15);
        const int b = paths.NodeAt(x + 1, 15);
        // One end without a gradient is enough to remove the link, in both directions.
        const bool expected = hasGradient(x) && hasGradient(x + 1);
        EXPECT_EQ(!std::isnan(paths.LinkCost(a, b)), expected) << "x " << x;
        EXPECT_EQ(!std::isnan(paths.LinkCost(b, a)), expected) << "x " << x;
        (expected ? present : absent) += 1;
    }
    // Both kinds must occur, otherwise the loop would have proved only half of the rule.
    EXPECT_GT(present, 0);
    EXPECT_GT(absent, 0);
}

TEST(BoundaryPathGraph, MismatchedBandGivesAnEmptyGraph)
{
    CBoundaryPath paths(RampFrame(40, 30));
    // One column too narrow, then the right size with three channels, then empty. Both endpoints
    // lie inside all the non-empty bands, so the missing source nodes are due to the rejected
    // band.
    const cv::Mat bands[] = {cv::Mat(30, 39, CV_8UC1, cv::Scalar(255)),
                             cv::Mat(30, 40, CV_8UC3, cv::Scalar(255, 255, 255)), cv::Mat()};
    for (const cv::Mat& band : bands) {
        const SPathRun run = RunPath(paths, band, At(3, 3), At(5, 3));
        EXPECT_EQ(paths.NodeCount(), 0);
        EXPECT_TRUE(paths.SourceNodes().empty());
        EXPECT_TRUE(run.points.empty());
    }
}

// Row 8 from column 5 to 12 gives nodes 0 to 7, so x = 6 is node 1 and x = 12 is node 7. The
// second run starts at row 9, below the band: its list is empty but the heading is still printed.
TEST(BoundaryPathGraph, PrintsBothEndpointLists)
{
    const cv::Mat frame = RampFrame();
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    cv::line(band, {5, 8}, {12, 8}, cv::Scalar(255));
    EXPECT_EQ(RunPath(paths, band, At(6, 8), At(12, 8)).graphOutput,
              "source list: \n1\ndestination list:\n7\n");
    EXPECT_EQ(RunPath(paths, band, At(6, 9), At(12, 8)).graphOutput, "source list: \ndestination list:\n7\n");
}

// --- Endpoint placement ------------------------------------------------------

struct SEndpointCase {
    const char* name;
    bool wholeFrameBand; // otherwise the band is columns 5..14, rows 5..9
    Point2D point;
    int expectX; // -1: the point adds nothing
    // Not read when expectX is -1.
    int expectY;
};

void PrintTo(const SEndpointCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndpointTest : public testing::TestWithParam<SEndpointCase> {};

TEST_P(EndpointTest, RoundsHalfAwayAndStaysInsideBandAndImage)
{
    const SEndpointCase& c = GetParam();
    const cv::Mat frame = RampFrame(40, 30);
    CBoundaryPath paths(frame);
    cv::Mat band = EmptyBand(frame);
    if (c.wholeFrameBand)
        band.setTo(255);
    else
        band(cv::Rect(5, 5, 10, 5)).setTo(255);
    // The same point serves as source and destination, so one case checks both lists.
    RunPath(paths, band, c.point, c.point);
    if (c.expectX < 0) {
        EXPECT_TRUE(paths.SourceNodes().empty());
        EXPECT_TRUE(paths.DestinationNodes().empty());
        return;
    }
    const std::vector<int> expected{paths.NodeAt(c.expectX, c.expectY)};
    // Guards the table itself: an expected pixel outside the band would give -1 here, and the
    // comparisons below would mean nothing.
    ASSERT_NE(expected[0], -1);
    EXPECT_EQ(paths.SourceNodes(), expected);
    EXPECT_EQ(paths.DestinationNodes(), expected);
}

// Halves round away from zero: 4.5 becomes 5 and enters the band, 14.5 becomes 15 and leaves it,
// and -0.5 becomes -1, where floor(x + 0.5) would give 0. Cases at the image border use the
// whole-frame band, so a rejection there is due to the image limits. The value 1e300 and NaN have
// no defined conversion to int, so the range has to be checked before any cast.
INSTANTIATE_TEST_SUITE_P(Points, EndpointTest,
    testing::Values(
        SEndpointCase{"BandCorner", false, {5.0, 5.0}, 5, 5},
        SEndpointCase{"HalfRoundsUpIntoBand", false, {4.5, 5.0}, 5, 5},
        SEndpointCase{"JustLeftOfBand", false, {4.49, 5.0}, -1, 0},
        SEndpointCase{"LastBandPixel", false, {14.49, 9.49}, 14, 9},
        SEndpointCase{"HalfRoundsPastBand", false, {14.5, 9.0}, -1, 0},
        SEndpointCase{"InImageNotInBand", false, {20.0, 20.0}, -1, 0},
        SEndpointCase{"NegativeHalfRoundsAway", true, {-0.5, 3.0}, -1, 0},
        SEndpointCase{"SmallNegativeRoundsToZero", true, {-0.49, -0.2}, 0, 0},
        SEndpointCase{"LastColumn", true, {39.49, 29.0}, 39, 29},
        SEndpointCase{"PastLastColumn", true, {39.5, 29.0}, -1, 0},
        SEndpointCase{"PastLastRow", true, {10.0, 29.5}, -1, 0},
        SEndpointCase{"FarOff", true, {1e300, -1e300}, -1, 0},
        SEndpointCase{"NotANumber", true, {std::nan(""), 3.0}, -1, 0}),
    [](const testing::TestParamInfo<SEndpointCase>& info) { return std::string(info.param.name); });

} // namespace
