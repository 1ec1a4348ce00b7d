#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "segment/Stroke.h"
#include "grabcut/GrabCut.h"
#include "support/TextLines.h"

namespace {

// Opens the protected steps and state to the tests.
class CTestGrabCut : public CGrabCut {
public:
    using CGrabCut::CGrabCut;
    using CGrabCut::BuildGraph;
    using CGrabCut::BuildInitMap;
    using CGrabCut::CombineEdgeMaps;
    using CGrabCut::ComputeAlpha;
    using CGrabCut::m_backgroundGmm;
    using CGrabCut::m_beta;
    using CGrabCut::m_foregroundGmm;
    using CGrabCut::m_graph;
    using CGrabCut::m_hardSegmentation;
    using CGrabCut::m_maxPasses;
    using CGrabCut::m_nLinks;
    using CGrabCut::m_probabilityImage;
    using CGrabCut::m_trimap;
};

SegmentParams DefaultParams()
{
    SegmentParams params;
    params.method = 0;
    return params;
}

// Each pixel the colour `base(x, y)` gives, plus deterministic noise up to
// `noise` per channel, so that the colour models have spread.
template <typename Base>
cv::Mat NoisyFrame(int width, int height, uint64_t seed, int noise, Base base)
{
    cv::Mat frame(height, width, CV_8UC3);
    cv::RNG rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b colour = base(x, y);
            for (int k = 0; k < 3; ++k)
                frame.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(colour[k] + rng.uniform(-noise, noise + 1));
        }
    return frame;
}

const cv::Vec3b kReddish(40, 50, 200);
const cv::Vec3b kBluish(190, 80, 30);

// Left half reddish, right half bluish.
cv::Mat TwoRegionFrame(int width = 32, int height = 24)
{
    return NoisyFrame(width, height, 7, 12, [width](int x, int) { return x < width / 2 ? kReddish : kBluish; });
}

void Paint(cv::Mat& seeds, StrokeKind kind, cv::Rect area)
{
    const BgrColor c = kSeedColor[kind];
    seeds(area).setTo(cv::Scalar(c.b, c.g, c.r));
}

// Foreground block on the left, background block on the right.
cv::Mat TwoRegionSeeds(int width = 32, int height = 24)
{
    cv::Mat seeds = cv::Mat::zeros(height, width, CV_8UC3);
    Paint(seeds, Foreground, cv::Rect(4, 8, 6, 4));
    Paint(seeds, Background, cv::Rect(22, 8, 6, 4));
    return seeds;
}

// Segment writes its diagnostic files into the working directory: every test
// runs in a fresh temporary one, and keeps the chatter off the test log.
class GrabCutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "grabcut-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_dir);
    }

    static std::string Run(CGrabCut& grabCut, const cv::Mat& seeds, bool incremental)
    {
        ::testing::internal::CaptureStdout();
        grabCut.SetSeeds(seeds);
        grabCut.Segment(incremental);
        return ::testing::internal::GetCapturedStdout();
    }

    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};

TEST_F(GrabCutTest, SetSeedsPrintsTheCountOfEachSeedKind)
{
    cv::Mat seeds = cv::Mat::zeros(6, 8, CV_8UC3);
    Paint(seeds, Foreground, cv::Rect(0, 0, 3, 1));
    Paint(seeds, Background, cv::Rect(0, 1, 2, 1));
    Paint(seeds, HardBoundary, cv::Rect(0, 2, 1, 1));
    Paint(seeds, SoftBoundary, cv::Rect(0, 3, 4, 1));
    seeds.at<cv::Vec3b>(5, 5) = cv::Vec3b(0, 0, 254); // near red is no seed
    CTestGrabCut grabCut(cv::Mat::zeros(6, 8, CV_8UC3), DefaultParams());

    ::testing::internal::CaptureStdout();
    grabCut.SetSeeds(seeds);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Number of seeds: \n  Foreground seeds: 3\n  Background seeds: 2\n"
              "  Hard boundary seeds: 1\n  Soft boundary seeds: 4\n");
}

