#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "RandomWalksTestSupport.h"
#include "segment/Gmm.h"
#include "segment/IntImage.h"

namespace {

// A reddish object on green grass beside blue water, with grain, 120 x 90.
cv::Mat Scene()
{
    cv::Mat frame(90, 120, CV_8UC3);
    cv::RNG rng(5);
    const cv::Rect object(25, 20, 60, 40);
    for (int r = 0; r < frame.rows; ++r)
        for (int c = 0; c < frame.cols; ++c) {
            const cv::Vec3d base = object.contains({c, r}) ? cv::Vec3d(40, 60, 210)
                                   : c >= 95               ? cv::Vec3d(170, 110, 40)
                                                           : cv::Vec3d(50, 160, 70);
            const double t = rng.uniform(0.8, 1.2);
            for (int k = 0; k < 3; ++k)
                frame.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uchar>(base[k] * t + rng.uniform(-6, 7));
        }
    return frame;
}

// One click on the object's corner, one on the grass.
cv::Mat SceneClicks()
{
    cv::Mat seeds = cv::Mat::zeros(90, 120, CV_8UC3);
    cv::circle(seeds, {40, 30}, 3, cv::Scalar(0, 0, 255), cv::FILLED);
    cv::circle(seeds, {10, 80}, 3, cv::Scalar(255, 0, 0), cv::FILLED);
    return seeds;
}

constexpr uchar kForeground = 64;
constexpr uchar kBackground = 128;

} // namespace

TEST(RoughCutFactor, ShrinksByTwoAtLeastAndLargeFramesToTheRoughCutsPixels)
{
    struct Case {
        int width, height, factor;
    } cases[] = {{32, 24, 2},   {481, 321, 2},  {640, 480, 2},   {654, 490, 3},
                 {854, 480, 3}, {1920, 1080, 6}, {1080, 1920, 6}, {4000, 3000, 13}};
    for (const Case& c : cases) {
        const int f = CRandomWalks::RoughCutFactor({c.width, c.height});
        EXPECT_EQ(f, c.factor) << c.width << "x" << c.height;
        EXPECT_LE((c.width / f) * (c.height / f), CRandomWalks::kRoughCutPixels) << c.width << "x" << c.height;
    }
}

class RoughCutTest : public TempDirTest {};

// The rough cut works on the frame shrunk by two here: a one-pixel click keeps
// its class in its cell, a cell holding both classes is left to the cut, and a
// frame whose shrunk copy would be tiny gets no rough cut at all.
TEST_F(RoughCutTest, ClicksSurviveTheShrinkingAndTiesAndTinyFramesAreLeftOut)
{
    struct Case {
        const char* name;
        cv::Size frame;
        std::vector<cv::Point> foreground, background;
        bool cut;
    } cases[] = {
        {"one-pixel clicks", {120, 90}, {{51, 41}}, {{101, 81}}, true},
        {"both classes in one cell", {120, 90}, {{50, 40}}, {{51, 41}}, false},
        {"shrunk frame below 16 px", {31, 90}, {{5, 41}}, {{25, 81}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame;
        cv::resize(Scene(), frame, c.frame, 0, 0, cv::INTER_AREA);
        CRandomWalks rw(frame, TestParams(2, 1, 0));
        rw.m_seedMap = cv::Mat::zeros(c.frame, CV_8UC1);
        for (const cv::Point& p : c.foreground)
            rw.m_seedMap.at<uchar>(p) = kForeground;
        for (const cv::Point& p : c.background)
            rw.m_seedMap.at<uchar>(p) = kBackground;
        cv::Mat rough;
        const std::string out = CaptureOutput([&] { rough = rw.RoughCut(); });
        EXPECT_TRUE(out.empty()) << out;
        if (!c.cut) {
            EXPECT_TRUE(rough.empty());
            continue;
        }
        ASSERT_EQ(rough.size(), cv::Size(c.frame.width / 2, c.frame.height / 2));
        for (const cv::Point& p : c.foreground)
            EXPECT_EQ(rough.at<uchar>(p / 2), 255);
        for (const cv::Point& p : c.background)
            EXPECT_EQ(rough.at<uchar>(p / 2), 0);
    }
}

// The refit moves the models from the seeds to the rough cut's labels: after
// one click on the object, the object's pixels away from the click are
// likelier under the refitted foreground model than under the seeds' one.
TEST_F(RoughCutTest, RefitLearnsTheObjectBeyondTheClick)
{
    const cv::Mat frame = Scene();
    CRandomWalks rw(frame, TestParams(2, 1, 0));
    const cv::Mat seeds = SceneClicks();
    CaptureOutput([&] { rw.SetSeeds(seeds); });

    IntImage labels(frame.cols, frame.rows, 20);
    for (int r = 0; r < frame.rows; ++r)
        for (int c = 0; c < frame.cols; ++c) {
            const uchar s = rw.m_seedMap.at<uchar>(r, c);
            if (s == kForeground || s == kBackground)
                labels.at(r, c) = s == kForeground ? 255 : 0;
        }
    IntImage components(frame.cols, frame.rows);
    CGmm background(5), foreground(5), seedBackground(5), seedForeground(5);
    BuildGmms(seedBackground, seedForeground, components, rw.m_colorImage, labels);
    BuildGmms(background, foreground, components, rw.m_colorImage, labels);
    bool refitted = false;
    CaptureOutput([&] { refitted = rw.RefitToRoughCut(background, foreground, components); });
    ASSERT_TRUE(refitted);

    // The far corner of the object, and the water no seed touched.
    double seedsObject = 0, refitObject = 0, refitWater = 0, seedsWater = 0;
    for (int r = 45; r < 60; ++r)
        for (int c = 70; c < 85; ++c) {
            const float* colour = rw.m_colorImage.ptr<float>(r) + 3 * c;
            seedsObject += std::log(seedForeground.Probability(colour) + 1e-30);
            refitObject += std::log(foreground.Probability(colour) + 1e-30);
        }
    for (int r = 0; r < 90; ++r)
        for (int c = 100; c < 120; ++c) {
            const float* colour = rw.m_colorImage.ptr<float>(r) + 3 * c;
            seedsWater += std::log(seedBackground.Probability(colour) + 1e-30);
            refitWater += std::log(background.Probability(colour) + 1e-30);
        }
    EXPECT_GT(refitObject, seedsObject);
    EXPECT_GT(refitWater, seedsWater);
}

// A press with the rough cut prints and writes what a press without one
// does: one contour's lines, one score line, the two diagnostic images.
TEST_F(RoughCutTest, APressWritesOnlyItsOwnFilesAndLines)
{
    const cv::Mat frame = Scene();
    CRandomWalks rw(frame, TestParams(2, 1, 0));
    const cv::Mat seeds = SceneClicks();
    const std::string out = CaptureOutput([&] {
        rw.SetSeeds(seeds);
        rw.Segment(false);
    });
    ASSERT_TRUE(rw.RefusalMessage().empty());
    size_t contours = 0;
    for (size_t at = out.find("Image size"); at != std::string::npos; at = out.find("Image size", at + 1))
        ++contours;
    EXPECT_EQ(contours, 1u) << out;

    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"FG_before_refined.bmp", "example1.txt", "refined_foreground.bmp"}));
    std::ifstream report("example1.txt");
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_EQ(text.str().find("KL-divergence"), text.str().rfind("KL-divergence")) << text.str();
}
