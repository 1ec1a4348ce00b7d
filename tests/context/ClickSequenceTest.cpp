#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "support/MaskIoU.h"
#include "support/ScratchWorkingDirectory.h"

// How good a cut each random-walks mode gives for a few clicks on the sample
// frame, against the swan's hand-made mask. The clicks are the ones a user makes who
// clicks where the mask is most wrong (a disc of radius 5, foreground or
// background as the swan's mask says there), fixed here so that a change of
// defaults, seeding or colour model that costs quality fails.

namespace {

struct Click {
    int x;
    int y;
    bool foreground;
};

// The first pair is one click on the swan and one on the water; every later
// click went where the default mode's mask was most wrong.
const std::vector<Click> kClicks = {
    {272, 319, true}, {666, 190, false}, {482, 324, true}, {177, 389, false}, {424, 339, true},
};

constexpr int kClickRadius = 5;

struct Expectation {
    const char* mode;
    int accurate;
    size_t clicks;
    double minIoU; // a little below what the mode reaches
};

const Expectation kExpectations[] = {
    {"fast", 0, 3, 0.82},
    {"fast", 0, 5, 0.91},
    {"accurate", 1, 3, 0.85},
    {"accurate", 1, 5, 0.91},
};

class ClickSequence : public ::testing::TestWithParam<Expectation> {
protected:
    CScratchWorkingDirectory m_scratch{"lumeron-clicks-"};
};

TEST_P(ClickSequence, ModeReachesTheSwansMask)
{
    const Expectation expected = GetParam();
    const cv::Mat frame = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
    const cv::Mat truth = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/mask000.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(frame.empty());
    ASSERT_EQ(truth.size(), frame.size());

    // A fresh context with default parameters but the mode and the clicks
    // painted into its seed image, as `lumeron-cli segment FRAME --seeds SEEDS`
    // runs.
    CSegmentContext context;
    context.SetFrame(frame);
    context.params.accurateMode = expected.accurate;
    context.seedImage = cv::Mat::zeros(frame.size(), CV_8UC3);
    for (size_t k = 0; k < expected.clicks; ++k) {
        const Click& click = kClicks[k];
        const cv::Scalar colour = click.foreground ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0);
        cv::circle(context.seedImage, cv::Point(click.x, click.y), kClickRadius, colour, cv::FILLED);
    }
    ASSERT_EQ(RunSegmentation(context).status, RunStatus::Done);
    const double iou = MaskIoU(context.maskImage, truth);
    std::cout << expected.mode << " mode, IoU after " << expected.clicks << " clicks: " << iou << std::endl;
    EXPECT_GE(iou, expected.minIoU) << "after " << expected.clicks << " clicks";
}

INSTANTIATE_TEST_SUITE_P(AfterClicks, ClickSequence, ::testing::ValuesIn(kExpectations),
                         [](const ::testing::TestParamInfo<Expectation>& info) {
                             return std::string(info.param.mode) + "_" + std::to_string(info.param.clicks);
                         });

} // namespace