TEST_F(GrabCutTest, NeighbourCapacitiesFollowContrastAndDistance)
{
    // 2 x 2 frame: pairs (0,0)-(0,1), (0,0)-(1,1), (0,0)-(1,0), (1,0)-(0,1), (1,0)-(1,1), (0,1)-(1,1).
    cv::Mat frame(2, 2, CV_8UC3);
    frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
    frame.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 0, 0);
    frame.at<cv::Vec3b>(1, 0) = cv::Vec3b(0, 255, 0);
    frame.at<cv::Vec3b>(1, 1) = cv::Vec3b(0, 0, 0);
    SegmentParams params = DefaultParams();
    params.lambda = 10;
    CTestGrabCut grabCut(frame, params);

    // Squared colour distances of the six pairs: 1, 0, 1 from (x0, y0), 2 and 1 from
    // (x1, y0), 1 from (x0, y1). Sum 6 over 6 pairs: beta = 1 / (2 * 6 / 6).
    EXPECT_FLOAT_EQ(grabCut.m_beta, 0.5f);
    const float straight1 = 10 * std::exp(-0.5f);
    const float diagonal0 = 10 / std::sqrt(2.0f);
    const float diagonal2 = 10 * std::exp(-1.0f) / std::sqrt(2.0f);
    // Pixel (x0, y0): (x-1,y+1) missing, (x,y+1) green, (x+1,y+1) black, (x+1,y) blue.
    EXPECT_FLOAT_EQ(grabCut.m_nLinks[0].w[1], straight1);
    EXPECT_FLOAT_EQ(grabCut.m_nLinks[0].w[2], diagonal0);
    EXPECT_FLOAT_EQ(grabCut.m_nLinks[0].w[3], straight1);
    // Pixel (x1, y0): (x-1,y+1) green at distance sqrt 2, (x,y+1) black.
    EXPECT_FLOAT_EQ(grabCut.m_nLinks[1].w[0], diagonal2);
    EXPECT_FLOAT_EQ(grabCut.m_nLinks[1].w[1], straight1);
    // Pixel (x0, y1): only (x+1,y).
    EXPECT_FLOAT_EQ(grabCut.m_nLinks[2].w[3], straight1);
}

TEST_F(GrabCutTest, FramesWithoutContrastOrPairsKeepFiniteCapacities)
{
    struct Case {
        int width, height;
    };
    for (Case c : {Case{1, 1}, Case{4, 3}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CTestGrabCut grabCut(cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar(90, 90, 90)), DefaultParams());
        EXPECT_EQ(grabCut.m_beta, 0.0f);
        for (const auto& links : grabCut.m_nLinks)
            for (float w : links.w)
                EXPECT_TRUE(std::isfinite(w));
        if (c.width > 1) {
            EXPECT_FLOAT_EQ(grabCut.m_nLinks[0].w[3], static_cast<float>(DefaultParams().lambda)); // lambda / 1 with exp(0)
        }
    }
}

