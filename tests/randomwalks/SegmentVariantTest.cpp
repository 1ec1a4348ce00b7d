#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "RandomWalksTestSupport.h"

namespace {

// Grey 40 on the left, grey 200 from column `edge` on; the object is the bright part.
cv::Mat StepFrame(int rows, int cols, int edge)
{
    cv::Mat frame(rows, cols, CV_8UC3, cv::Scalar::all(40));
    frame(cv::Rect(edge, 0, cols - edge, rows)).setTo(cv::Scalar::all(200));
    return frame;
}

} // namespace

TEST(BoundaryStrokeBand, ClearsTheWindowAroundEveryBoundarySeedClippedAtTheFrame)
{
    struct Case {
        const char* name;
        std::vector<std::pair<cv::Point, uchar>> seeds; // (column, row), code
        cv::Rect cleared;
    };
    const Case cases[] = {
        {"HardSeedNearTheCorner", {{{5, 5}, 196}}, cv::Rect(0, 0, 25, 25)},
        {"SoftSeedInside", {{{50, 30}, 255}}, cv::Rect(30, 10, 40, 40)},
        {"SoftSeedAtTheBottomRight", {{{79, 59}, 255}}, cv::Rect(59, 39, 21, 21)},
        {"OtherSeedsOnly", {{{40, 30}, 64}, {{10, 10}, 128}}, cv::Rect()},
    };
    for (const Case& c : cases) {
        cv::Mat seeds = cv::Mat::zeros(60, 80, CV_8UC1);
        for (const auto& [p, code] : c.seeds)
            seeds.at<uchar>(p) = code;
        const cv::Mat band = CRandomWalks::BoundaryStrokeBand(seeds);
        ASSERT_EQ(band.type(), CV_32FC1);
        cv::Mat expected(60, 80, CV_32FC1, cv::Scalar(1.0f));
        expected(c.cleared).setTo(0.0f);
        EXPECT_EQ(cv::countNonZero(band != expected), 0) << c.name;
    }
}

class VariantCleanUp : public TempDirTest {
protected:
    VariantCleanUp()
        : rw(FlatFrame(40, 40), TestParams())
    {
        rw.m_seedMap.at<uchar>(2, 2) = 64;
    }
    CRandomWalks rw;
};

