#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "RandomWalksTestSupport.h"
#include "contour/SplitBregman.h"
#include "support/FailingContourArrays.h"
#include "segment/Gmm.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetPriorRow(CRandomWalks& rw, int row, const std::vector<float>& values)
{
    for (int c = 0; c < (int)values.size(); ++c)
        rw.m_prior.at<float>(row, c) = values[c];
}

} // namespace

TEST(FastModeAlpha, RemapStretchesConfidentValuesAndKeepsTheMiddleBand)
{
    struct Case {
        float in, out;
    };
    for (const Case tc : {Case{1.0f, 1.0f}, Case{0.55f, 0.7f}, Case{0.775f, 0.85f}, Case{0.5f, 0.5f},
                          Case{0.52f, 0.52f}, Case{0.45f, 0.3f}, Case{0.225f, 0.15f}, Case{0.0f, 0.0f}})
        EXPECT_FLOAT_EQ(CRandomWalks::RemapGeodesicAlpha(tc.in), tc.out) << tc.in;
    // Foreground seeds must stay at 1 exactly: they become hard constraints.
    EXPECT_GE(CRandomWalks::RemapGeodesicAlpha(1.0f), 1.0f);
}

TEST(FastModeAlpha, GeodesicDistancesFollowPriorChangesAlongEightConnectedPaths)
{
    struct Case {
        const char* name;
        std::vector<std::vector<int>> seeds;
        std::vector<std::vector<float>> prior;
        int row, col;
        float alpha;
    };
    const Case cases[] = {
        // Equal distances (both 0) give 0.5.
        {"EqualDistances", {{64, 0, 128}}, {{0.3f, 0.3f, 0.3f}}, 0, 1, 0.5f},
        {"HalfWayUpTheRamp", {{64, 0, 0, 0, 128}}, {{1, 1, 0.5f, 0, 0}}, 0, 2, 0.5f},
        {"NearForeground", {{64, 0, 0, 0, 128}}, {{1, 1, 0.5f, 0, 0}}, 0, 1, 1.0f / (1.0f + 1e-7f)},
        {"NearBackground", {{64, 0, 0, 0, 128}}, {{1, 1, 0.5f, 0, 0}}, 0, 3, 1e-7f / (1.0f + 1e-7f)},
        // A free diagonal step: dF = 0 along the diagonal, dB = 1.
        {"Diagonal", {{64, 0, 0}, {0, 0, 0}, {128, 0, 0}}, {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}, 2, 2, 1.0f / (1.0f + 1e-7f)},
        // No background seed: dB is the floor, so alpha is tiny unless dF is too.
        {"NoBackgroundFar", {{64, 0, 0}}, {{1, 0.9f, 0.9f}}, 0, 2, 1e-7f / (1e-7f + 0.1f)},
        {"NoBackgroundSamePrior", {{64, 0, 0}}, {{1, 1, 0.9f}}, 0, 1, 0.5f},
        {"Unreached", {{0, 0}}, {{0.2f, 0.7f}}, 0, 1, 0.5f},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int rows = (int)tc.seeds.size(), cols = (int)tc.seeds[0].size();
        CRandomWalks rw(FlatFrame(rows, cols), TestParams(2, 1, 0));
        rw.m_seedMap = SeedMap(tc.seeds);
        for (int r = 0; r < rows; ++r)
            SetPriorRow(rw, r, tc.prior[r]);
        rw.GeodesicAlpha();
        EXPECT_NEAR(rw.m_alphaMap.at<float>(tc.row, tc.col), tc.alpha, 1e-6);
        // Seeds are fixed whatever their distances.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (tc.seeds[r][c] == 64) {
                    EXPECT_EQ(rw.m_alphaMap.at<float>(r, c), 1.0f);
                } else if (tc.seeds[r][c] == 128) {
                    EXPECT_EQ(rw.m_alphaMap.at<float>(r, c), 0.0f);
                }
            }
        rw.AlphaToMask();
        EXPECT_EQ(rw.m_mask.at<uchar>(tc.row, tc.col), tc.alpha >= 0.5f ? 255 : 0);
    }
}