// One pixel: no edge, so its side comes from the terminal capacities alone.
TEST_F(GrabCutTest, SinglePixelSideFollowsItsTerminals)
{
    cv::Mat frame(1, 1, CV_8UC3, cv::Scalar(40, 50, 200));
    const float pixel[3] = {40 / 255.0f, 50 / 255.0f, 200 / 255.0f};
    const float elsewhere[3] = {0.9f, 0.9f, 0.1f};
    struct Case {
        int trimap;
        bool foregroundFitsPixel;
        int label;
    };
    for (Case c : {Case{1, false, 255}, Case{0, true, 0}, Case{-1, true, 255}, Case{-1, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << "trimap " << c.trimap << ", fits " << c.foregroundFitsPixel);
        CTestGrabCut grabCut(frame, DefaultParams());
        // One-component models centred on the pixel's colour or far from it.
        for (int model = 0; model < 2; ++model) {
            const bool fits = (model == 0) == c.foregroundFitsPixel;
            GmmAccumulator samples;
            samples.Add(fits ? pixel : elsewhere);
            samples.Add(fits ? pixel : elsewhere);
            ::testing::internal::CaptureStdout();
            samples.Fit((model == 0 ? grabCut.m_foregroundGmm : grabCut.m_backgroundGmm)[0], 2, false);
            ::testing::internal::GetCapturedStdout();
        }
        grabCut.m_trimap.at(0, 0) = c.trimap;
        grabCut.BuildGraph();
        grabCut.m_graph->MaxFlow();
        EXPECT_EQ(grabCut.UpdateHardSegmentation(), 1); // 20 before
        EXPECT_EQ(grabCut.m_hardSegmentation.at(0, 0), c.label);
    }
}

TEST_F(GrabCutTest, MissingSeedClassIsRefusedAndKeepsResults)
{
    const cv::Mat frame = TwoRegionFrame();
    CTestGrabCut grabCut(frame, DefaultParams());
    Run(grabCut, TwoRegionSeeds(), false);
    ASSERT_TRUE(grabCut.RefusalMessage().empty());
    const cv::Mat alpha = grabCut.m_alphaMap.clone();
    const cv::Mat mask = grabCut.m_mask.clone();
    const std::vector<int32_t> labels = grabCut.m_hardSegmentation.data;

    struct Case {
        const char* name;
        bool foreground, background;
    };
    for (Case c : {Case{"none", false, false}, Case{"only foreground", true, false},
                   Case{"only background", false, true}}) {
        SCOPED_TRACE(c.name);
        cv::Mat seeds = cv::Mat::zeros(frame.size(), CV_8UC3);
        if (c.foreground)
            Paint(seeds, Foreground, cv::Rect(4, 8, 6, 4));
        if (c.background)
            Paint(seeds, Background, cv::Rect(22, 8, 6, 4));
        Paint(seeds, SoftBoundary, cv::Rect(15, 0, 1, 24));
        const std::string out = Run(grabCut, seeds, true);
        EXPECT_FALSE(grabCut.RefusalMessage().empty());
        EXPECT_EQ(out, "Number of seeds: \n  Foreground seeds: " + std::to_string(c.foreground ? 24 : 0)
                           + "\n  Background seeds: " + std::to_string(c.background ? 24 : 0)
                           + "\n  Hard boundary seeds: 0\n  Soft boundary seeds: 24\n" + grabCut.RefusalMessage()
                           + "\n");
        EXPECT_EQ(cv::norm(alpha, grabCut.m_alphaMap, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(mask, grabCut.m_mask, cv::NORM_INF), 0.0);
        EXPECT_EQ(labels, grabCut.m_hardSegmentation.data);
    }

    Run(grabCut, TwoRegionSeeds(), true);
    EXPECT_TRUE(grabCut.RefusalMessage().empty());
}

TEST_F(GrabCutTest, SegmentSeparatesTwoColourRegions)
{
    CTestGrabCut grabCut(TwoRegionFrame(), DefaultParams());
    const std::string out = Run(grabCut, TwoRegionSeeds(), false);

    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            const int expected = x < 16 ? 255 : 0;
            ASSERT_EQ(grabCut.m_hardSegmentation.at(y, x), expected) << "x " << x << " y " << y;
            ASSERT_EQ(grabCut.m_mask.at<uchar>(y, x), expected) << "x " << x << " y " << y;
        }
    // Alpha leans the right way away from the seeds and is fixed on them. The
    // models are tight, so most colours are impossible under one of them: alpha
    // must still be a number.
    EXPECT_TRUE(cv::checkRange(grabCut.m_alphaMap));
    EXPECT_GT(grabCut.m_alphaMap.at<float>(20, 2), 0.5f);
    EXPECT_LT(grabCut.m_alphaMap.at<float>(20, 30), 0.5f);
    EXPECT_EQ(grabCut.m_alphaMap.at<float>(9, 5), 1.0f);
    EXPECT_EQ(grabCut.m_alphaMap.at<float>(9, 25), 0.0f);

    // The first pass labels every unseeded pixel (20 before) but the sample of
    // the border that began as background and stays there: no more of them than
    // the 24 background seed pixels. The last pass changes nothing.
    std::vector<std::string> progress;
    for (const std::string& line : Lines(out))
        if (line.find(" pixels changed segmentation (max flow = ") != std::string::npos)
            progress.push_back(line);
    ASSERT_GE(progress.size(), 2u);
    const int firstChanged = std::stoi(progress.front());
    EXPECT_LT(firstChanged, 32 * 24 - 48) << progress.front();
    EXPECT_GE(firstChanged, 32 * 24 - 48 - 24) << progress.front();
    EXPECT_EQ(progress.back().rfind("0 pixels", 0), 0u) << progress.back();
    EXPECT_EQ(out.find("stopped after"), std::string::npos);

    // Order: seed models, passes, alpha (saved, then its range), then the
    // refinement's eight displayed maps (init, image1, image2 twice, U1, U, Dx, Dy).
    const std::vector<std::string> lines = Lines(out);
    auto firstIndex = [&](const std::string& prefix) {
        for (size_t k = 0; k < lines.size(); ++k)
            if (lines[k].rfind(prefix, 0) == 0)
                return static_cast<long>(k);
        return -1L;
    };
    const long seedModels = firstIndex("KL-divergence between foreground and background GMMs is ");
    const long firstPass = firstIndex(progress.front());
    const long alphaLine = firstIndex("alpha map (min, max) = (");
    ASSERT_GE(seedModels, 0);
    ASSERT_GT(alphaLine, 0);
    EXPECT_LT(seedModels, firstPass);
    EXPECT_LT(firstIndex(progress.back()), alphaLine);
    EXPECT_EQ(lines[alphaLine - 1].rfind("SaveFloatImagePNG --- (min, max)=(", 0), 0u);
    int shownAfterAlpha = 0;
    for (size_t k = alphaLine; k < lines.size(); ++k)
        shownAfterAlpha += lines[k].rfind("ShowFloatImage --- ", 0) == 0;
    EXPECT_EQ(shownAfterAlpha, 8);

    for (const char* file : {"gmmprobability.png", "alpha1.png", "FG_before_refined.bmp", "init.png", "sobel1.png",
                             "sobel2.png", "sobel3.png", "U1.png", "U.png", "Dx.png", "Dy.png",
                             "refined_foreground.bmp"})
        EXPECT_TRUE(std::filesystem::exists(file)) << file;

    // The refined image: the frame where the final mask is set, white elsewhere.
    const cv::Mat refined = cv::imread("refined_foreground.bmp", cv::IMREAD_COLOR);
    ASSERT_EQ(refined.size(), cv::Size(32, 24));
    const cv::Mat frame = TwoRegionFrame();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            const cv::Vec3b expected =
                grabCut.m_mask.at<uchar>(y, x) == 255 ? frame.at<cv::Vec3b>(y, x) : cv::Vec3b(255, 255, 255);
            ASSERT_EQ(refined.at<cv::Vec3b>(y, x), expected) << "x " << x << " y " << y;
        }
}