// A foreground frame with one hole; the hole's fate depends on its area, the
// previous labelling away from the boundary strokes and the new one near them.
TEST_F(VariantCleanUp, HolesAreJudgedByAreaAndByTheLabellingOfTheirSide)
{
    struct Case {
        const char* name;
        int side;        // hole of side x side pixels at (10, 10)
        float previous;  // m_refinedMap in the hole
        float current;   // the new labelling in the hole
        float band;      // band value in the hole (0 near a boundary stroke)
        bool seeded;     // background seed in the hole
        bool filled;     // expected: the hole becomes foreground
    };
    const Case cases[] = {
        // Area 9 (a 4 x 4 outline polygon): filled whatever it holds.
        {"AreaNineLeaningBackground", 4, 0.0f, 0.0f, 1.0f, false, true},
        {"AreaNineWithBackgroundSeed", 4, 0.0f, 0.0f, 1.0f, true, true},
        // Area 16: the mean decides, read from the side the band names.
        {"AreaSixteenPreviousBackground", 5, 0.0f, 1.0f, 1.0f, false, false},
        {"AreaSixteenPreviousForeground", 5, 1.0f, 0.0f, 1.0f, false, true},
        {"AreaSixteenNearStrokeNewForeground", 5, 0.0f, 1.0f, 0.0f, false, true},
        {"AreaSixteenNearStrokeNewBackground", 5, 1.0f, 0.0f, 0.0f, false, false},
        {"AreaSixteenWithBackgroundSeed", 5, 1.0f, 1.0f, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        const cv::Rect hole(10, 10, c.side, c.side);
        rw.m_mask.setTo(255);
        rw.m_mask(hole).setTo(0);
        rw.m_refinedMap.setTo(1.0f);
        rw.m_refinedMap(hole).setTo(c.previous);
        cv::Mat current(40, 40, CV_32FC1, cv::Scalar(1.0f));
        current(hole).setTo(c.current);
        cv::Mat band(40, 40, CV_32FC1, cv::Scalar(1.0f));
        band(hole).setTo(c.band);
        rw.m_seedMap.at<uchar>(11, 11) = c.seeded ? 128 : 0;

        rw.CleanUpVariantMask(current, band);
        EXPECT_EQ(cv::countNonZero(rw.m_mask(hole)), c.filled ? c.side * c.side : 0) << c.name;
        EXPECT_EQ(cv::countNonZero(rw.m_mask), 40 * 40 - (c.filled ? 0 : c.side * c.side)) << c.name;
    }
}

TEST_F(VariantCleanUp, UnseededAndTinyIslandsStillDisappear)
{
    rw.m_mask.setTo(0);
    rw.m_mask(cv::Rect(0, 0, 20, 20)).setTo(255);  // holds the foreground seed
    rw.m_mask(cv::Rect(25, 25, 10, 10)).setTo(255); // no seed
    rw.m_seedMap.at<uchar>(30, 5) = 64;
    rw.m_mask(cv::Rect(4, 29, 3, 3)).setTo(255); // seeded, but of area 4
    const cv::Mat band(40, 40, CV_32FC1, cv::Scalar(1.0f));
    rw.CleanUpVariantMask(rw.m_refinedMap, band);
    EXPECT_EQ(cv::countNonZero(rw.m_mask), 400);
    EXPECT_EQ(cv::countNonZero(rw.m_mask(cv::Rect(0, 0, 20, 20))), 400);
}

class SegmentVariantRun : public TempDirTest {};

TEST_F(SegmentVariantRun, RerefinesFromTheLastResultAndKeepsItsMaps)
{
    CRandomWalks rw(StepFrame(30, 48, 24), TestParams(2, 1, 0));
    rw.m_seedMap(cv::Rect(34, 5, 6, 20)).setTo(64);
    rw.m_seedMap(cv::Rect(6, 5, 6, 20)).setTo(128);
    CaptureOutput([&] { rw.Segment(false); });
    ASSERT_TRUE(rw.RefusalMessage().empty());
    const cv::Mat alpha = rw.m_alphaMap.clone();
    const cv::Mat refined = rw.m_refinedMap.clone();
    const cv::Mat firstMask = rw.m_mask.clone();
    std::filesystem::remove("refined_foreground.bmp");

    CaptureOutput([&] { rw.SegmentVariant(true); });
    EXPECT_TRUE(rw.RefusalMessage().empty());
    EXPECT_EQ(cv::countNonZero(rw.m_alphaMap != alpha), 0);
    EXPECT_EQ(cv::countNonZero(rw.m_refinedMap != refined), 0);
    // Without boundary seeds the previous labelling holds everywhere.
    EXPECT_EQ(cv::countNonZero(rw.m_mask != firstMask), 0);
    EXPECT_EQ(rw.m_mask.at<uchar>(15, 40), 255);
    EXPECT_EQ(rw.m_mask.at<uchar>(15, 8), 0);
    EXPECT_TRUE(std::filesystem::exists("refined_foreground.bmp"));
}

TEST_F(SegmentVariantRun, WithoutBothSeedClassesItRefusesAndChangesNothing)
{
    CRandomWalks rw(StepFrame(20, 30, 15), TestParams(2, 1, 0));
    rw.m_seedMap(cv::Rect(20, 5, 4, 4)).setTo(64);
    rw.m_mask(cv::Rect(15, 0, 15, 20)).setTo(255);
    const cv::Mat mask = rw.m_mask.clone();
    CaptureOutput([&] { rw.SegmentVariant(true); });
    EXPECT_FALSE(rw.RefusalMessage().empty());
    EXPECT_EQ(cv::countNonZero(rw.m_mask != mask), 0);
}

TEST_F(SegmentVariantRun, OnlyTheWindowsAroundBoundarySeedsAreRelabelled)
{
    // Dark left of column 80, bright from it on. The previous labelling is made
    // to claim the dark strip of columns 70..79 as foreground (with an undecided
    // alpha, so that no hard constraint overrules it); a soft-boundary
    // seed at (row 30, column 75) opens the window of rows 10..49, columns 55..94.
    CRandomWalks rw(StepFrame(60, 120, 80), TestParams(2, 1, 0));
    rw.m_seedMap(cv::Rect(95, 10, 10, 40)).setTo(64);
    rw.m_seedMap(cv::Rect(10, 10, 10, 40)).setTo(128);
    CaptureOutput([&] { rw.Segment(false); });
    ASSERT_TRUE(rw.RefusalMessage().empty());
    ASSERT_EQ(rw.m_mask.at<uchar>(30, 72), 0);
    rw.m_refinedMap(cv::Rect(70, 0, 10, 60)).setTo(1.0f);
    rw.m_alphaMap(cv::Rect(70, 0, 10, 60)).setTo(0.5f); // undecided, so no hard constraint there

    rw.m_seedMap.at<uchar>(30, 75) = 255;
    CaptureOutput([&] { rw.SegmentVariant(true); });
    // Outside the window the strip keeps the previous labelling; inside it the colours decide.
    for (int row : {2, 7, 52, 57})
        EXPECT_EQ(rw.m_mask.at<uchar>(row, 72), 255) << row;
    for (int row : {20, 30, 40})
        EXPECT_EQ(rw.m_mask.at<uchar>(row, 72), 0) << row;
    EXPECT_EQ(rw.m_mask.at<uchar>(30, 100), 255);
    EXPECT_EQ(rw.m_mask.at<uchar>(30, 30), 0);
}