TEST(RefinementInputs, HardConstraintsFromAlpha)
{
    struct Case {
        float alpha, hard;
    };
    const Case cases[] = {{1.0f, 1.0f}, {1.2f, 1.0f}, {0.9999f, 0.5f}, {0.5f, 0.5f},
                          {0.021f, 0.5f}, {0.019f, 0.0f}, {0.0f, 0.0f}};
    const int n = static_cast<int>(std::size(cases));
    CRandomWalks rw(FlatFrame(1, n), TestParams());
    for (int c = 0; c < n; ++c)
        rw.m_alphaMap.at<float>(0, c) = cases[c].alpha;
    const cv::Mat hard = rw.HardConstraintMap();
    for (int c = 0; c < n; ++c)
        EXPECT_EQ(hard.at<float>(0, c), cases[c].hard) << "alpha " << cases[c].alpha;
}

// One pixel, a flat prior (its edge map is 1 everywhere, so the prior's part
// is 1 in the fast mode), the frame's edge map value s.
struct RefinementWeightCase {
    int accurateMode;
    float score;
    float s;
    float g;
};

class RefinementWeights : public ::testing::TestWithParam<RefinementWeightCase> {};

TEST_P(RefinementWeights, EdgeMapMixedClampedAndThresholded)
{
    const RefinementWeightCase tc = GetParam();
    CRandomWalks rw(FlatFrame(1, 1), TestParams(2, 1, tc.accurateMode));
    rw.m_prior.setTo(0.3f);
    const cv::Mat g = rw.RefinementEdgeWeights(cv::Mat(1, 1, CV_32FC1, cv::Scalar(tc.s)), tc.score);
    EXPECT_NEAR(g.at<float>(0, 0), tc.g, 1e-6f * tc.g);
}

INSTANTIATE_TEST_SUITE_P(
    RandomWalks, RefinementWeights,
    ::testing::Values(
        // Accurate mode: s limited to [0.0001, 1], then up to 0.92 scaled by
        // 0.05, above 0.98 set to 1, in between kept.
        RefinementWeightCase{1, 0.7f, 0.0f, 0.000005f}, RefinementWeightCase{1, 0.7f, 0.5f, 0.025f},
        RefinementWeightCase{1, 0.7f, 0.919f, 0.04595f}, RefinementWeightCase{1, 0.7f, 0.921f, 0.921f},
        RefinementWeightCase{1, 0.7f, 0.979f, 0.979f}, RefinementWeightCase{1, 0.7f, 0.981f, 1.0f},
        RefinementWeightCase{1, 0.7f, 1.5f, 1.0f},
        // Fast mode, score at least 0.5: 0.85 s + 0.15.
        RefinementWeightCase{0, 0.5f, 0.0f, 0.0075f}, RefinementWeightCase{0, 0.9f, 0.9f, 0.04575f},
        RefinementWeightCase{0, 0.9f, 0.96f, 0.966f}, RefinementWeightCase{0, 0.9f, 1.0f, 1.0f},
        // Fast mode, score below 0.5: (1 - score/4) s + score/4.
        RefinementWeightCase{0, 0.4f, 0.0f, 0.005f}, RefinementWeightCase{0, 0.4f, 0.95f, 0.955f},
        RefinementWeightCase{0, 0.0f, 0.5f, 0.025f}));

TEST(RefinementInputs, BoundarySeedsGetTheFramesSmallestWeight)
{
    // Accurate mode; after the thresholds g = 0.025, 0.95, 0.95, 0.95: m = 0.025.
    CRandomWalks rw(FlatFrame(1, 4), TestParams(2, 1, 1));
    rw.m_seedMap = SeedMap({{0, 196, 255, 64}});
    cv::Mat s(1, 4, CV_32FC1, cv::Scalar(0.95f));
    s.at<float>(0, 0) = 0.5f;
    const cv::Mat g = rw.RefinementEdgeWeights(s, 0.7f);
    const float m = 0.025f;
    EXPECT_FLOAT_EQ(g.at<float>(0, 0), m);
    EXPECT_FLOAT_EQ(g.at<float>(0, 1), m * m * m); // hard boundary
    EXPECT_FLOAT_EQ(g.at<float>(0, 2), 0.95f * m * m); // soft boundary
    EXPECT_FLOAT_EQ(g.at<float>(0, 3), 0.95f); // other seeds are untouched
}