// Frames too small for the edge maps and the contour still run end to end and
// label the seeded pixels by their seeds.
TEST_F(GrabCutTest, TinyFramesFollowTheirSeeds)
{
    for (cv::Size size : {cv::Size(2, 1), cv::Size(1, 2), cv::Size(3, 3)}) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        cv::Mat frame(size, CV_8UC3, cv::Scalar(30, 40, 200));
        frame.at<cv::Vec3b>(size.height - 1, size.width - 1) = cv::Vec3b(200, 60, 20);
        cv::Mat seeds = cv::Mat::zeros(size, CV_8UC3);
        Paint(seeds, Foreground, cv::Rect(0, 0, 1, 1));
        Paint(seeds, Background, cv::Rect(size.width - 1, size.height - 1, 1, 1));
        CTestGrabCut grabCut(frame, DefaultParams());
        Run(grabCut, seeds, false);
        EXPECT_TRUE(grabCut.RefusalMessage().empty());
        // The final mask is the contour's (its border pixels follow its own rules), the labels are the cut's.
        EXPECT_EQ(grabCut.m_hardSegmentation.at(0, 0), 255);
        EXPECT_EQ(grabCut.m_hardSegmentation.at(size.height - 1, size.width - 1), 0);
        EXPECT_EQ(grabCut.m_alphaMap.at<float>(0, 0), 1.0f);
        EXPECT_TRUE(cv::checkRange(grabCut.m_alphaMap));
    }
}

