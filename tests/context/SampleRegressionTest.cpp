#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "context/SegmentContext.h"
#include "context/SessionFile.h"
#include "support/MaskIoU.h"
#include "support/ScratchWorkingDirectory.h"

// The sample session on the sample frame, in each segmentation mode, against
// the masks and alpha maps committed in tests/data/regression. A changed
// constant, weight or stopping rule moves these results; a deliberate change
// regenerates them (see tests/data/regression/README.md):
//   LUMERON_REGENERATE_REFERENCE=1 build/tests/test_context --gtest_filter='SampleRegression*'

namespace {

struct Mode {
    const char* name;
    int method;
    int accurate;
};

const Mode kModes[] = {
    {"fast", 1, 0},
    {"accurate", 1, 1},
    {"grabcut", 0, 0},
};

// Agreement required of a mode's result with its reference.
constexpr double kMinMaskIoU = 0.998;
constexpr double kMaxMeanAlphaDifference = 1.0; // mean |difference| over the frame, in 8-bit levels

class SampleRegression : public ::testing::TestWithParam<Mode> {
protected:
    CScratchWorkingDirectory m_scratch{std::string("lumeron-regression-") + GetParam().name + "-"};
};

TEST_P(SampleRegression, SampleSessionMatchesTheCommittedMaskAndAlpha)
{
    const Mode mode = GetParam();
    Session session;
    std::string error;
    ASSERT_TRUE(LoadSession(LUMERON_SOURCE_DIR "/samples/blackswan/session.json", session, error)) << error;
    CSegmentContext context;
    ApplySessionParams(session, context.params);
    context.params.method = mode.method;
    context.params.accurateMode = mode.accurate;
    const cv::Mat frame = cv::imread(session.frame, cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty()) << session.frame;
    context.SetFrame(frame);
    ASSERT_EQ(ReplaySession(session, context).status, RunStatus::Done);

    const std::string stem = std::string(LUMERON_TEST_DATA_DIR "/regression/") + mode.name;
    if (const char* regenerate = std::getenv("LUMERON_REGENERATE_REFERENCE"); regenerate && *regenerate == '1') {
        ASSERT_TRUE(cv::imwrite(stem + "-mask.png", context.maskImage));
        ASSERT_TRUE(cv::imwrite(stem + "-alpha.png", context.alphaImage));
        GTEST_SKIP() << "reference written to " << stem << "-{mask,alpha}.png";
    }

    const cv::Mat mask = cv::imread(stem + "-mask.png", cv::IMREAD_GRAYSCALE);
    const cv::Mat alpha = cv::imread(stem + "-alpha.png", cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(mask.size(), context.maskImage.size()) << stem;
    ASSERT_EQ(alpha.size(), context.alphaImage.size()) << stem;
    EXPECT_GE(MaskIoU(context.maskImage, mask), kMinMaskIoU);
    cv::Mat difference;
    cv::absdiff(context.alphaImage, alpha, difference);
    EXPECT_LE(cv::mean(difference)[0], kMaxMeanAlphaDifference);
}

INSTANTIATE_TEST_SUITE_P(Modes, SampleRegression, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

} // namespace