// Clean-up on a 40 x 40 frame: the hole limit is 40 * 40 / 16 = 100.
struct CleanUpCase {
    const char* name;
    std::vector<cv::Rect> foreground; // painted 255 in the mask
    std::vector<cv::Rect> holes;      // painted back to 0
    std::vector<cv::Point> fgSeeds;
    std::vector<cv::Point> bgSeeds;
    float refined;                    // m_refinedMap everywhere
    cv::Point probe;
    uchar expected;
};

class CleanUp : public ::testing::TestWithParam<CleanUpCase> {};

TEST_P(CleanUp, KeepsSeededPiecesAndFillsSmallUndecidedHoles)
{
    const CleanUpCase& tc = GetParam();
    CRandomWalks rw(FlatFrame(40, 40), TestParams());
    for (const cv::Rect& r : tc.foreground)
        rw.m_mask(r).setTo(255);
    for (const cv::Rect& r : tc.holes)
        rw.m_mask(r).setTo(0);
    for (const cv::Point& p : tc.fgSeeds)
        rw.m_seedMap.at<uchar>(p) = 64;
    for (const cv::Point& p : tc.bgSeeds)
        rw.m_seedMap.at<uchar>(p) = 128;
    rw.m_refinedMap.setTo(tc.refined);

    rw.CleanUpMask();
    EXPECT_EQ(rw.m_mask.at<uchar>(tc.probe), tc.expected);
    EXPECT_EQ(rw.m_mask.at<uchar>(39, 39), 0); // the surrounding background stays
}

const cv::Rect kRegion(2, 2, 30, 30);
const cv::Point kInRegion(3, 3);