// A foreground seed on a pixel whose colour belongs to the background stays
// foreground in the labels and the alpha map whatever the colour models say.
TEST_F(GrabCutTest, ForegroundSeedIsHardConstraint)
{
    cv::Mat seeds = TwoRegionSeeds();
    Paint(seeds, Foreground, cv::Rect(26, 20, 1, 1)); // inside the blue half
    CTestGrabCut grabCut(TwoRegionFrame(), DefaultParams());
    Run(grabCut, seeds, false);

    EXPECT_EQ(grabCut.m_trimap.at(20, 26), 1);
    EXPECT_EQ(grabCut.m_hardSegmentation.at(20, 26), 255);
    EXPECT_EQ(grabCut.m_alphaMap.at<float>(20, 26), 1.0f);

    // Init comes from the graph-cut labels and the seed-model probability.
    ::testing::internal::CaptureStdout();
    grabCut.ComputeAlpha();
    ::testing::internal::GetCapturedStdout();
    cv::Mat before;
    const cv::Mat init = grabCut.BuildInitMap(before);
    const float p = grabCut.m_probabilityImage.at<float>(20, 26);
    EXPECT_EQ(init.at<float>(20, 26), p >= 0.4 ? 0.9f : 0.5f);
    EXPECT_EQ(before.at<cv::Vec3b>(20, 26), TwoRegionFrame().at<cv::Vec3b>(20, 26));
    EXPECT_EQ(before.at<cv::Vec3b>(3, 28), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(init.at<float>(3, 28), grabCut.m_probabilityImage.at<float>(3, 28) <= 0.6 ? 0.1f : 0.5f);
}

TEST_F(GrabCutTest, EverySeedKeepsItsSideInTheRefinedMask)
{
    // A small click of each class inside the other class's colour region: the
    // cut keeps them, and the contour after it must not smooth them over.
    const cv::Mat frame = TwoRegionFrame(64, 48);
    cv::Mat seeds = cv::Mat::zeros(48, 64, CV_8UC3);
    Paint(seeds, Foreground, cv::Rect(4, 8, 10, 6));
    Paint(seeds, Background, cv::Rect(44, 8, 10, 6));
    const cv::Rect backgroundInRed(16, 30, 3, 3);
    const cv::Rect foregroundInBlue(50, 36, 3, 3);
    Paint(seeds, Background, backgroundInRed);
    Paint(seeds, Foreground, foregroundInBlue);
    CTestGrabCut grabCut(frame, DefaultParams());
    Run(grabCut, seeds, false);
    ASSERT_TRUE(grabCut.RefusalMessage().empty());
    EXPECT_EQ(cv::countNonZero(grabCut.m_mask(backgroundInRed)), 0);
    EXPECT_EQ(cv::countNonZero(grabCut.m_mask(foregroundInBlue)), foregroundInBlue.area());
    // Away from the clicks the colours still decide.
    EXPECT_EQ(grabCut.m_mask.at<uchar>(40, 4), 255);
    EXPECT_EQ(grabCut.m_mask.at<uchar>(4, 60), 0);
}

TEST_F(GrabCutTest, OnlyPiecesHoldingAForegroundSeedStayInTheMask)
{
    // Red, blue, red: the right-hand red stripe has the object's colours but
    // is cut off from the clicked one by the background between them.
    const int width = 60, height = 24;
    const cv::Mat frame =
        NoisyFrame(width, height, 11, 12, [](int x, int) { return (x < 20 || x >= 40) ? kReddish : kBluish; });
    const cv::Rect leftInside(3, 3, 14, 18), rightInside(43, 3, 14, 18);
    struct Case {
        const char* name;
        bool clickRightStripe;
        int rightStripeForeground;
    };
    for (const Case& c : {Case{"one click: the unclicked stripe goes", false, 0},
                          Case{"a click on each: both stay", true, rightInside.area()}}) {
        SCOPED_TRACE(c.name);
        cv::Mat seeds = cv::Mat::zeros(height, width, CV_8UC3);
        Paint(seeds, Foreground, cv::Rect(6, 10, 4, 4));
        Paint(seeds, Background, cv::Rect(28, 10, 4, 4));
        if (c.clickRightStripe)
            Paint(seeds, Foreground, cv::Rect(50, 10, 4, 4));
        CTestGrabCut grabCut(frame, DefaultParams());
        Run(grabCut, seeds, false);
        ASSERT_TRUE(grabCut.RefusalMessage().empty());
        EXPECT_EQ(cv::countNonZero(grabCut.m_mask(leftInside)), leftInside.area());
        EXPECT_EQ(cv::countNonZero(grabCut.m_mask(rightInside)), c.rightStripeForeground);
        EXPECT_EQ(cv::countNonZero(grabCut.m_mask(cv::Rect(23, 0, 14, height))), 0);
    }
}

TEST_F(GrabCutTest, IncrementalRunKeepsConstraintsOfErasedSeeds)
{
    const cv::Mat frame = TwoRegionFrame();
    cv::Mat seeds = TwoRegionSeeds();
    Paint(seeds, Foreground, cv::Rect(26, 20, 2, 2));
    CTestGrabCut grabCut(frame, DefaultParams());
    Run(grabCut, seeds, false);

    Paint(seeds, Eraser, cv::Rect(26, 20, 2, 2));
    Run(grabCut, seeds, true);
    EXPECT_EQ(grabCut.m_trimap.at(21, 27), 1);
    EXPECT_EQ(grabCut.m_hardSegmentation.at(21, 27), 255);
    EXPECT_EQ(grabCut.m_alphaMap.at<float>(21, 27), 1.0f);

    // A fresh run from the same seeds lifts the constraint.
    CTestGrabCut fresh(frame, DefaultParams());
    Run(fresh, seeds, false);
    EXPECT_EQ(fresh.m_trimap.at(21, 27), -1);
    EXPECT_EQ(fresh.m_hardSegmentation.at(21, 27), 0);
}

TEST_F(GrabCutTest, PassBoundStopsARunWithOneLine)
{
    CTestGrabCut grabCut(TwoRegionFrame(), DefaultParams());
    grabCut.SetPassRule(CGrabCut::PassRule::UntilStable);
    grabCut.m_maxPasses = 1;
    const std::string out = Run(grabCut, TwoRegionSeeds(), false);
    int passes = 0;
    for (const std::string& line : Lines(out))
        if (line.find("pixels changed segmentation") != std::string::npos)
            passes++;
    EXPECT_EQ(passes, 1);
    EXPECT_NE(out.find("GrabCut ran 1 passes (until no label changes, at most 1)\n"), std::string::npos);
    EXPECT_NE(out.find("GrabCut stopped after 1 passes with labels still changing\n"), std::string::npos);
    // The run still completes with a mask.
    EXPECT_EQ(grabCut.m_mask.at<uchar>(9, 5), 255);
}

// The default makes the classic five passes at most and says so; a pass that
// changes nothing ends it, since every later pass would repeat it.
TEST_F(GrabCutTest, DefaultRunMakesAtMostFivePassesAndSaysWhichRuleRan)
{
    CTestGrabCut grabCut(TwoRegionFrame(), DefaultParams());
    const std::string out = Run(grabCut, TwoRegionSeeds(), false);
    std::vector<std::string> progress;
    std::string summary;
    for (const std::string& line : Lines(out)) {
        if (line.find(" pixels changed segmentation (max flow = ") != std::string::npos)
            progress.push_back(line);
        if (line.rfind("GrabCut ran ", 0) == 0)
            summary = line;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 5u);
    EXPECT_EQ(summary, "GrabCut ran " + std::to_string(progress.size()) +
                           " passes (5 passes, fewer when one changes no label)");
    EXPECT_EQ(out.find("stopped after"), std::string::npos);
}

// Each pass after the first starts its max-flow from the flow the pass before
// left, with only the changes of the terminal links: every pass must cut and
// print the flow just as a graph built afresh for it would. Two overlapping,
// noisy colour regions make a cut with both labels.
TEST_F(GrabCutTest, PassesFromTheLastFlowCutAsFreshGraphsDo)
{
    const int width = 64, height = 48;
    const cv::Mat frame = NoisyFrame(width, height, 11, 40, [](int x, int y) {
        const bool inside = (x - 30) * (x - 30) + (y - 24) * (y - 24) < 15 * 15;
        return inside ? cv::Vec3b(90, 110, 150) : cv::Vec3b(120, 115, 110);
    });
    cv::Mat seeds = cv::Mat::zeros(height, width, CV_8UC3);
    Paint(seeds, Foreground, cv::Rect(26, 20, 8, 8));
    Paint(seeds, Background, cv::Rect(0, 0, width, 3));

    auto passes = [&](bool reuse, std::vector<int32_t>& labels) {
        CTestGrabCut grabCut(frame, DefaultParams());
        grabCut.SetReuseFlow(reuse);
        grabCut.SetPassRule(CGrabCut::PassRule::UntilStable);
        const std::string out = Run(grabCut, seeds, false);
        labels = grabCut.m_hardSegmentation.data;
        std::vector<std::pair<int, double>> changedAndFlow;
        for (const std::string& line : Lines(out)) {
            int changed = 0;
            double flow = 0;
            if (std::sscanf(line.c_str(), "%d pixels changed segmentation (max flow = %lf)", &changed, &flow) == 2)
                changedAndFlow.push_back({changed, flow});
        }
        return changedAndFlow;
    };
    std::vector<int32_t> freshLabels, reusedLabels;
    const auto fresh = passes(false, freshLabels);
    const auto reused = passes(true, reusedLabels);
    ASSERT_GE(fresh.size(), 2u); // the second pass is the first to start from a flow
    ASSERT_EQ(reused.size(), fresh.size());
    for (size_t k = 0; k < fresh.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "pass " << k + 1);
        EXPECT_EQ(reused[k].first, fresh[k].first);
        EXPECT_NEAR(reused[k].second, fresh[k].second, 1e-4 * fresh[k].second);
    }
    EXPECT_EQ(reusedLabels, freshLabels);
    EXPECT_GT(std::count(freshLabels.begin(), freshLabels.end(), 255), 64); // more than the seeds
    EXPECT_GT(std::count(freshLabels.begin(), freshLabels.end(), 0), 3 * width);
}

