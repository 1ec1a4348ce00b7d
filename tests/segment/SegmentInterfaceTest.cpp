/*
 * Tests what CSegment provides to its subclasses, and ComposeLayers, which turns a segmenter's
 * colour image and mask into a foreground and a background picture. A minimal subclass sets up the
 * images from a frame in its constructor and does no segmentation, so the tests write masks,
 * alphas or colours straight into the public images and look at the outcome.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "imaging/ImageHelpers.h"
#include "segment/Segment.h"

namespace {

// The smallest segmenter: the base's image set-up and seed decoding, nothing else.
class CPlainSegment : public CSegment {
public:
    // The images exist as soon as the object does, so tests can write to them without a further
    // call.
    explicit CPlainSegment(const cv::Mat& frame) { InitImages(frame); }
    void Segment(bool) override {}
    void SegmentVariant(bool) override {}
    // Makes the base's decoding step callable from the tests.
    void SetSeeds(const cv::Mat& seedImage) override { DecodeSeeds(seedImage); }
    void SetParameters(const SegmentParams&) override {}
};

} // namespace

TEST(SegmentInterfaceTest, ImagesAreFrameSizedZeroedAndHoldTheFrameAsFloats)
{
    cv::Mat frame(3, 4, CV_8UC3);
    // Blue varies by row and green by column, so swapped axes or channels would show up in the
    // pixel checked below.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            frame.at<cv::Vec3b>(r, c) = cv::Vec3b(r * 80, c * 60, 255);
    CPlainSegment seg(frame);
    // The types are asserted before any pixel is read, because at<> with the wrong element type
    // would misread the data.
    ASSERT_EQ(seg.m_colorImage.type(), CV_32FC3);
    ASSERT_EQ(seg.m_seedMap.type(), CV_8UC1);
    ASSERT_EQ(seg.m_alphaMap.type(), CV_32FC1);
    ASSERT_EQ(seg.m_mask.type(), CV_8UC1);
    // cv::Size takes the width first, so 3 rows by 4 columns is Size(4, 3).
    for (const cv::Mat* m : {&seg.m_colorImage, &seg.m_seedMap, &seg.m_alphaMap, &seg.m_mask})
        EXPECT_EQ(m->size(), cv::Size(4, 3));
    EXPECT_EQ(cv::countNonZero(seg.m_seedMap), 0);
    EXPECT_EQ(cv::countNonZero(seg.m_alphaMap), 0);
    EXPECT_EQ(cv::countNonZero(seg.m_mask), 0);
    // Row 2, column 3 holds bytes (2 * 80, 3 * 60, 255) = (160, 180, 255), which the float image
    // stores divided by 255 in the same channel order.
    const cv::Vec3f px = seg.m_colorImage.at<cv::Vec3f>(2, 3);
    EXPECT_FLOAT_EQ(px[0], 160.0f / 255.0f);
    EXPECT_FLOAT_EQ(px[1], 180.0f / 255.0f);
    EXPECT_FLOAT_EQ(px[2], 1.0f);
    EXPECT_TRUE(seg.m_softBoundaryStrokes.empty());
    EXPECT_TRUE(seg.m_hardBoundaryStrokes.empty());
    EXPECT_TRUE(seg.RefusalMessage().empty());
}

TEST(SegmentInterfaceTest, SeedColoursDecodeToTheirCodesAndOnlyExactColoursCount)
{
    struct Case {
        cv::Vec3b bgr;
        uchar code;
    };
    // Colours are in blue, green, red order, so {0, 0, 255} is red and gives 64. The near misses
    // differ from a seed colour by one step in one channel, such as {0, 0, 254}, and must give 0.
    const Case cases[] = {
        {{0, 0, 255}, 64},    {{255, 0, 0}, 128},   {{0, 255, 255}, 196}, {{0, 255, 0}, 255},
        {{0, 0, 0}, 0},       {{0, 0, 254}, 0},     {{254, 0, 0}, 0},     {{0, 255, 254}, 0},
        {{1, 255, 0}, 0},     {{255, 255, 255}, 0}, {{255, 0, 255}, 0},   {{64, 64, 64}, 0},
    };
    const int n = static_cast<int>(std::size(cases));
    cv::Mat seeds(1, n, CV_8UC3);
    for (int i = 0; i < n; ++i)
        seeds.at<cv::Vec3b>(0, i) = cases[i].bgr;
    // The frame has the size of the seed image, one pixel for each case.
    CPlainSegment seg(cv::Mat::zeros(1, n, CV_8UC3));
    seg.SetSeeds(seeds);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(seg.m_seedMap.at<uchar>(0, i), cases[i].code) << "seed colour " << cases[i].bgr;

    // A later decode starts from a cleared map.
    seg.SetSeeds(cv::Mat::zeros(1, n, CV_8UC3));
    EXPECT_EQ(cv::countNonZero(seg.m_seedMap), 0);
}

TEST(SegmentInterfaceTest, BaseDefaultsChangeNothingAndSoftBoundaryPrintsThePointCount)
{
    cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    CPlainSegment seg(frame);
    // Non-zero starting values make a method that clears or rewrites these images visible.
    seg.m_alphaMap.setTo(0.25);
    seg.m_mask.setTo(255);
    const cv::Mat alphaBefore = seg.m_alphaMap.clone();

    testing::internal::CaptureStdout();
    seg.ApplySoftBoundary({{1, 1}, {2, 2}, {3, 3}});
    seg.ApplySoftBoundary({});
    seg.RefineBoundary();
    seg.ApplyHardBoundary();
    // Just the two soft boundary calls print, one line each, and an empty list still prints its 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3\n0\n");
    EXPECT_EQ(cv::norm(seg.m_alphaMap, alphaBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(seg.m_mask), 16);
}

TEST(ComposeLayersTest, MaskSelectsColourWhiteOrGrey)
{
    // Mask 255 -> colour in the foreground, grey in the background; mask 0 the
    // reverse; any other mask value (20) is neither: white and grey.
    cv::Mat frame(1, 3, CV_8UC3, cv::Scalar(10, 100, 200));
    CPlainSegment seg(frame);
    seg.m_mask.at<uchar>(0, 0) = 255;
    seg.m_mask.at<uchar>(0, 1) = 0;
    seg.m_mask.at<uchar>(0, 2) = 20;
    // Passed in empty, so ComposeLayers has to give them their size and type.
    cv::Mat fg, bg;
    ComposeLayers(seg, fg, bg);
    ASSERT_EQ(fg.type(), CV_8UC3);
    ASSERT_EQ(bg.size(), frame.size());
    EXPECT_EQ(fg.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 100, 200));
    EXPECT_EQ(bg.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(fg.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(bg.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 100, 200));
    EXPECT_EQ(fg.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(bg.at<cv::Vec3b>(0, 2), cv::Vec3b(128, 128, 128));
}

TEST(ComposeLayersTest, EveryByteValueSurvivesTheTripThroughTheFloatColourImage)
{
    // Each channel goes back through its own plane: byte -> /255 -> *255 -> byte.
    cv::Mat frame(1, 256, CV_8UC3);
    // Green runs against blue and red, so the planes hold different values in nearly all columns
    // and a mix-up between them would be noticed.
    for (int v = 0; v < 256; ++v)
        frame.at<cv::Vec3b>(0, v) = cv::Vec3b(v, 255 - v, v);
    CPlainSegment seg(frame);
    cv::Mat fg(1, 256, CV_8UC3, cv::Scalar(1, 2, 3)); // caller-supplied images are overwritten
    cv::Mat bg(1, 256, CV_8UC3, cv::Scalar(1, 2, 3));
    // The right half keeps the zero mask from construction, so one call checks bytes 0 to 127 in
    // the foreground and 128 to 255 in the background.
    seg.m_mask.colRange(0, 128).setTo(255);
    ComposeLayers(seg, fg, bg);
    EXPECT_EQ(cv::norm(fg.colRange(0, 128), frame.colRange(0, 128), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bg.colRange(128, 256), frame.colRange(128, 256), cv::NORM_INF), 0.0);
    // countNonZero accepts a single channel only, so reshape(1) lays the three channels side by
    // side, turning 128 pixels into 384 values.
    EXPECT_EQ(cv::countNonZero(fg.colRange(128, 256).reshape(1) != 255), 0);
    EXPECT_EQ(cv::countNonZero(bg.colRange(0, 128).reshape(1) != 128), 0);
}

TEST(ComposeLayersTest, ColoursAreRoundedHalfAwayFromZero)
{
    // Colours that did not come from bytes (0.5 -> 127.5) round up, not down.
    const struct {
        float colour;
        // Expected bytes are colour * 255 rounded: 0.1 gives 25.5 and so 26, 0.998 gives 254.49
        // and so 254, 0.9985 gives 254.62 and so 255. Truncation would already fail at 0.5, with
        // 127.
        uchar expected;
    } cases[] = {{0.0f, 0}, {0.5f, 128}, {0.25f, 64}, {0.1f, 26}, {0.998f, 254}, {0.9985f, 255}, {1.0f, 255}};
    const int n = static_cast<int>(std::size(cases));
    CPlainSegment seg(cv::Mat::zeros(2, n, CV_8UC3));
    for (int i = 0; i < n; ++i) {
        const float v = cases[i].colour;
        // Written directly into the float image, since a byte frame could not hold values such as
        // 0.5. Both rows get the same colour so that each output picture is checked with the full
        // table.
        seg.m_colorImage.at<cv::Vec3f>(0, i) = cv::Vec3f(v, v, v);
        seg.m_colorImage.at<cv::Vec3f>(1, i) = cv::Vec3f(v, v, v);
    }
    seg.m_mask.row(0).setTo(255); // row 0 shows the colour in the foreground, row 1 in the background
    cv::Mat fg, bg;
    ComposeLayers(seg, fg, bg);
    for (int i = 0; i < n; ++i) {
        const cv::Vec3b expected(cases[i].expected, cases[i].expected, cases[i].expected);
        EXPECT_EQ(fg.at<cv::Vec3b>(0, i), expected) << cases[i].colour;
        EXPECT_EQ(bg.at<cv::Vec3b>(1, i), expected) << cases[i].colour;
    }
}