INSTANTIATE_TEST_SUITE_P(
    RandomWalks, CleanUp,
    ::testing::Values(
        // A 3 x 3 island has area 4: removed although it holds a seed.
        CleanUpCase{"SmallSeededIslandRemoved", {cv::Rect(5, 5, 3, 3)}, {}, {{6, 6}}, {}, 1.0f, {6, 6}, 0},
        CleanUpCase{"SeededPieceKept", {kRegion}, {}, {kInRegion}, {}, 0.0f, {20, 20}, 255},
        CleanUpCase{"LargeUnseededPieceRemoved", {kRegion, cv::Rect(34, 0, 6, 40)}, {}, {kInRegion}, {}, 1.0f,
                    {36, 20}, 0},
        // One-pixel hole: area 0, filled whatever the refined labelling says...
        CleanUpCase{"OnePixelHoleFilled", {kRegion}, {cv::Rect(20, 20, 1, 1)}, {kInRegion}, {}, 0.0f, {20, 20}, 255},
        // ...unless it holds a background seed.
        CleanUpCase{"OnePixelHoleWithBackgroundSeed", {kRegion}, {cv::Rect(20, 20, 1, 1)}, {kInRegion}, {{20, 20}},
                    1.0f, {20, 20}, 0},
        // A 3 x 6 hole has area 10 and 18 pixels: the mean is their sum over 10.
        CleanUpCase{"HoleMeanAboveBoundFilled", {kRegion}, {cv::Rect(10, 10, 3, 6)}, {kInRegion}, {}, 0.25f,
                    {11, 12}, 255},
        CleanUpCase{"HoleMeanLowStays", {kRegion}, {cv::Rect(10, 10, 3, 6)}, {kInRegion}, {}, 0.2f, {11, 12}, 0},
        // Area 100 reaches the limit: background however sure the refined map is.
        CleanUpCase{"HoleAtLimitStays", {kRegion}, {cv::Rect(10, 10, 11, 11)}, {kInRegion}, {}, 1.0f, {15, 15}, 0},
        CleanUpCase{"HoleBelowLimitFilled", {kRegion}, {cv::Rect(10, 10, 11, 10)}, {kInRegion}, {}, 1.0f, {15, 15},
                    255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanUpBoundary, HoleMeanOfExactlyPointFourStaysBackground)
{
    // 3 x 6 hole, area 10: sixteen pixels of 0.25 and two of x give a mean of
    // (4 + 2x) / 10: 0.4 exactly for x = 0, 0.5 for x = 0.5.
    for (const float x : {0.0f, 0.5f}) {
        CRandomWalks rw(FlatFrame(40, 40), TestParams());
        rw.m_mask(kRegion).setTo(255);
        const cv::Rect hole(10, 10, 3, 6);
        rw.m_mask(hole).setTo(0);
        rw.m_seedMap.at<uchar>(kInRegion) = 64;
        rw.m_refinedMap(hole).setTo(0.25f);
        rw.m_refinedMap.at<float>(10, 10) = x;
        rw.m_refinedMap.at<float>(15, 12) = x;
        rw.CleanUpMask();
        EXPECT_EQ(cv::countNonZero(rw.m_mask(hole)), x == 0.0f ? 0 : 18) << "x = " << x;
    }
}

class ColorPrior : public TempDirTest {};

TEST_F(ColorPrior, ScoreGoesToTheTruncatedReportFileNotToStandardOutput)
{
    cv::Mat frame = FlatFrame(10, 10, 30);
    frame.colRange(5, 10).setTo(cv::Scalar(40, 200, 220));
    frame.at<cv::Vec3b>(2, 2) = {34, 28, 31};
    frame.at<cv::Vec3b>(7, 7) = {44, 197, 223};
    CRandomWalks rw(frame, TestParams());
    rw.m_seedMap.colRange(0, 2).setTo(128);
    rw.m_seedMap.colRange(8, 10).setTo(64);
    {
        std::ofstream old("example1.txt");
        old << "an older and much longer report\nwith two lines\n";
    }

    CGmm bg(5), fg(5);
    float score = -1;
    const std::string out = CaptureOutput([&] { score = rw.BuildColorPrior(bg, fg); });
    EXPECT_EQ(out.find("KL-divergence"), std::string::npos);
    std::ostringstream line;
    line << "KL-divergence between foreground and background GMMs is ";
    const std::string report = ReadFile("example1.txt");
    ASSERT_EQ(report.rfind(line.str(), 0), 0u) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);
    EXPECT_NEAR(std::stod(report.substr(line.str().size())), score, 1e-5);

    EXPECT_GT(score, 0.5f);
    EXPECT_GT(rw.m_prior.at<float>(5, 9), 0.9f);
    EXPECT_LT(rw.m_prior.at<float>(5, 0), 0.1f);

    // An unwritable report path is skipped silently.
    rw.SetScoreReportPath("no_such_folder/score.txt");
    float again = -1;
    const std::string out2 = CaptureOutput([&] { again = rw.BuildColorPrior(bg, fg); });
    EXPECT_FLOAT_EQ(again, score);
    EXPECT_FALSE(std::filesystem::exists("no_such_folder"));
}

TEST_F(ColorPrior, PerColourDensitiesAreTheModelsAtEveryPixelAndGiveThePerPixelPrior)
{
    // Both modes evaluate the models once per distinct colour of a frame of
    // 8-bit colours; a frame holding a value that no byte gives evaluates them
    // pixel by pixel. Every way must give the same prior.
    cv::Mat frame = FlatFrame(9, 12, 30);
    frame.colRange(6, 12).setTo(cv::Scalar(40, 200, 220));
    for (int r = 0; r < 9; ++r)
        frame.at<cv::Vec3b>(r, r) = cv::Vec3b(static_cast<uchar>(10 * r), 90, static_cast<uchar>(250 - 7 * r));
    for (bool bytes : {true, false}) {
        cv::Mat priors[2];
        for (int accurate : {0, 1}) {
            SegmentParams params = TestParams();
            params.accurateMode = accurate;
            CRandomWalks rw(frame, params);
            if (!bytes)
                rw.m_colorImage.at<cv::Vec3f>(4, 2)[0] = 0.3333f;
            rw.m_seedMap.colRange(0, 2).setTo(128);
            rw.m_seedMap.colRange(10, 12).setTo(64);
            CGmm bg(5), fg(5);
            ModelDensities densities;
            CaptureOutput([&] { rw.BuildColorPrior(bg, fg, &densities); });
            priors[accurate] = rw.m_prior.clone();
            ASSERT_EQ(densities.Given(), bytes);
            if (!densities.Given())
                continue;
            for (int r = 0; r < frame.rows; ++r)
                for (int c = 0; c < frame.cols; ++c) {
                    const cv::Vec3f colour = rw.m_colorImage.at<cv::Vec3f>(r, c);
                    const int32_t k = densities.pixelColours[r * frame.cols + c];
                    ASSERT_EQ(densities.background[k], bg.Probability(&colour[0])) << r << "," << c;
                    ASSERT_EQ(densities.foreground[k], fg.Probability(&colour[0])) << r << "," << c;
                }
            // A second press on the kept segmenter gives the same prior.
            CGmm bg2(5), fg2(5);
            CaptureOutput([&] { rw.BuildColorPrior(bg2, fg2); });
            EXPECT_EQ(cv::norm(priors[0], rw.m_prior, cv::NORM_INF), 0.0);
        }
        EXPECT_EQ(cv::norm(priors[0], priors[1], cv::NORM_INF), 0.0) << bytes;
    }
}

TEST_F(ColorPrior, IdenticalModelsGiveAnUndecidedPriorInsteadOfNaN)
{
    // One colour everywhere: both models and densities coincide, the density
    // range is empty.
    CRandomWalks rw(FlatFrame(6, 6, 90), TestParams());
    rw.m_seedMap.at<uchar>(0, 0) = 64;
    rw.m_seedMap.at<uchar>(5, 5) = 128;
    CGmm bg(5), fg(5);
    float score = -1;
    CaptureOutput([&] { score = rw.BuildColorPrior(bg, fg); });
    EXPECT_EQ(score, 0.0f);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(rw.m_prior.at<float>(r, c), 0.5f);
}

// A small real-looking frame: a crop of the sample sequence as background and
// a shaded, noisy ellipse pasted on it, with the ellipse as the known mask.
class SegmentRun : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        cv::Mat sample = cv::imread(std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg");
        ASSERT_FALSE(sample.empty());
        cv::resize(sample(cv::Rect(0, 0, 320, 240)), m_frame, cv::Size(120, 90), 0, 0, cv::INTER_AREA);

        m_truth = cv::Mat::zeros(m_frame.size(), CV_8UC1);
        cv::ellipse(m_truth, cv::Point(60, 45), cv::Size(30, 22), 20, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::RNG rng(7);
        for (int r = 0; r < m_frame.rows; ++r)
            for (int c = 0; c < m_frame.cols; ++c)
                if (m_truth.at<uchar>(r, c)) {
                    const double shade = 0.8 + 0.4 * c / m_frame.cols;
                    m_frame.at<cv::Vec3b>(r, c) = {cv::saturate_cast<uchar>(40 * shade + rng.gaussian(6)),
                                                   cv::saturate_cast<uchar>(60 * shade + rng.gaussian(6)),
                                                   cv::saturate_cast<uchar>(200 * shade + rng.gaussian(6))};
                }

        // Scribbles as the pipeline rasterises them: red inside, blue around.
        m_seeds = cv::Mat::zeros(m_frame.size(), CV_8UC3);
        const cv::Scalar red(0, 0, 255), blue(255, 0, 0);
        cv::line(m_seeds, {45, 40}, {75, 50}, red, 3);
        cv::line(m_seeds, {60, 33}, {60, 57}, red, 3);
        cv::rectangle(m_seeds, cv::Rect(4, 4, 112, 82), blue, 3);
        cv::line(m_seeds, {20, 80}, {100, 80}, blue, 3);
    }

    double IoU(const cv::Mat& mask) const
    {
        const double inter = cv::countNonZero(mask & m_truth);
        const double uni = cv::countNonZero(mask | m_truth);
        return inter / uni;
    }

    cv::Mat m_frame, m_truth, m_seeds;
};

TEST_F(SegmentRun, BothModesRecoverTheObjectFromScribbles)
{
    struct Case {
        int accurateMode;
        int rwModel;
    };
    // rwModel is not read in the fast mode.
    for (const Case tc : {Case{0, 4}, Case{1, 1}, Case{1, 0}, Case{1, 2}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << tc.accurateMode << " model " << tc.rwModel);
        std::filesystem::remove("FG_before_refined.bmp");
        std::filesystem::remove("refined_foreground.bmp");
        CRandomWalks rw(m_frame, TestParams(2, tc.rwModel, tc.accurateMode));
        const std::string out = CaptureOutput([&] {
            rw.SetSeeds(m_seeds);
            rw.Segment(false);
        });
        EXPECT_TRUE(rw.RefusalMessage().empty());
        EXPECT_GT(IoU(rw.m_mask), 0.9) << out.substr(0, 2000);
        for (float v : cv::Mat_<float>(rw.m_alphaMap))
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        EXPECT_TRUE(std::filesystem::exists("FG_before_refined.bmp"));
        const cv::Mat preview = cv::imread("refined_foreground.bmp");
        ASSERT_EQ(preview.size(), m_frame.size());
        // Background is grey, the object keeps its colours.
        EXPECT_EQ(preview.at<cv::Vec3b>(2, 2), cv::Vec3b(128, 128, 128));
        EXPECT_EQ(preview.at<cv::Vec3b>(45, 60), m_frame.at<cv::Vec3b>(45, 60));
        EXPECT_TRUE(std::filesystem::exists("example1.txt"));
        if (tc.accurateMode == 0) {
            EXPECT_EQ(out.find("Number of unknowns"), std::string::npos);
        }
    }
}

TEST_F(SegmentRun, RefusesWithoutBothSeedClassesAndKeepsResults)
{
    CRandomWalks rw(m_frame, TestParams(2, 1, 0));
    rw.m_alphaMap.setTo(0.25f);
    rw.m_mask.setTo(7);
    rw.m_refinedMap.setTo(0.75f);

    cv::Mat onlyRed = m_seeds.clone();
    onlyRed.setTo(cv::Scalar(0, 0, 0), m_seeds == cv::Scalar(255, 0, 0));
    cv::Mat onlyBlue = cv::Mat::zeros(m_seeds.size(), CV_8UC3);
    cv::rectangle(onlyBlue, cv::Rect(4, 4, 112, 82), cv::Scalar(255, 0, 0), 3);
    const std::string message = "Segment needs at least one foreground and one background seed.";
    for (const cv::Mat* seeds : {&onlyRed, &onlyBlue}) {
        const std::string out = CaptureOutput([&] {
            rw.SetSeeds(*seeds);
            rw.Segment(false);
        });
        EXPECT_NE(out.find(message + "\n"), std::string::npos) << out;
        EXPECT_EQ(rw.RefusalMessage(), message);
        EXPECT_EQ(cv::countNonZero(rw.m_alphaMap != 0.25f), 0);
        EXPECT_EQ(cv::countNonZero(rw.m_mask != 7), 0);
        EXPECT_EQ(cv::countNonZero(rw.m_refinedMap != 0.75f), 0);
        EXPECT_FALSE(std::filesystem::exists("example1.txt"));
    }

    // A complete set of seeds runs again and clears the refusal.
    CaptureOutput([&] {
        rw.SetSeeds(m_seeds);
        rw.Segment(true);
    });
    EXPECT_TRUE(rw.RefusalMessage().empty());
    EXPECT_GT(IoU(rw.m_mask), 0.9);
}

TEST_F(SegmentRun, FailedRefinementThresholdsTheFirstAlphaInsteadOfAStaleMap)
{
    CRandomWalks rw(m_frame, TestParams(2, 1, 0));
    rw.m_refinedMap.setTo(0.75f); // what an earlier run might have left
    FailingContourArrays arrays(1u);
    rw.SetContourAllocator(&arrays);
    const std::string out = CaptureOutput([&] {
        rw.SetSeeds(m_seeds);
        rw.Segment(false);
    });
    EXPECT_NE(out.find("Memory allocation failure"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("the mask follows the first alpha"), std::string::npos);
    EXPECT_EQ(cv::countNonZero(rw.m_refinedMap != rw.m_alphaMap), 0);
    // The stale all-foreground map would give an IoU far below this.
    EXPECT_GT(IoU(rw.m_mask), 0.8);
}

TEST_F(SegmentRun, UnknownModelInAccurateModeChangesNoResult)
{
    CRandomWalks rw(m_frame, TestParams(2, 4, 1));
    rw.m_alphaMap.setTo(0.25f);
    rw.m_mask.setTo(7);
    rw.m_refinedMap.setTo(0.75f);
    const std::string out = CaptureOutput([&] {
        rw.SetSeeds(m_seeds);
        rw.Segment(false);
    });
    EXPECT_NE(out.find("Unknown RW model. Return.\n"), std::string::npos);
    EXPECT_EQ(rw.RefusalMessage(), "Unknown RW model. Return.");
    EXPECT_EQ(cv::countNonZero(rw.m_alphaMap != 0.25f), 0);
    EXPECT_EQ(cv::countNonZero(rw.m_mask != 7), 0);
    EXPECT_EQ(cv::countNonZero(rw.m_refinedMap != 0.75f), 0);
    EXPECT_FALSE(std::filesystem::exists("FG_before_refined.bmp"));
    // The prior and, for weight type 2, the prior weight were already updated.
    EXPECT_GT(cv::countNonZero(rw.m_prior), 0);
    EXPECT_NE(rw.m_gamma, 1.0);
}

TEST_F(SegmentRun, PriorWeightFollowsTheSeparationScoreOnlyForMixedWeights)
{
    for (const int type : {1, 2, 5}) {
        SCOPED_TRACE(type);
        SegmentParams params = TestParams(type, 1, 0);
        params.priorScale = 0.5;
        CRandomWalks rw(m_frame, params);
        CaptureOutput([&] {
            rw.SetSeeds(m_seeds);
            rw.Segment(false);
        });
        const std::string report = ReadFile("example1.txt");
        const double score = std::stod(report.substr(report.rfind(' ') + 1));
        if (type == 1) {
            EXPECT_DOUBLE_EQ(rw.m_gamma, 0.5);
        } else {
            EXPECT_NEAR(rw.m_gamma, 0.5 * score, 1e-5);
        }
        EXPECT_DOUBLE_EQ(rw.m_betaEff, 3.0); // the fast mode never normalises
    }
}

// Everything a fast press reads from the frame alone is kept by the segmenter;
// a press on a kept segmenter must give exactly what a fresh one gives, and so
// must one thread and two.
class FastPress : public SegmentRun {
protected:
    struct Result {
        cv::Mat alpha, refined, mask, prior, foreground, background;
        std::string previewBefore, previewAfter;
    };

    void SetUp() override
    {
        SegmentRun::SetUp();
        // Large enough that the parallel loops really split the frame.
        cv::resize(m_frame, m_frame, cv::Size(360, 270), 0, 0, cv::INTER_LINEAR);
        cv::resize(m_truth, m_truth, m_frame.size(), 0, 0, cv::INTER_NEAREST);
        cv::resize(m_seeds, m_seeds, m_frame.size(), 0, 0, cv::INTER_NEAREST);
    }

    static Result Press(CRandomWalks& rw, const cv::Mat& seeds, bool incremental)
    {
        CaptureOutput([&] {
            rw.SetSeeds(seeds);
            rw.Segment(incremental);
        });
        EXPECT_TRUE(rw.RefusalMessage().empty()) << rw.RefusalMessage();
        Result result;
        result.alpha = rw.m_alphaMap.clone();
        result.refined = rw.m_refinedMap.clone();
        result.mask = rw.m_mask.clone();
        result.prior = rw.m_prior.clone();
        ComposeLayers(rw, result.foreground, result.background);
        result.previewBefore = ReadFile("FG_before_refined.bmp");
        result.previewAfter = ReadFile("refined_foreground.bmp");
        return result;
    }

    static void ExpectSame(const Result& a, const Result& b)
    {
        EXPECT_EQ(cv::norm(a.alpha, b.alpha, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(a.refined, b.refined, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::countNonZero(a.mask != b.mask), 0);
        EXPECT_EQ(cv::norm(a.prior, b.prior, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(a.foreground, b.foreground, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(a.background, b.background, cv::NORM_INF), 0.0);
        EXPECT_FALSE(a.previewBefore.empty());
        EXPECT_EQ(a.previewBefore, b.previewBefore);
        EXPECT_EQ(a.previewAfter, b.previewAfter);
    }
};

TEST_F(FastPress, AKeptSegmenterGivesWhatAFreshOneGives)
{
    // The first press sees only part of the strokes, as when the user adds one later.
    cv::Mat partial = m_seeds.clone();
    partial(cv::Rect(0, m_frame.rows * 2 / 3, m_frame.cols, m_frame.rows / 3)).setTo(cv::Scalar::all(0));
    for (const bool incremental : {false, true}) {
        SCOPED_TRACE(incremental);
        CRandomWalks kept(m_frame, TestParams(1, 1, 0));
        const Result first = Press(kept, partial, false);
        const Result second = Press(kept, m_seeds, incremental);
        CRandomWalks fresh(m_frame, TestParams(1, 1, 0));
        const Result expected = Press(fresh, m_seeds, false);
        ExpectSame(second, expected);
        EXPECT_GT(IoU(expected.mask), 0.9);
        // The stroke made a difference, so the kept press did not simply repeat the first.
        EXPECT_GT(cv::norm(first.alpha, expected.alpha, cv::NORM_INF), 0.0);
    }
}

TEST_F(FastPress, OneThreadAndTwoGiveTheSameResult)
{
    Result results[2];
    for (const int threads : {1, 2}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        CRandomWalks rw(m_frame, TestParams(1, 1, 0));
        results[threads - 1] = Press(rw, m_seeds, false);
    }
    ExpectSame(results[0], results[1]);
    EXPECT_GT(IoU(results[0].mask), 0.9);
}

namespace {

// A textured orange object that reaches from green grass into blue water; one
// click on the object and one on the grass leave the water's colour to neither.
struct ObjectAtTheWater {
    cv::Mat frame = cv::Mat(90, 160, CV_8UC3);
    cv::Rect object{30, 25, 90, 40};
    cv::Rect water{110, 0, 50, 90};
    cv::Mat seeds = cv::Mat::zeros(90, 160, CV_8UC3);

    ObjectAtTheWater()
    {
        cv::RNG rng(11);
        for (int r = 0; r < frame.rows; ++r)
            for (int c = 0; c < frame.cols; ++c) {
                const cv::Vec3d base = object.contains({c, r}) ? cv::Vec3d(40, 140, 230)
                                       : water.contains({c, r}) ? cv::Vec3d(170, 110, 40)
                                                                : cv::Vec3d(50, 160, 70);
                const double t = rng.uniform(0.85, 1.15);
                for (int k = 0; k < 3; ++k)
                    frame.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uchar>(base[k] * t + rng.uniform(-4, 5));
            }
        cv::circle(seeds, {55, 45}, 5, cv::Scalar(0, 0, 255), cv::FILLED);
        cv::circle(seeds, {15, 80}, 5, cv::Scalar(255, 0, 0), cv::FILLED);
    }
};

} // namespace

class ClickedObject : public TempDirTest {};

TEST_F(ClickedObject, FastModeLeavesAColourNoClickExplainsToTheBackground)
{
    const ObjectAtTheWater scene;
    CRandomWalks rw(scene.frame, TestParams(2, 1, 0));
    CaptureOutput([&] {
        rw.SetSeeds(scene.seeds);
        rw.Segment(false);
    });
    ASSERT_TRUE(rw.RefusalMessage().empty());
    cv::Mat truth = cv::Mat::zeros(scene.frame.size(), CV_8UC1);
    truth(scene.object).setTo(255);
    const cv::Mat outside = rw.m_mask & ~truth;
    const cv::Mat inside = rw.m_mask & truth;
    EXPECT_LT(cv::countNonZero(outside(scene.water)), 0.02 * scene.water.area());
    EXPECT_GT(cv::countNonZero(inside), 0.9 * scene.object.area());
}