// A colour one model cannot produce (density 0) and one the other model makes
// denser than 1 (cost below 0): both terminal links stay finite and not
// negative, raised by one constant so the cut is the same, the flow is a real
// number and alpha a probability.
TEST_F(GrabCutTest, TerminalLinksAreFiniteAndAlphaIsAProbability)
{
    cv::Mat frame(1, 1, CV_8UC3, cv::Scalar(40, 50, 200));
    const float pixel[3] = {40 / 255.0f, 50 / 255.0f, 200 / 255.0f};
    const float elsewhere[3] = {0.9f, 0.9f, 0.1f};
    CTestGrabCut grabCut(frame, DefaultParams());
    ::testing::internal::CaptureStdout();
    // Two equal samples: covariance 1e-4 on the diagonal, density 1 / sqrt(1e-12) = 1e6 at the mean.
    GmmAccumulator fits, far;
    fits.Add(pixel), fits.Add(pixel);
    far.Add(elsewhere), far.Add(elsewhere);
    fits.Fit(grabCut.m_foregroundGmm[0], 2, false);
    far.Fit(grabCut.m_backgroundGmm[0], 2, false);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(grabCut.m_backgroundGmm.Probability(pixel), 0.0f);
    const double foregroundCost = -std::log(static_cast<double>(grabCut.m_foregroundGmm.Probability(pixel)));
    ASSERT_NEAR(foregroundCost, -std::log(1e6), 1e-2);

    grabCut.m_trimap.at(0, 0) = -1;
    grabCut.BuildGraph();
    // Source link -log(1e-38) and sink link -log(1e6), both raised by log(1e6).
    const float trCap = grabCut.m_graph->TerminalWeight(0, 0);
    EXPECT_TRUE(std::isfinite(trCap));
    EXPECT_NEAR(trCap, -std::log(1e-38) - foregroundCost, 1e-2);
    const float flow = grabCut.m_graph->MaxFlow();
    EXPECT_TRUE(std::isfinite(flow));
    EXPECT_EQ(flow, 0.0f); // the smaller link is 0 after raising
    grabCut.UpdateHardSegmentation();
    EXPECT_EQ(grabCut.m_hardSegmentation.at(0, 0), 255);

    ::testing::internal::CaptureStdout();
    grabCut.ComputeAlpha();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(grabCut.m_alphaMap.at<float>(0, 0), 1.0f);
}

