#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "support/MaskIoU.h"
#include "support/ScratchWorkingDirectory.h"

// How good a cut each segmenter and mode gives for a few clicks on the sample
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
    int method; // 0 GrabCut, 1 random walks
    int accurate;
    size_t clicks;
    double minIoU; // a little below what the mode reaches
};

const Expectation kExpectations[] = {
    {"fast", 1, 0, 3, 0.82},
    {"fast", 1, 0, 5, 0.91},
    {"accurate", 1, 1, 3, 0.83},
    {"accurate", 1, 1, 5, 0.91},
    {"grabcut", 0, 0, 3, 0.68},
    {"grabcut", 0, 0, 5, 0.88},
};

class ClickSequence : public ::testing::TestWithParam<Expectation> {
protected:
    CScratchWorkingDirectory m_scratch{"lumeron-clicks-"};
};

// The mode's cut for the clicks, as `lumeron-cli segment FRAME --seeds SEEDS`
// runs it: a fresh context with default parameters but the mode, the clicks
// painted into its seed image; its IoU with the swan's mask.
double CutIoU(int method, int accurate, const std::vector<Click>& clicks)
{
    const cv::Mat frame = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
    const cv::Mat truth = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/mask000.png", cv::IMREAD_GRAYSCALE);
    EXPECT_FALSE(frame.empty());
    EXPECT_EQ(truth.size(), frame.size());
    if (frame.empty() || truth.size() != frame.size())
        return 0.0;
    CSegmentContext context;
    context.SetFrame(frame);
    context.params.method = method;
    context.params.accurateMode = accurate;
    context.seedImage = cv::Mat::zeros(frame.size(), CV_8UC3);
    for (const Click& click : clicks) {
        const cv::Scalar colour = click.foreground ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0);
        cv::circle(context.seedImage, cv::Point(click.x, click.y), kClickRadius, colour, cv::FILLED);
    }
    EXPECT_EQ(RunSegmentation(context).status, RunStatus::Done);
    return MaskIoU(context.maskImage, truth);
}

TEST_P(ClickSequence, ModeReachesTheSwansMask)
{
    const Expectation expected = GetParam();
    const std::vector<Click> clicks(kClicks.begin(), kClicks.begin() + static_cast<long>(expected.clicks));
    const double iou = CutIoU(expected.method, expected.accurate, clicks);
    std::cout << expected.mode << " mode, IoU after " << expected.clicks << " clicks: " << iou << std::endl;
    EXPECT_GE(iou, expected.minIoU) << "after " << expected.clicks << " clicks";
}

INSTANTIATE_TEST_SUITE_P(AfterClicks, ClickSequence, ::testing::ValuesIn(kExpectations),
                         [](const ::testing::TestParamInfo<Expectation>& info) {
                             return std::string(info.param.mode) + "_" + std::to_string(info.param.clicks);
                         });

// One click on the swan and one in the water at the far lower left: the wall
// along the top is as far from that click as the swan is, in colour and in
// space, and lies on the frame's edge away from the swan. Neither mode may take
// it (both did, at IoU 0.24-0.26).
TEST(FirstPair, TheWallAlongTheFramesEdgeIsNotTaken)
{
    const CScratchWorkingDirectory scratch{"lumeron-first-pair-"};
    const std::vector<Click> pair = {{272, 319, true}, {50, 450, false}};
    for (const auto& [mode, accurate, minIoU] : {std::tuple{"fast", 0, 0.88}, std::tuple{"accurate", 1, 0.86}}) {
        const double iou = CutIoU(1, accurate, pair);
        std::cout << mode << " mode, IoU after the pair: " << iou << std::endl;
        EXPECT_GE(iou, minIoU) << mode;
    }
}

} // namespace
