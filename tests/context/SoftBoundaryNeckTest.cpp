#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "context/SegmentContext.h"
#include "context/SessionFile.h"
#include "support/ScratchWorkingDirectory.h"

namespace {

// On the sample swan: foreground and background strokes, a hard-boundary
// stroke down the right of the neck, then (the last run) a soft-boundary
// stroke along the left of the neck whose lower end lies inside the neck,
// nearer its right side. That stroke once folded the right side and the head
// onto itself and cut the neck into horizontal stripes.
class SoftBoundaryNeckTest : public ::testing::Test {
protected:
    CScratchWorkingDirectory m_scratch{"lumeron-soft-neck-"};
};

TEST_F(SoftBoundaryNeckTest, SoftStrokeAlongTheNeckKeepsTheSwanInOnePiece)
{
    Session session;
    std::string error;
    ASSERT_TRUE(LoadSession(LUMERON_TEST_DATA_DIR "/sessions/soft-boundary-neck.json", session, error)) << error;
    const cv::Mat frame = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty());
    ASSERT_GE(session.runs.size(), 2u);
    Session soft;
    soft.runs.push_back(session.runs.back());
    ASSERT_EQ(soft.runs[0].strokes.size(), 1u);
    ASSERT_EQ(soft.runs[0].strokes[0].kind, SoftBoundary);
    const Stroke stroke = soft.runs[0].strokes[0].stroke;
    session.runs.pop_back();

    CSegmentContext context;
    ApplySessionParams(session, context.params);
    context.SetFrame(frame);
    ASSERT_EQ(ReplaySession(session, context).status, RunStatus::Done);
    const cv::Mat before = context.maskImage.clone();
    ASSERT_EQ(ReplaySession(soft, context).status, RunStatus::Done);
    const cv::Mat after = context.maskImage;
    ASSERT_EQ(before.size(), after.size());

    const double swan = cv::countNonZero(before);
    const double lost = cv::countNonZero(before & ~after);
    ASSERT_GT(swan, 0);
    EXPECT_LE(lost / swan, 0.01) << lost << " of " << swan << " swan pixels lost";

    // Every row the stroke spans still crosses the neck: near the stroke each
    // row keeps most of the foreground it had (the stripes left 3-15% in some).
    double top = stroke.points[0].y, bottom = top, left = stroke.points[0].x, right = left;
    for (const Point2D& p : stroke.points) {
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        left = std::min(left, p.x), right = std::max(right, p.x);
    }
    const cv::Range columns(std::max(0, static_cast<int>(left) - 40), std::min(after.cols, static_cast<int>(right) + 41));
    for (int y = static_cast<int>(top); y <= static_cast<int>(bottom); ++y) {
        const int had = cv::countNonZero(before.row(y).colRange(columns));
        const int has = cv::countNonZero(after.row(y).colRange(columns));
        EXPECT_GE(has, had / 2) << "row " << y;
    }
}

} // namespace