TEST_F(GrabCutTest, EdgeMapBlendsByScoreAndClips)
{
    struct Case {
        float g1, g2, score, expected;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0.5f, 0.05f * 0.85f},           // score 0.5 takes the fixed 0.85 / 0.15 blend
        {1.0f, 0.0f, 0.4999f, 0.05f * (1 - 0.25f * 0.4999f)},
        {1.0f, 0.0f, 0.0f, 1.0f},                     // no separation: the frame's edges alone
        {0.9f, 0.86f, 0.8f, 0.05f * (0.85f * 0.9f + 0.15f)}, // g2 above 0.85 counts as 1
        {0.95f, 0.8f, 1.0f, 0.85f * 0.95f + 0.15f * 0.8f}, // between 0.92 and 0.98: kept
        {0.99f, 0.99f, 1.0f, 1.0f},                   // above 0.98: flat
        // The float nearest each threshold lies just above it.
        {0.9f, 0.85f, 0.8f, 0.05f * (0.85f * 0.9f + 0.15f)}, // g2 0.85f is above 0.85
        {0.98f, 0.0f, 0.0f, 1.0f},                    // 0.98f is above 0.98: flat
        {0.92f, 0.0f, 0.0f, 0.92f},                   // 0.92f is above 0.92: kept
        {std::nextafter(0.92f, 0.0f), 0.0f, 0.0f, 0.05f * std::nextafter(0.92f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.g1 << " " << c.g2 << " " << c.score);
        // The second pixel keeps the minimum of the map away from the tested one.
        cv::Mat g1 = (cv::Mat_<float>(1, 2) << c.g1, 0.0f);
        cv::Mat g2 = (cv::Mat_<float>(1, 2) << c.g2, 0.0f);
        const cv::Mat g = CTestGrabCut::CombineEdgeMaps(g1, g2, c.score, cv::Mat::zeros(1, 2, CV_8UC1));
        EXPECT_NEAR(g.at<float>(0, 0), c.expected, 1e-6f);
    }
}

