/*
 * Checks how drawn boundary strokes become snapped paths and reach a segmenter. The stage tests
 * put a recording CSegment and a real CBoundaryPath into a CSegmentContext, add strokes, set the
 * changed flag of their kind and call RunBoundaryStage. They then compare the recorded calls, the
 * segmenter's stroke lists and the diagnostic images with what the strokes should give. The last
 * test goes through RunSegmentation instead and looks at the resulting mask. Tests that read or
 * look for sb_before.png and sb_after.png use relative names, so the fixture gives each test a
 * working directory of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/BoundaryStage.h"
#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "paths/BoundaryPath.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Segment.h"

namespace {

// Records what the stage hands over: each ApplySoftBoundary call's points and
// the number of snapped strokes in the soft list at that moment.
class CStageRecorder : public CSegment {
public:
    explicit CStageRecorder(const cv::Mat& frame) { InitImages(frame); }
    // The overrides compute nothing, so the masks play no part in the stage tests and only the
    // calls and the stroke lists count.
    void Segment(bool) override {}
    void SegmentVariant(bool) override {}
    void SetSeeds(const cv::Mat& seedImage) override { DecodeSeeds(seedImage); }
    void SetParameters(const SegmentParams&) override {}
    void ApplySoftBoundary(const std::vector<Point2D>& points) override
    {
        softCalls.push_back(points);
        // The size has to be sampled during the call, because by the end of the stage the list
        // holds the drawn strokes again and no longer shows what was in it.
        softListSizes.push_back(m_softBoundaryStrokes.size());
    }
    void ApplyHardBoundary() override { ++hardCalls; }

    std::vector<std::vector<Point2D>> softCalls;
    std::vector<size_t> softListSizes;
    int hardCalls = 0;
};

// Dark above row `edge`, bright from it on: an edge between rows edge - 1 and edge.
cv::Mat EdgeFrame(int rows, int cols, int edge)
{
    cv::Mat frame(rows, cols, CV_8UC3, cv::Scalar::all(40));
    // With 40 rows and edge 20, rows 0 to 19 stay at 40 and rows 20 to 39 become 200. The edge
    // must lie within 0 to rows, or the rectangle leaves the image and OpenCV throws.
    frame(cv::Rect(0, edge, cols, rows - edge)).setTo(cv::Scalar::all(200));
    return frame;
}

Stroke MakeStroke(std::vector<Point2D> points, int width)
{
    Stroke s;
    s.points = std::move(points);
    s.width = width;
    return s;
}

// Scans row by row, so the result is ordered by row and then by column, not along a path. The
// exact comparison also works on images read back from disk, since PNG is lossless.
std::vector<cv::Point> WhitePixels(const cv::Mat& image)
{
    std::vector<cv::Point> white;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (image.at<cv::Vec3b>(r, c) == cv::Vec3b(255, 255, 255))
                white.push_back({c, r});
    return white;
}

// Process id and test name together keep the folders of tests running in parallel apart. The
// previous directory is stored before the switch so that TearDown can return to it.
class BoundaryStageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldDir = std::filesystem::current_path();
        m_dir = std::filesystem::temp_directory_path() /
                ("lumeron-boundary-stage-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, as a stale image
        // would upset the checks that a file does not exist.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override
    {
        // Leave the folder before deleting it, since some platforms refuse to remove the current
        // directory.
        std::filesystem::current_path(m_oldDir);
        std::filesystem::remove_all(m_dir);
    }
    // A context on `frame` with a recording segmenter and a real path finder.
    CStageRecorder& Prepare(const cv::Mat& frame)
    {
        m_context.SetFrame(frame);
        auto recorder = std::make_unique<CStageRecorder>(frame);
        // Taken before the move, which passes on ownership but leaves the object where it is. The
        // reference stays valid as long as the context keeps this segmenter.
        CStageRecorder& ref = *recorder;
        m_context.segmenter = std::move(recorder);
        m_context.pathFinder = std::make_unique<CBoundaryPath>(frame);
        return ref;
    }

    CSegmentContext m_context;
    std::filesystem::path m_oldDir;
    std::filesystem::path m_dir;
};

} // namespace

TEST_F(BoundaryStageTest, TwoSoftStrokesAreSnappedAndAppliedInTurn)
{
    CStageRecorder& rec = Prepare(EdgeFrame(40, 60, 20));
    // The first point is doubled on purpose: three points go in and two are expected in the list
    // at the end. Both strokes lie within 1.5 rows of the edge between rows 19 and 20.
    m_context.AddStroke(SoftBoundary, MakeStroke({{10, 19}, {10, 19}, {30, 18}}, 6));
    m_context.AddStroke(SoftBoundary, MakeStroke({{35, 21}, {50, 21}}, 6));
    m_context.changed[SoftBoundary] = true;
    testing::internal::CaptureStdout();
    RunBoundaryStage(m_context);
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(rec.softCalls.size(), 2u);
    // The first snapped stroke is still in the list when the second one is applied.
    EXPECT_EQ(rec.softListSizes, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(rec.hardCalls, 0);
    // Each path runs along the edge from the stroke's first end to its last.
    const int ends[2][2] = {{10, 30}, {35, 50}};
    for (int k = 0; k < 2; ++k) {
        const std::vector<Point2D>& path = rec.softCalls[k];
        ASSERT_FALSE(path.empty()) << k;
        EXPECT_EQ(path.front().x, ends[k][0]) << k;
        EXPECT_EQ(path.back().x, ends[k][1]) << k;
        for (const Point2D& p : path) {
            EXPECT_EQ(p.x, std::round(p.x));
            // Away from its ends, which are the stroke's own points, the path keeps to the edge.
            if (p.x > ends[k][0] + 2 && p.x < ends[k][1] - 2) {
                // For whole rows this admits just 19 and 20, the two rows beside the edge. The
                // columns checked are 13 to 27 for the first stroke and 38 to 47 for the second.
                EXPECT_NEAR(p.y, 19.5, 1.0) << k << ": " << p.x;
            }
        }
    }
    // The snapped strokes gave way to the drawn ones, without the repeat.
    ASSERT_EQ(rec.m_softBoundaryStrokes.size(), 2u);
    EXPECT_EQ(rec.m_softBoundaryStrokes[0].points.size(), 2u);
    EXPECT_EQ(rec.m_softBoundaryStrokes[0].width, 6);

    // The diagnostic images show the second stroke: its two points, then its path.
    const cv::Mat before = cv::imread("sb_before.png", cv::IMREAD_COLOR);
    const cv::Mat after = cv::imread("sb_after.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    // Nothing of the first stroke may remain in the image, whose points would otherwise be listed
    // before these.
    EXPECT_EQ(WhitePixels(before), (std::vector<cv::Point>{{35, 21}, {50, 21}}));
    // The counts agree only if the path stays inside the frame and visits no pixel twice.
    EXPECT_EQ(WhitePixels(after).size(), rec.softCalls[1].size());
}

TEST_F(BoundaryStageTest, HardStrokesAloneAreCopiedAndAppliedWithoutSnapping)
{
    CStageRecorder& rec = Prepare(EdgeFrame(40, 60, 20));
    // Two pairs of consecutive repeats shrink to one point each, while the return to (5, 5) at the
    // end is no repeat of its neighbour and stays.
    m_context.AddStroke(HardBoundary, MakeStroke({{5, 5}, {5, 5}, {9, 5}, {9, 5}, {5, 5}}, 3));
    m_context.changed[HardBoundary] = true;
    RunBoundaryStage(m_context);
    EXPECT_EQ(rec.hardCalls, 1);
    EXPECT_TRUE(rec.softCalls.empty());
    EXPECT_FALSE(std::filesystem::exists("sb_before.png"));
    EXPECT_FALSE(std::filesystem::exists("sb_after.png"));
    ASSERT_EQ(rec.m_hardBoundaryStrokes.size(), 1u);
    EXPECT_EQ(rec.m_hardBoundaryStrokes[0].points, (std::vector<Point2D>{{5, 5}, {9, 5}, {5, 5}}));
}

TEST_F(BoundaryStageTest, SinglePointSoftStrokeIsSnappedToItsOwnPixel)
{
    CStageRecorder& rec = Prepare(EdgeFrame(40, 60, 20));
    // Rounding gives (20, 20), whereas cutting off the fraction would give row 19, so the value
    // tells the two apart.
    m_context.AddStroke(SoftBoundary, MakeStroke({{20.3, 19.6}}, 4));
    m_context.changed[SoftBoundary] = true;
    testing::internal::CaptureStdout();
    RunBoundaryStage(m_context);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rec.softCalls.size(), 1u);
    EXPECT_EQ(rec.softCalls[0], (std::vector<Point2D>{{20, 20}}));
}

TEST_F(BoundaryStageTest, StrokePointsOutsideTheFrameAreNotPaintedAndEmptyStrokesAreSkipped)
{
    CStageRecorder& rec = Prepare(EdgeFrame(40, 60, 20));
    m_context.AddStroke(SoftBoundary, MakeStroke({}, 4)); // a session may hold one
    // In a frame of 60 by 40, x = -7, x = 75 and (80, 60) fall outside, which leaves (30, 19) as
    // the one point to paint.
    m_context.AddStroke(SoftBoundary, MakeStroke({{-7, 19}, {30, 19}, {75, 19}, {80, 60}}, 4));
    m_context.changed[SoftBoundary] = true;
    testing::internal::CaptureStdout();
    RunBoundaryStage(m_context);
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(rec.softCalls.size(), 1u);
    // A size of 1 shows that the empty stroke put no entry into the list ahead of this one.
    EXPECT_EQ(rec.softListSizes, (std::vector<size_t>{1}));
    const cv::Mat before = cv::imread("sb_before.png", cv::IMREAD_COLOR);
    ASSERT_EQ(before.size(), cv::Size(60, 40));
    EXPECT_EQ(WhitePixels(before), (std::vector<cv::Point>{{30, 19}}));
    const cv::Mat after = cv::imread("sb_after.png", cv::IMREAD_COLOR);
    ASSERT_EQ(after.size(), cv::Size(60, 40));
    // The path may run past the frame along with its stroke, so only its points inside can be
    // matched with white pixels.
    size_t inside = 0;
    for (const Point2D& p : rec.softCalls[0]) {
        EXPECT_EQ(p.x, std::round(p.x));
        EXPECT_EQ(p.y, std::round(p.y));
        inside += p.x >= 0 && p.x < 60 && p.y >= 0 && p.y < 40;
    }
    EXPECT_EQ(WhitePixels(after).size(), inside);
}

TEST(DropRepeatedPoints, DropsConsecutiveRepeatsAndKeepsTheWidth)
{
    struct Case {
        const char* name;
        std::vector<Point2D> in;
        std::vector<Point2D> out;
    };
    // SameXOtherY would fail if only x were compared, and Empty covers a stroke without a first
    // point to start from.
    const Case cases[] = {
        {"NoRepeats", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
        {"StillMouse", {{1, 2}, {1, 2}, {1, 2}, {3, 4}, {3, 4}}, {{1, 2}, {3, 4}}},
        {"ReturnIsKept", {{1, 2}, {3, 4}, {1, 2}}, {{1, 2}, {3, 4}, {1, 2}}},
        {"SameXOtherY", {{1, 2}, {1, 3}}, {{1, 2}, {1, 3}}},
        {"Empty", {}, {}},
    };
    for (const Case& c : cases) {
        const Stroke cleaned = DropRepeatedPoints(MakeStroke(c.in, 7));
        EXPECT_EQ(cleaned.points, c.out) << c.name;
        EXPECT_EQ(cleaned.width, 7) << c.name;
    }
}

TEST(DrawStrokeMask, DrawsTheStrokeInWhiteAndADotForASinglePoint)
{
    CSegmentContext context;
    context.AddStroke(SoftBoundary, MakeStroke({{10, 10}}, 5));
    context.AddStroke(SoftBoundary, MakeStroke({{3, 20}, {16, 20}}, 1));
    struct Case {
        int index;
        cv::Rect box; // every white pixel lies in it, and it holds a white pixel in each row
    };
    // A round dot of the stroke's width; a one-pixel line; nothing for a missing stroke.
    const Case cases[] = {{0, cv::Rect(7, 7, 7, 7)}, {1, cv::Rect(3, 20, 14, 1)}, {2, cv::Rect()}};
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(30, 30, CV_8UC3);
        DrawStrokeMask(context, c.index, mask);
        cv::Mat grey;
        cv::cvtColor(mask, grey, cv::COLOR_BGR2GRAY);
        // Equal counts over the whole mask and over the box mean that nothing white lies outside
        // it. An empty box stands for an untouched mask, and the row loop below then does not run.
        EXPECT_EQ(cv::countNonZero(grey), c.box.empty() ? 0 : cv::countNonZero(grey(c.box))) << c.index;
        for (int r = c.box.y; r < c.box.y + c.box.height; ++r)
            EXPECT_GT(cv::countNonZero(grey(cv::Rect(c.box.x, r, c.box.width, 1))), 0) << c.index << " row " << r;
    }
    cv::Mat dot = cv::Mat::zeros(30, 30, CV_8UC3);
    DrawStrokeMask(context, 0, dot);
    EXPECT_EQ(dot.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 255, 255));
    // Row 12 is two below the centre, which a dot of width 5 still reaches; a single painted pixel
    // would not.
    EXPECT_EQ(dot.at<cv::Vec3b>(12, 10), cv::Vec3b(255, 255, 255));
}

TEST_F(BoundaryStageTest, SnapStrokeToPathReplacesTheListWithThePathInsideTheBand)
{
    Prepare(EdgeFrame(40, 60, 20));
    // A one-pixel band in one channel of a colour mask, along the edge.
    cv::Mat mask = cv::Mat::zeros(40, 60, CV_8UC3);
    // Covers columns 12 to 20 of row 19, so the only way between the two ends within the band is
    // the straight line of nine points.
    mask(cv::Rect(12, 19, 9, 1)).setTo(cv::Scalar(0, 255, 0));
    // The entry put in beforehand must be gone afterwards, which tells replacing the list from
    // appending to it.
    std::vector<Point2D> out{{99, 99}};
    testing::internal::CaptureStdout();
    SnapStrokeToPath(m_context, mask, {12, 19}, {20, 19}, out);
    testing::internal::GetCapturedStdout();
    std::vector<Point2D> expected;
    for (int x = 12; x <= 20; ++x)
        expected.push_back({static_cast<double>(x), 19});
    EXPECT_EQ(out, expected);
}

// End to end through the pipeline with the real segmenter: a result whose top
// edge sits eight rows too low is pulled back onto the true edge by a soft
// stroke drawn three rows off it.
TEST_F(BoundaryStageTest, SoftStrokeBringsTheMaskOutlineOntoTheImageEdge)
{
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(40));
    const cv::Rect object(50, 40, 70, 50); // true top edge: between rows 39 and 40
    frame(object).setTo(cv::Scalar::all(200));
    m_context.SetFrame(frame);
    m_context.AddStroke(Foreground, MakeStroke({{70, 65}, {100, 65}}, 6));
    m_context.AddStroke(Background, MakeStroke({{10, 10}, {150, 10}, {150, 110}, {10, 110}}, 6));
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);

    CSegment& segmenter = *m_context.segmenter;
    ASSERT_EQ(segmenter.m_mask.at<uchar>(41, 85), 255);
    // Writes through a view straight into the segmenter's mask: rows 40 to 47 are cleared, and the
    // object's top moves down to row 48.
    segmenter.m_mask(cv::Rect(object.x, object.y, object.width, 8)).setTo(0);

    m_context.AddStroke(SoftBoundary, MakeStroke({{65, 37}, {85, 36}, {105, 37}}, 8));
    const RunResult second = RunSegmentation(m_context);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(second.status, RunStatus::Done);

    for (int x = 70; x <= 100; ++x) {
        int top = 0;
        // The bound ends the search in a column without any mask; top is then 120 and the check
        // below fails.
        while (top < 120 && m_context.maskImage.at<uchar>(top, x) == 0)
            ++top;
        // Accepts rows 38 to 42, so the lowered top at row 48 would fail. Columns 70 to 100 keep
        // five pixels away from the stroke's ends at 65 and 105.
        EXPECT_LE(std::abs(top - 40), 2) << "column " << x;
    }
    const cv::Mat after = cv::imread("sb_after.png", cv::IMREAD_COLOR);
    ASSERT_EQ(after.size(), frame.size());
    const std::vector<cv::Point> path = WhitePixels(after);
    ASSERT_FALSE(path.empty());
    for (const cv::Point& p : path)
        if (p.x > 68 && p.x < 102) {
            EXPECT_LE(std::abs(p.y - 39.5), 1.0) << p;
        }
    // In row order the front is the leftmost pixel of the highest row and the back the rightmost
    // pixel of the lowest, so these need not be the path's own ends.
    EXPECT_LE(path.front().x, 66);
    EXPECT_GE(path.back().x, 104);
}