// The init map's thresholds on the seed-model probability, at the floats
// around them (0.4f and 0.6f both lie just above the decimal value).
TEST_F(GrabCutTest, InitMapThresholdsOnTheProbability)
{
    struct Case {
        uchar mask;
        float p;
        float init;
    };
    const Case cases[] = {
        {255, 0.4f, 0.9f},
        {255, std::nextafter(0.4f, 0.0f), 0.5f},
        {255, 1.0f, 0.9f},
        {0, std::nextafter(0.6f, 0.0f), 0.1f},
        {0, 0.6f, 0.5f},
        {0, 0.0f, 0.1f},
    };
    const int n = static_cast<int>(std::size(cases));
    CTestGrabCut grabCut(cv::Mat(1, n, CV_8UC3, cv::Scalar(10, 20, 30)), DefaultParams());
    grabCut.m_probabilityImage = cv::Mat(1, n, CV_32FC1);
    for (int k = 0; k < n; ++k) {
        grabCut.m_mask.at<uchar>(0, k) = cases[k].mask;
        grabCut.m_probabilityImage.at<float>(0, k) = cases[k].p;
    }
    cv::Mat before;
    const cv::Mat init = grabCut.BuildInitMap(before);
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(::testing::Message() << "mask " << int(cases[k].mask) << ", p " << cases[k].p);
        EXPECT_EQ(init.at<float>(0, k), cases[k].init);
        EXPECT_EQ(before.at<cv::Vec3b>(0, k), cases[k].mask ? cv::Vec3b(10, 20, 30) : cv::Vec3b(128, 128, 128));
    }
}

TEST_F(GrabCutTest, BoundarySeedsLowerTheEdgeMap)
{
    cv::Mat g1 = (cv::Mat_<float>(1, 3) << 0.6f, 0.6f, 0.95f);
    cv::Mat g2 = (cv::Mat_<float>(1, 3) << 0.6f, 0.6f, 0.8f);
    cv::Mat seeds = (cv::Mat_<uchar>(1, 3) << 0, kSeedCode[HardBoundary], kSeedCode[SoftBoundary]);
    const cv::Mat g = CTestGrabCut::CombineEdgeMaps(g1, g2, 1.0f, seeds);
    const float m = 0.05f * 0.6f; // the minimum before the seeds are marked
    EXPECT_NEAR(g.at<float>(0, 0), m, 1e-7f);
    EXPECT_NEAR(g.at<float>(0, 1), m * m * m, 1e-9f);
    EXPECT_NEAR(g.at<float>(0, 2), (0.85f * 0.95f + 0.15f * 0.8f) * m * m, 1e-8f);
}

// Writes no file: outside the fixture, so that the forked child leaves no directory behind.
TEST(GrabCutFailureTest, InvalidTrimapValueEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool inUpdate : {false, true}) {
        SCOPED_TRACE(inUpdate ? "UpdateHardSegmentation" : "BuildGraph");
        EXPECT_EXIT(
            {
                CTestGrabCut grabCut(TwoRegionFrame(4, 3), DefaultParams());
                if (inUpdate)
                    grabCut.BuildGraph();
                grabCut.m_trimap.at(1, 2) = 2;
                dup2(2, 1); // the message goes to standard output
                if (inUpdate)
                    grabCut.UpdateHardSegmentation();
                else
                    grabCut.BuildGraph();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            "Invalid value of m_trimap in CGrabCut::UpdateHardSegmentation\\(\\)\\. Exit\\.");
    }
}

} // namespace
