/*
 * Tests the active contour segmentation and its region term on small drawn frames whose right
 * answer is known. A test paints a frame, fits or sets up the two colour models, passes them with
 * an edge weight and optional map, mask, strokes, band and hard constraints to
 * ActiveContourSegmentation, and thresholds the resulting u at one half to count pixels in
 * rectangles. SwanScene bundles one noisy frame with its models for the tests that compare whole
 * runs. Standard output is captured around the calls, because the printed lines are checked too.
 * Captures cannot be nested, so models are fitted before a run's capture starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/FailingContourArrays.h"

#include "contour/ActiveContour.h"
#include "contour/RegionTerm.h"
#include "contour/SplitBregman.h"
#include "imaging/DistinctColours.h"
#include "segment/Gmm.h"

// The newline that ends the last line adds no entry, while an empty line in between does: "a\n\n"
// gives "a" and "". The size is therefore the number of lines printed.
static std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// compare cuts the range to the length of text, so a text shorter than the prefix gives false and
// does not throw.
static bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Builds the two colour models without their fit lines on the output.
static void FitModels(CGmm& background, CGmm& foreground, const cv::Mat& frame, const IntImage& labels)
{
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(background, foreground, components, frame, labels);
    testing::internal::GetCapturedStdout();
}

// A swan-like silhouette: an oval body, a neck rising from its right end and a head.
static bool InSwan(int x, int y)
{
    // The body is centred on (27, 28) and spans columns 10 to 44 and rows 21 to 35. The neck is
    // four columns wide, and the head is a disc of radius 3 around (44, 9). The shape keeps clear
    // of row 3 and column 3, where SwanScene puts its background strokes.
    const double bx = (x - 27) / 17.0, by = (y - 28) / 7.0;
    const bool body = bx * bx + by * by <= 1.0;
    const bool neck = x >= 39 && x <= 42 && y >= 9 && y <= 24;
    const bool head = (x - 44) * (x - 44) + (y - 9) * (y - 9) <= 9;
    return body || neck || head;
}

// Edge weight in [0, 1]: 1 on flat ground, 0 on the strongest colour edge.
static cv::Mat EdgeWeight(const cv::Mat& frame)
{
    cv::Mat grey, gx, gy;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    // The squared length of the gradient, so no square root is needed.
    cv::Mat s = gx.mul(gx) + gy.mul(gy);
    double mx = 0;
    cv::minMaxLoc(s, nullptr, &mx);
    // Gives 1 where the gradient is zero and 1 / (5 + 1), about 0.17, at the strongest edge; the
    // normalising below stretches that to the full range from 0 to 1. A frame without any gradient
    // has a maximum of 0, and dividing by 1 instead avoids 0 / 0.
    cv::Mat g = 1.0 / (5.0 * s / (mx > 0 ? mx : 1.0) + 1.0);
    cv::normalize(g, g, 0.0, 1.0, cv::NORM_MINMAX);
    return g;
}

// A 60 x 40 frame of a white swan on dark water with sensor noise, colour models
// fitted to stroke-like seeds, a noisy probability map and free hard constraints.
struct SwanScene {
    SwanScene()
    {
        // The seed is fixed, but the standard leaves the method of normal_distribution to the
        // library, so the noise may differ between platforms. Tests that measure the refined shape
        // use bounds for that reason and not exact counts.
        std::mt19937 random(5);
        std::normal_distribution<float> sensor(0.0f, 0.06f), map(0.0f, 0.3f);
        frame.create(kHeight, kWidth, CV_32FC3);
        truth.create(kHeight, kWidth, CV_8UC1);
        probability.create(kHeight, kWidth, CV_32FC1);
        // In the label image 255 marks a foreground stroke, 0 a background stroke, and 20 a pixel
        // under neither.
        IntImage labels(kWidth, kHeight, 20);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool in = InSwan(x, y);
                const cv::Vec3f base = in ? cv::Vec3f(0.85f, 0.85f, 0.82f) : cv::Vec3f(0.35f, 0.28f, 0.18f);
                frame.at<cv::Vec3f>(y, x) = base + cv::Vec3f(sensor(random), sensor(random), sensor(random));
                truth.at<uchar>(y, x) = in ? 255 : 0;
                // The map sits 0.15 to the right side of one half while its noise has a deviation
                // of 0.3. Noise past half a deviation flips a pixel, which happens to about 31 in
                // 100, so the thresholded map alone is a poor mask.
                probability.at<float>(y, x) = std::clamp((in ? 0.65f : 0.35f) + map(random), 0.0f, 1.0f);
                if (y == 28 && x >= 16 && x <= 38)
                    labels.at(y, x) = 255; // a stroke along the body
                if (y == 3 || x == 3)
                    labels.at(y, x) = 0; // strokes along the water's edges
            }
        testing::internal::CaptureStdout();
        BuildGmms(background, foreground, components, frame, labels);
        testing::internal::GetCapturedStdout();
        edge = EdgeWeight(frame);
        // A constraint acts only at exactly 0 or 1, so 0.5 leaves the pixel free.
        hard = cv::Mat(kHeight, kWidth, CV_32FC1, cv::Scalar(0.5f));
    }

    struct Result {
        bool ok;
        cv::Mat u, dx, dy;
        std::string output;
    };

    // Takes the mask and the constraints before the seeds, an order that differs from the call
    // inside. The images are all cv::Mat, so a mix-up would still compile. The frame, the edge
    // weight, the models and the other settings are the same for each run, which lets results be
    // compared directly.
    Result Run(const cv::Mat& p, const cv::Mat& mask, const cv::Mat& h, const cv::Mat& seeds, const cv::Mat& band,
               int mode, float lambda = 1500.0f, ContourArrayAllocator* arrays = nullptr) const
    {
        Result result;
        testing::internal::CaptureStdout();
        result.ok = ActiveContourSegmentation(frame, p, edge, seeds, mask, result.u, result.dx, result.dy, lambda,
                                              10000.0f, background, foreground, h, band, mode, 1, 0.5f, arrays);
        result.output = testing::internal::GetCapturedStdout();
        return result;
    }

    // The baseline: start from the map, with no mask, strokes or band, and with all constraints
    // free.
    Result Refine() const { return Run(probability, cv::Mat(), hard, cv::Mat(), cv::Mat(), 0); }

    static constexpr int kWidth = 60, kHeight = 40;
    cv::Mat frame, truth, probability, edge, hard;
    CGmm background{5}, foreground{5};
    IntImage components;
};

// Two empty masks count as a perfect match, which also avoids dividing by zero. Both images must
// hold bytes, and mask must be at least as large as truth.
static double IntersectionOverUnion(const cv::Mat& mask, const cv::Mat& truth)
{
    int both = 0, either = 0;
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
            const bool a = mask.at<uchar>(y, x) != 0, b = truth.at<uchar>(y, x) != 0;
            both += a && b;
            either += a || b;
        }
    return either ? static_cast<double>(both) / either : 1.0;
}

// The comparison yields a byte image of 255 and 0. A value of exactly one half counts as
// foreground.
static cv::Mat Threshold(const cv::Mat& u)
{
    cv::Mat mask = u >= 0.5f;
    return mask;
}

// Size and type are compared first because != on images that do not fit together throws. A NaN
// differs from itself, so a result containing one is never identical to anything. The images must
// have a single channel for countNonZero.
static bool Identical(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(ActiveContour, RefinesANoisyMapIntoTheShapeAndReportsEachStep)
{
    const SwanScene scene;
    const SwanScene::Result result = scene.Refine();
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.u.type(), CV_32FC1);
    ASSERT_EQ(result.u.size(), scene.frame.size());
    EXPECT_EQ(result.dx.size(), scene.frame.size());
    EXPECT_EQ(result.dy.size(), scene.frame.size());

    double lo = 0, hi = 0;
    cv::minMaxLoc(result.u, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    // Measures the map by the same threshold, so the two bounds show that the improvement comes
    // from the refinement and not from an easy start.
    const double before = IntersectionOverUnion(Threshold(scene.probability), scene.truth);
    const double after = IntersectionOverUnion(Threshold(result.u), scene.truth);
    EXPECT_LT(before, 0.8);
    EXPECT_GT(after, 0.92) << "before " << before;

    const std::vector<std::string> lines = Lines(result.output);
    // An ASSERT, since the lines are indexed below. The blank line and the one holding a single
    // space are counted as well.
    ASSERT_EQ(lines.size(), 8u) << result.output;
    EXPECT_TRUE(StartsWith(lines[0], "KL-divergence between foreground and background GMMs is "));
    EXPECT_EQ(lines[1], "Image size: Ny= 40 and Nx= 60");
    EXPECT_TRUE(StartsWith(lines[2], "Lambda= "));
    // Mu is printed as passed in. For Lambda only the label is checked, because its value may be
    // scaled by the spread of the region term.
    EXPECT_NE(lines[2].find(", Mu= 10000.00000"), std::string::npos);
    const std::string outer = "number of iterations (outer iterations)= ";
    ASSERT_TRUE(StartsWith(lines[3], outer));
    const int iterations = std::stoi(lines[3].substr(outer.size()));
    EXPECT_GE(iterations, 2);
    EXPECT_LE(iterations, 30);
    const std::string inner = "mean number of iterations for Gauss-Seidel (inner iterations)= ";
    ASSERT_TRUE(StartsWith(lines[4], inner));
    const double sweeps = std::stod(lines[4].substr(inner.size()));
    EXPECT_GE(sweeps, 2.0);
    EXPECT_LE(sweeps, 50.0);
    EXPECT_EQ(lines[5], "");
    EXPECT_TRUE(StartsWith(lines[6], "Computing Time for Active Contour Segmentation= "));
    EXPECT_NE(lines[6].find(" sec"), std::string::npos);
    EXPECT_EQ(lines[7], " ");
}

TEST(ActiveContour, DensitiesHandedInGiveTheSameResultAsTheModels)
{
    const SwanScene scene;
    const SwanScene::Result own = scene.Refine();
    // Every pixel its own colour number, numbered backwards.
    const int pixels = scene.frame.rows * scene.frame.cols;
    std::vector<int32_t> colourOf(pixels);
    // The struct gets a bare pointer, so colourOf must stay alive and must not be resized while it
    // is in use. Filling it afterwards is fine, as the storage stays where it is.
    ModelDensities densities{colourOf.data(), std::vector<float>(pixels), std::vector<float>(pixels)};
    for (int p = 0; p < pixels; ++p) {
        // Pixel 0 gets number 2399 and pixel 2399 gets 0. Code that used the pixel index in place
        // of the colour number would read the wrong densities and fail.
        colourOf[p] = pixels - 1 - p;
        const cv::Vec3f colour = scene.frame.at<cv::Vec3f>(p / scene.frame.cols, p % scene.frame.cols);
        densities.background[colourOf[p]] = scene.background.Probability(&colour[0]);
        densities.foreground[colourOf[p]] = scene.foreground.Probability(&colour[0]);
    }
    // Without densities per colour the models are asked.
    ModelDensities none{colourOf.data(), {}, {}};
    for (const ModelDensities* given : {&densities, &none}) {
        cv::Mat u, dx, dy;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ActiveContourSegmentation(scene.frame, scene.probability, scene.edge, cv::Mat(), cv::Mat(), u, dx,
                                              dy, 1500.0f, 10000.0f, scene.background, scene.foreground, scene.hard,
                                              cv::Mat(), 0, 1, 0.5f, nullptr, nullptr, *given));
        const std::string output = testing::internal::GetCapturedStdout();
        // Bit for bit the same, not just close: the densities come from the same Probability call
        // the models answer, so there is no rounding to allow for.
        EXPECT_TRUE(Identical(u, own.u));
        EXPECT_TRUE(Identical(dx, own.dx));
        // Only the first line is compared, because a later one contains the computing time, which
        // changes from run to run.
        EXPECT_EQ(Lines(output)[0], Lines(own.output)[0]);
    }
}

TEST(ActiveContour, DensitiesPerSharedColourGiveTheSameResultAsTheModels)
{
    // The frame in a few byte levels, so that many pixels share a colour and the
    // extremes of the densities are each met by several pixels.
    const SwanScene scene;
    for (const int levels : {4, 24}) {
        cv::Mat frame(scene.frame.size(), CV_32FC3);
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The sensor noise is not limited, so a channel can leave the range from 0 to
                    // 1, and the level would then not fit a byte.
                    const float v = std::clamp(scene.frame.at<cv::Vec3f>(y, x)[k], 0.0f, 1.0f);
                    const int level = static_cast<int>(v * (levels - 1) + 0.5f);
                    // The step is a whole number: 85 for 4 levels, giving 0, 85, 170 and 255, and
                    // 11 for 24 levels, ending at 253. For example 0.85 becomes level 3, so 255,
                    // with 4 levels, and level 20, so 220, with 24.
                    frame.at<cv::Vec3f>(y, x)[k] = static_cast<float>(level * (255 / (levels - 1))) / 255.0f;
                }
        DistinctColours colours;
        ASSERT_TRUE(colours.Build(frame));
        // Makes sure the test means something: at most 599 colours for 2400 pixels, so at least
        // four pixels share a colour on average.
        ASSERT_LT(colours.Count(), static_cast<size_t>(frame.total() / 4)) << levels;
        // The colour numbers are handed over as a pointer obtained from colours, which stays in
        // scope through both runs.
        ModelDensities densities{colours.PixelColours(), std::vector<float>(colours.Count()),
                                 std::vector<float>(colours.Count())};
        for (size_t k = 0; k < colours.Count(); ++k) {
            densities.background[k] = scene.background.Probability(colours.Colour(k));
            densities.foreground[k] = scene.foreground.Probability(colours.Colour(k));
        }
        cv::Mat u[2], dx[2], dy[2];
        std::string output[2];
        const ModelDensities none;
        // Turn 0 asks the models and turn 1 uses the tables, all else being equal.
        for (int given = 0; given < 2; ++given) {
            testing::internal::CaptureStdout();
            ASSERT_TRUE(ActiveContourSegmentation(frame, scene.probability, scene.edge, cv::Mat(), cv::Mat(), u[given],
                                                  dx[given], dy[given], 1500.0f, 10000.0f, scene.background,
                                                  scene.foreground, scene.hard, cv::Mat(), 0, 1, 0.5f, nullptr,
                                                  nullptr, given ? densities : none));
            output[given] = testing::internal::GetCapturedStdout();
        }
        EXPECT_TRUE(Identical(u[1], u[0])) << levels;
        EXPECT_TRUE(Identical(dy[1], dy[0])) << levels;
        EXPECT_EQ(Lines(output[1])[0], Lines(output[0])[0]) << levels;
    }
}

TEST(ActiveContour, HardConstraintsActOnlyAtExactlyOneAndZero)
{
    const SwanScene scene;
    const SwanScene::Result free = scene.Refine();
    struct Case {
        float h;
        int expected; // 1 or 0 everywhere, or -1: the same as with no constraint
    };
    // The nearest floats to 1 and to 0 must have no effect, and neither must a value just above 1.
    // This pins an exact comparison; a test such as h >= 1 or one with a tolerance would fail
    // here.
    const Case cases[] = {
        {1.0f, 1},
        {0.0f, 0},
        {std::nextafter(1.0f, 0.0f), -1},
        {std::nextafter(0.0f, 1.0f), -1},
        {1.0001f, -1},
    };
    for (const Case& c : cases) {
        const cv::Mat h(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(c.h));
        const SwanScene::Result result = scene.Run(scene.probability, cv::Mat(), h, cv::Mat(), cv::Mat(), 0);
        ASSERT_TRUE(result.ok);
        if (c.expected < 0) {
            EXPECT_TRUE(Identical(result.u, free.u)) << c.h;
        } else {
            // With the same constraint on the whole frame, equal lowest and highest values show
            // that each pixel has taken it.
            double lo = 0, hi = 0;
            cv::minMaxLoc(result.u, &lo, &hi);
            EXPECT_EQ(lo, c.expected) << c.h;
            EXPECT_EQ(hi, c.expected) << c.h;
        }
    }

    // Patches: forced foreground out on the water, forced background inside the body.
    cv::Mat h = scene.hard.clone();
    // Columns 5 to 10 and rows 8 to 13 are plain water, far from the swan. The second patch,
    // columns 20 to 24 and rows 26 to 29, lies across the body and the stroke its model was fitted
    // to, so both patches go against the colours.
    h(cv::Rect(5, 8, 6, 6)).setTo(1.0f);
    h(cv::Rect(20, 26, 5, 4)).setTo(0.0f);
    const SwanScene::Result patched = scene.Run(scene.probability, cv::Mat(), h, cv::Mat(), cv::Mat(), 0);
    ASSERT_TRUE(patched.ok);
    EXPECT_EQ(cv::countNonZero(Threshold(patched.u)(cv::Rect(5, 8, 6, 6))), 36);
    EXPECT_EQ(cv::countNonZero(Threshold(patched.u)(cv::Rect(20, 26, 5, 4))), 0);
}

TEST(ActiveContour, BandAndSeedsAreNotReadWhenRefiningAFreshResult)
{
    const SwanScene scene;
    const SwanScene::Result plain = scene.Refine();
    // Had it been read, this band would fix the whole frame to the empty mask, and the seeds of
    // 128 would call all of it background. Either would change the result beyond doubt. The mask
    // has no effect here either, because the map provides the start.
    const cv::Mat band(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(1.0f));
    const cv::Mat seeds(SwanScene::kHeight, SwanScene::kWidth, CV_8UC1, cv::Scalar(128));
    const cv::Mat mask(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(0.0f));
    const SwanScene::Result withBoth = scene.Run(scene.probability, mask, scene.hard, seeds, band, 0);
    ASSERT_TRUE(withBoth.ok);
    EXPECT_TRUE(Identical(withBoth.u, plain.u));
}

TEST(ActiveContour, ReRefinementFollowsTheBandMaskAndTheStrokes)
{
    const SwanScene scene;
    cv::Mat mask(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(0.0f));
    // Turns the 255 of the truth into 1, the scale on which a mask is given.
    scene.truth.convertTo(mask, CV_32F, 1.0 / 255.0);
    cv::Mat band(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(0.0f));
    band(cv::Rect(0, 0, 20, 40)).setTo(1.0f); // the band fixes the left third to the mask
    // Stroke codes in the seed image are 64 for foreground, 128 for background and 255 for a
    // boundary; 0 means no stroke.
    cv::Mat seeds(SwanScene::kHeight, SwanScene::kWidth, CV_8UC1, cv::Scalar(0));
    seeds(cv::Rect(50, 30, 4, 4)).setTo(64);  // a foreground scribble on the water
    seeds(cv::Rect(28, 26, 3, 3)).setTo(128); // a background scribble in the body
    // The probability map claims the opposite of the truth on the left third.
    cv::Mat p = scene.probability.clone();
    // Assigning an expression to a rectangle writes into p itself, because the size and type
    // already match and nothing is allocated anew. p is a clone, so the scene's map stays as it
    // was.
    p(cv::Rect(0, 0, 20, 40)) = 1.0f - mask(cv::Rect(0, 0, 20, 40));

    const SwanScene::Result result = scene.Run(p, mask, scene.hard, seeds, band, 1, 200.0f);
    ASSERT_TRUE(result.ok);
    const cv::Mat fg = Threshold(result.u);
    // The map is exactly wrong here, so a good match can only come from the band holding these
    // pixels to the mask.
    EXPECT_GT(IntersectionOverUnion(fg(cv::Rect(0, 0, 20, 40)), scene.truth(cv::Rect(0, 0, 20, 40))), 0.9);
    // Only the inner 2 x 2 pixels of the 4 x 4 scribble are required, and only the centre of the 3
    // x 3 one below. Smoothing may round off the rim of so small a patch.
    EXPECT_EQ(cv::countNonZero(fg(cv::Rect(51, 31, 2, 2))), 4);
    EXPECT_EQ(cv::countNonZero(fg(cv::Rect(29, 27, 1, 1))), 0);
}

TEST(ActiveContour, BoundaryStrokeOutsideTheMaskPullsTheContourOntoIt)
{
    // A white object (columns 10 .. 24) on dark ground, then a grey strip (columns
    // 25 .. 29) that neither colour model explains. The previous mask stops at the
    // object's edge; a boundary stroke on column 30 says the object reaches it.
    const int width = 50, height = 40;
    std::mt19937 random(3);
    std::normal_distribution<float> sensor(0.0f, 0.03f);
    cv::Mat frame(height, width, CV_32FC3);
    IntImage labels(width, height, 20);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool rows = y >= 10 && y < 30;
            const float level = rows && x >= 10 && x < 25 ? 0.9f : (rows && x >= 25 && x < 30 ? 0.55f : 0.2f);
            frame.at<cv::Vec3f>(y, x) = cv::Vec3f(level + sensor(random), level + sensor(random), level + sensor(random));
            // The comparisons with 0.9f and 0.2f are exact because level was set from those same
            // constants. The strip gets 20 and so stays out of both models.
            labels.at(y, x) = level == 0.9f ? 255 : (level == 0.2f ? 0 : 20);
        }
    CGmm bg(1), fg(1);
    FitModels(bg, fg, frame, labels);

    cv::Mat mask(height, width, CV_32FC1, cv::Scalar(0.0f));
    mask(cv::Rect(10, 10, 15, 20)).setTo(1.0f);
    cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
    // A one-pixel boundary stroke in column 30, over the same rows 10 to 29 as the object.
    seeds(cv::Rect(30, 10, 1, 20)).setTo(255);
    const cv::Mat edge = EdgeWeight(frame);
    const cv::Mat hard(height, width, CV_32FC1, cv::Scalar(0.5f));

    cv::Mat u, dx, dy;
    testing::internal::CaptureStdout();
    // The previous mask serves as the map too, so both say the object ends at column 24 and only
    // the stroke speaks for the strip.
    const bool ok = ActiveContourSegmentation(frame, mask, edge, seeds, mask, u, dx, dy, 200.0f, 10000.0f, bg, fg,
                                              hard, cv::Mat(), 1, 0, 0.0f);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const cv::Mat fgMask = Threshold(u);
    // The strip between the old edge and the stroke is now foreground, the object stays.
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(25, 13, 5, 14))), 70);
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(12, 12, 11, 16))), 11 * 16);
    // Nothing leaks past the stroke.
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(32, 0, 18, 40))), 0);
}

TEST(ActiveContour, BoundaryStrokesFollowTheContourAsItMoves)
{
    // One colour, so only the constraints move u. The previous mask is empty, so at the
    // start there is no contour for the boundary stroke (column 20) to walk to; the
    // forced block (columns 5 .. 9) makes one during the first outer iteration, and the
    // stroke has to be marked again against it to pull the foreground over the gap.
    const int width = 40, height = 20;
    const cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.5f, 0.5f, 0.5f));
    // The models are left as constructed and equal, so they give the same density and have no say
    // in the result.
    CGmm bg(1), fg(1);
    const cv::Mat mask(height, width, CV_32FC1, cv::Scalar(0.0f));
    cv::Mat hard(height, width, CV_32FC1, cv::Scalar(0.5f));
    hard(cv::Rect(5, 5, 5, 10)).setTo(1.0f);
    cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
    seeds(cv::Rect(20, 5, 1, 10)).setTo(255);
    const cv::Mat edge(height, width, CV_32FC1, cv::Scalar(1.0f));

    cv::Mat u, dx, dy;
    testing::internal::CaptureStdout();
    // Without a map, u starts from the mask, which is zero throughout.
    const bool ok = ActiveContourSegmentation(frame, cv::Mat(), edge, seeds, mask, u, dx, dy, 200.0f, 10000.0f, bg,
                                              fg, hard, cv::Mat(), 1, 0, 0.0f);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const cv::Mat fgMask = Threshold(u);
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(5, 5, 5, 10))), 50);
    // The gap covers columns 10 to 19. Checked are columns 11 to 18 and rows 6 to 13, one pixel in
    // from each side, so 8 * 8 = 64.
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(11, 6, 8, 8))), 64);
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(23, 0, 17, 20))), 0);
}

TEST(ActiveContour, MapBlendsIntoTheInteriorOnlyAndTheBorderKeepsTheColourTerm)
{
    // Dark ground with a bright square; the map calls everything foreground. Inside,
    // the blended map wins; on the one-pixel border the colour term alone decides. A
    // zero edge weight next to the border lets u step there.
    const int width = 30, height = 24;
    cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.2f, 0.2f, 0.2f));
    frame(cv::Rect(10, 8, 10, 8)).setTo(cv::Scalar(0.9f, 0.9f, 0.9f));
    IntImage labels(width, height, 0);
    for (int y = 8; y < 16; ++y)
        for (int x = 10; x < 20; ++x)
            labels.at(y, x) = 255;
    CGmm bg(1), fg(1);
    FitModels(bg, fg, frame, labels);

    const cv::Mat p(height, width, CV_32FC1, cv::Scalar(1.0f));
    cv::Mat edge(height, width, CV_32FC1, cv::Scalar(0.0f));
    // Leaves a ring two pixels wide at weight 0: the border itself and the pixels next to it.
    edge(cv::Rect(2, 2, width - 4, height - 4)).setTo(1.0f);
    const cv::Mat hard(height, width, CV_32FC1, cv::Scalar(0.5f));
    cv::Mat u, dx, dy;
    testing::internal::CaptureStdout();
    const bool ok = ActiveContourSegmentation(frame, p, edge, cv::Mat(), cv::Mat(), u, dx, dy, 1000.0f, 10000.0f, bg,
                                              fg, hard, cv::Mat(), 0, 0, 0.0f);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const cv::Mat fgMask = Threshold(u);
    // The interior has 28 * 22 = 616 pixels and all must be foreground. The next check finds the
    // same number in the whole frame, so the two together prove that no border pixel is.
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(1, 1, width - 2, height - 2))), (width - 2) * (height - 2));
    EXPECT_EQ(cv::countNonZero(fgMask), (width - 2) * (height - 2));
}

TEST(ActiveContour, BandSidesWithThePreviousMaskAboveOneHalf)
{
    // The band covers the whole frame, so the previous mask alone decides each stripe.
    struct Stripe {
        float mask;
        bool foreground;
    };
    // The limit is strict: exactly one half sides with the background, and the next float above it
    // with the foreground. Threshold treats a u of one half the other way, so the tests on either
    // side of the limit matter.
    const Stripe stripes[] = {{0.0f, false}, {0.5f, false}, {std::nextafter(0.5f, 1.0f), true}, {1.0f, true}};
    const int stripeWidth = 10, width = 4 * stripeWidth, height = 16;
    const cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.5f, 0.5f, 0.5f));
    CGmm bg(1), fg(1);
    cv::Mat mask(height, width, CV_32FC1);
    for (int s = 0; s < 4; ++s)
        mask(cv::Rect(s * stripeWidth, 0, stripeWidth, height)).setTo(stripes[s].mask);
    const cv::Mat band(height, width, CV_32FC1, cv::Scalar(1.0f));
    const cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
    const cv::Mat edge(height, width, CV_32FC1, cv::Scalar(1.0f));
    const cv::Mat hard(height, width, CV_32FC1, cv::Scalar(0.5f));
    cv::Mat u, dx, dy;
    testing::internal::CaptureStdout();
    const bool ok = ActiveContourSegmentation(frame, cv::Mat(), edge, seeds, mask, u, dx, dy, 200.0f, 10000.0f, bg,
                                              fg, hard, band, 1, 0, 0.0f);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const cv::Mat fgMask = Threshold(u);
    for (int s = 0; s < 4; ++s) {
        // Leaves out two columns on either side, where neighbouring stripes may smooth into each
        // other. What remains is 6 * 16 = 96 pixels, and all of them or none must be foreground.
        const cv::Rect core(s * stripeWidth + 2, 0, stripeWidth - 4, height);
        EXPECT_EQ(cv::countNonZero(fgMask(core)), stripes[s].foreground ? core.area() : 0) << stripes[s].mask;
    }
}

TEST(ActiveContour, FlatRegionTermKeepsLambdaAndFollowsTheMap)
{
    // One colour everywhere: both models give the same density, the region term is 0
    // and has no spread to scale by.
    const int width = 40, height = 30;
    const cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.3f, 0.6f, 0.2f));
    // Half of the pixels go to either model. As they share one colour, both fits see the same
    // data.
    IntImage labels(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            labels.at(y, x) = 255;
    CGmm bg(2), fg(2);
    FitModels(bg, fg, frame, labels);

    cv::Mat p(height, width, CV_32FC1, cv::Scalar(0.2f));
    p(cv::Rect(10, 8, 20, 14)).setTo(0.8f);
    const cv::Mat edge(height, width, CV_32FC1, cv::Scalar(1.0f));
    const cv::Mat hard(height, width, CV_32FC1, cv::Scalar(0.5f));

    cv::Mat u, dx, dy;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ActiveContourSegmentation(frame, p, edge, cv::Mat(), cv::Mat(), u, dx, dy, 1500.0f, 10000.0f, bg, fg,
                                          hard, cv::Mat(), 0, 1, 0.0f));
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "KL-divergence between foreground and background GMMs is 0");
    // Both numbers are printed exactly as passed in. With no spread, scaling would mean dividing
    // by zero, so lambda has to stay as it is.
    EXPECT_EQ(lines[2], "Lambda= 1500.00000, Mu= 10000.00000");
    // Fails on NaN or infinity, the likely trace of a division by a zero spread.
    EXPECT_TRUE(cv::checkRange(u));
    const cv::Mat fgMask = Threshold(u);
    // The bright square covers columns 10 to 29 and rows 8 to 21. Its core, two pixels in, must be
    // filled: 16 * 10 = 160. The check below compares the total with the square grown by one
    // pixel, so nothing may lie farther out.
    EXPECT_EQ(cv::countNonZero(fgMask(cv::Rect(12, 10, 16, 10))), 160);
    EXPECT_EQ(cv::countNonZero(fgMask) , cv::countNonZero(fgMask(cv::Rect(9, 7, 22, 16))));

    // Without a map or a mask, u starts at 0 and nothing moves it.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ActiveContourSegmentation(frame, cv::Mat(), edge, cv::Mat(), cv::Mat(), u, dx, dy, 1500.0f, 10000.0f,
                                          bg, fg, hard, cv::Mat(), 0, 1, 0.0f));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::countNonZero(u), 0);
}

TEST(ActiveContour, FramesWithoutInteriorPassTheStartThrough)
{
    // Width, then height. An interior needs at least 3 pixels in both directions, and each of
    // these shapes has a side of 1 or 2.
    const int shapes[][2] = {{2, 10}, {10, 2}, {1, 1}, {1, 6}, {7, 1}};
    CGmm bg(1), fg(1);
    for (const auto& shape : shapes) {
        const int width = shape[0], height = shape[1];
        const cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.5f, 0.5f, 0.5f));
        cv::Mat p(height, width, CV_32FC1), hard(height, width, CV_32FC1, cv::Scalar(0.5f));
        cv::randu(p, 0.0f, 1.0f);
        hard.at<float>(0, 0) = 1.0f;
        // In the 1 x 1 frame both corners are the same pixel, so the 1 written above is kept and
        // not replaced by 0.
        hard.at<float>(height - 1, width - 1) = width * height > 1 ? 0.0f : 1.0f;
        const cv::Mat edge(height, width, CV_32FC1, cv::Scalar(1.0f));
        cv::Mat u, dx, dy;
        testing::internal::CaptureStdout();
        const bool ok = ActiveContourSegmentation(frame, p, edge, cv::Mat(), cv::Mat(), u, dx, dy, 1500.0f, 10000.0f,
                                                  bg, fg, hard, cv::Mat(), 0, 1, 0.0f);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << width << "x" << height;
        EXPECT_TRUE(StartsWith(output, "Image too small for Active Contour Segmentation"));
        // The expected result is the map with the hard constraints laid over it. No step computes
        // on the values, so they must match exactly.
        cv::Mat expected = p.clone();
        expected.setTo(1.0f, hard == 1.0f);
        expected.setTo(0.0f, hard == 0.0f);
        EXPECT_TRUE(Identical(u, expected)) << width << "x" << height;
        EXPECT_EQ(cv::countNonZero(dx), 0);
        EXPECT_EQ(cv::countNonZero(dy), 0);
    }
}

// One spoilt set of inputs. spoil gets the six images by reference after they were set up
// correctly and changes what the case is about; accepted tells whether the call must still
// succeed. The name becomes part of the test name, so it may hold only letters, digits and
// underscores.
struct RefusalCase {
    const char* name;
    int mode;
    std::function<void(cv::Mat& p, cv::Mat& g, cv::Mat& seeds, cv::Mat& mask, cv::Mat& h, cv::Mat& band)> spoil;
    bool accepted;
};

class ActiveContourInputTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ActiveContourInputTest, MismatchedImagesAreRefusedWithoutTouchingTheOutputs)
{
    const RefusalCase& c = GetParam();
    const int width = 12, height = 9;
    const cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.2f, 0.4f, 0.6f));
    cv::Mat p(height, width, CV_32FC1, cv::Scalar(0.5f)), g(height, width, CV_32FC1, cv::Scalar(1.0f));
    cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0)), mask(height, width, CV_32FC1, cv::Scalar(0.0f));
    cv::Mat h(height, width, CV_32FC1, cv::Scalar(0.5f)), band(height, width, CV_32FC1, cv::Scalar(0.0f));
    c.spoil(p, g, seeds, mask, h, band);
    CGmm bg(1), fg(1);
    // 7 lies outside the range of u, so it cannot be a computed result, and an output that was
    // written to would show.
    cv::Mat u(height, width, CV_32FC1, cv::Scalar(7.0f)), dx = u.clone(), dy = u.clone();
    const cv::Mat untouched = u.clone();

    testing::internal::CaptureStdout();
    const bool ok = ActiveContourSegmentation(frame, p, g, seeds, mask, u, dx, dy, 1500.0f, 10000.0f, bg, fg, h, band,
                                              c.mode, 1, 0.0f);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.accepted);
    if (!c.accepted) {
        // The whole output must be this line, which shows that the check comes before anything
        // else is printed.
        EXPECT_EQ(output, "Images passed to ActiveContourSegmentation do not match the frame. Return.\n");
        EXPECT_TRUE(Identical(u, untouched));
        EXPECT_TRUE(Identical(dx, untouched));
        EXPECT_TRUE(Identical(dy, untouched));
    }
}

// One row fewer with the same type, so that a refusal can only be due to the size.
static cv::Mat Smaller(const cv::Mat& m)
{
    return cv::Mat(m.rows - 1, m.cols, m.type(), cv::Scalar(0));
}

// Most cases spoil either the size or the type of one image and must be refused. The last two must
// pass: in mode 0 the band and the seeds are not looked at, whatever their size, and the map and
// the mask may both be absent. The edge weight may not, as "EdgeWeightMissing" shows. The function
// at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ActiveContourInputTest,
    ::testing::Values(
        RefusalCase{"ProbabilitySize", 0, [](cv::Mat& p, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&) { p = Smaller(p); }, false},
        RefusalCase{"ProbabilityBytes", 0, [](cv::Mat& p, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&) { p = cv::Mat(p.size(), CV_8UC1, cv::Scalar(0)); }, false},
        RefusalCase{"EdgeWeightSize", 0, [](cv::Mat&, cv::Mat& g, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&) { g = cv::Mat(g.rows, g.cols + 3, CV_32FC1, cv::Scalar(1)); }, false},
        RefusalCase{"EdgeWeightMissing", 0, [](cv::Mat&, cv::Mat& g, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&) { g = cv::Mat(); }, false},
        RefusalCase{"MaskSize", 1, [](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat& m, cv::Mat&, cv::Mat&) { m = Smaller(m); }, false},
        RefusalCase{"HardConstraintsSize", 0, [](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat& h, cv::Mat&) { h = Smaller(h); }, false},
        RefusalCase{"BandSizeWhenReRefining", 1, [](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat& b) { b = Smaller(b); }, false},
        RefusalCase{"SeedSizeWhenReRefining", 1, [](cv::Mat&, cv::Mat&, cv::Mat& s, cv::Mat&, cv::Mat&, cv::Mat&) { s = Smaller(s); }, false},
        RefusalCase{"SeedFloatWhenReRefining", 1, [](cv::Mat&, cv::Mat&, cv::Mat& s, cv::Mat&, cv::Mat&, cv::Mat&) { s = cv::Mat(s.size(), CV_32FC1, cv::Scalar(0)); }, false},
        RefusalCase{"BandAndSeedIgnoredOtherwise", 0, [](cv::Mat&, cv::Mat&, cv::Mat& s, cv::Mat&, cv::Mat&, cv::Mat& b) { s = Smaller(s); b = Smaller(b); }, true},
        RefusalCase{"NoMapNoMask", 0, [](cv::Mat& p, cv::Mat&, cv::Mat&, cv::Mat& m, cv::Mat&, cv::Mat&) { p = cv::Mat(); m = cv::Mat(); }, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(ActiveContour, AllocationFailureReportsEachArrayAndLeavesTheOutputs)
{
    const int width = 12, height = 9;
    const cv::Mat frame(height, width, CV_32FC3, cv::Scalar(0.2f, 0.4f, 0.6f));
    const cv::Mat p(height, width, CV_32FC1, cv::Scalar(0.5f)), g(height, width, CV_32FC1, cv::Scalar(1.0f));
    const cv::Mat h(height, width, CV_32FC1, cv::Scalar(0.5f));
    CGmm bg(1), fg(1);
    struct Case {
        unsigned faults;
        int lines;
    };
    // Each set bit makes the array with that index fail. 0x2a has bits 1, 3 and 5 set, so three
    // lines are expected. Allocation must therefore go on after a failure and report each one,
    // rather than stop at the first.
    const Case cases[] = {{1u << 0, 1}, {1u << 8, 1}, {0x2au, 3}};
    for (const Case& c : cases) {
        cv::Mat u(height, width, CV_32FC1, cv::Scalar(7.0f)), dx = u.clone(), dy = u.clone();
        const cv::Mat untouched = u.clone();
        FailingContourArrays arrays(c.faults);
        testing::internal::CaptureStdout();
        const bool ok = ActiveContourSegmentation(frame, p, g, cv::Mat(), cv::Mat(), u, dx, dy, 1500.0f, 10000.0f, bg,
                                                  fg, h, cv::Mat(), 0, 1, 0.0f, &arrays);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        std::string expected;
        for (int i = 0; i < c.lines; ++i)
            expected += "Memory allocation failure\n";
        EXPECT_EQ(output, expected) << c.faults;
        EXPECT_TRUE(Identical(u, untouched));
        EXPECT_TRUE(Identical(dx, untouched));
        EXPECT_TRUE(Identical(dy, untouched));
    }
}

// Working arrays full of what an earlier run could have left in them.
class LeftoverContourArrays : public ContourArrayAllocator {
public:
    explicit LeftoverContourArrays(float leftover) : m_leftover(leftover) {}
    // Lets the base class allocate and then overwrites all count floats. A null result is passed
    // on unfilled, so a failed allocation still looks like one to the caller.
    float* Allocate(int index, std::size_t count) override
    {
        float* array = ContourArrayAllocator::Allocate(index, count);
        if (array)
            std::fill(array, array + count, m_leftover);
        return array;
    }

private:
    float m_leftover;
};

TEST(ActiveContour, WhatTheWorkingArraysHeldBeforeDoesNotMatter)
{
    const SwanScene scene;
    cv::Mat mask;
    scene.truth.convertTo(mask, CV_32F, 1.0 / 255.0);
    cv::Mat band(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(0.0f));
    band(cv::Rect(0, 0, 20, 40)).setTo(1.0f);
    cv::Mat seeds(SwanScene::kHeight, SwanScene::kWidth, CV_8UC1, cv::Scalar(0));
    seeds(cv::Rect(50, 30, 4, 4)).setTo(64);
    struct Case {
        const char* name;
        bool map, startMask;
        int mode;
    };
    // From the map, from nothing (u starts at 0), and re-refining a mask under strokes.
    const Case cases[] = {{"map", true, false, 0}, {"nothing", false, false, 0}, {"reRefine", true, true, 1}};
    for (const Case& c : cases) {
        const cv::Mat p = c.map ? scene.probability : cv::Mat();
        const cv::Mat start = c.startMask ? mask : cv::Mat();
        const SwanScene::Result fresh = scene.Run(p, start, scene.hard, seeds, band, c.mode, 200.0f);
        ASSERT_TRUE(fresh.ok) << c.name;
        // NaN spreads through any sum that reads a stale value. It makes ordinary comparisons
        // false, though, so a stale value used only in a comparison could go unnoticed; 0.75 and
        // -3 are there for that, one inside the range of u and one outside.
        for (float leftover : {std::numeric_limits<float>::quiet_NaN(), 0.75f, -3.0f}) {
            LeftoverContourArrays arrays(leftover);
            const SwanScene::Result reused = scene.Run(p, start, scene.hard, seeds, band, c.mode, 200.0f, &arrays);
            ASSERT_TRUE(reused.ok) << c.name;
            EXPECT_TRUE(Identical(reused.u, fresh.u)) << c.name << " " << leftover;
            EXPECT_TRUE(Identical(reused.dx, fresh.dx)) << c.name << " " << leftover;
            EXPECT_TRUE(Identical(reused.dy, fresh.dy)) << c.name << " " << leftover;
        }
    }
}

// One-component models with unit determinant and inverse 2 I: the density at a
// colour is exp(-|c - mean|^2), so -ln of the normalised density is the squared distance.
static void UnitModel(CGmm& model, float blue)
{
    GmmComponent& g = model[0];
    g.weight = 1.0f;
    g.determinant = 1.0f;
    g.mean[0] = blue;
    for (int k = 0; k < 3; ++k)
        g.inverse[k][k] = 2.0f;
}

TEST(RegionTerm, BandsOfTheLogDensityDifference)
{
    CGmm bg(1), fg(1);
    UnitModel(bg, 0.0f);
    UnitModel(fg, 1.0f);
    // Blue values t between the two means: LB = t^2, LF = (1 - t)^2, D = |2t - 1|.
    // 0 and 20 pin the maximum (1) and the minimum (0) of the densities.
    struct Case {
        float t;
        float factor;
    };
    // The factor grows with D in steps: 0, then 0.4, 0.7 and 1. For t = 0.57, LB = 0.3249 and LF =
    // 0.1849, so D = 0.14 falls into the step of 0.4. The quotient q is -0.14 / 0.5098, about
    // -0.275, and the expected term is about -0.110.
    const Case cases[] = {{0.5f, 0.0f}, {0.52f, 0.0f}, {0.45f, 0.4f}, {0.57f, 0.4f}, {0.38f, 0.7f},
                          {0.62f, 0.7f}, {0.8f, 1.0f}, {0.1f, 1.0f}, {0.0f, 1.0f},
                          // 0.01 either side of each band edge (D = 0.07, 0.09, 0.19, 0.21, 0.29, 0.31)
                          {0.535f, 0.0f}, {0.455f, 0.4f}, {0.595f, 0.4f}, {0.395f, 0.7f}, {0.645f, 0.7f},
                          {0.345f, 1.0f}};
    // One pixel more than there are cases, for the far one at the end.
    const int n = static_cast<int>(std::size(cases)) + 1;
    cv::Mat frame(1, n, CV_32FC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i + 1 < n; ++i)
        frame.at<cv::Vec3f>(0, i)[0] = cases[i].t;
    // exp(-400) and exp(-361) are far below the smallest float, so both densities come out as
    // exactly 0.
    frame.at<cv::Vec3f>(0, n - 1)[0] = 20.0f;
    std::vector<float> r(n), scratchB(n), scratchF(n);
    testing::internal::CaptureStdout();
    const float mean = CalcRegionTerm(frame, 1, r.data(), bg, fg, scratchB.data(), scratchF.data());
    const std::string output = testing::internal::GetCapturedStdout();

    double sum = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        // LF - LB equals 1 - 2t, so q is the signed D divided by the sum of both distances. At t =
        // 0.8 that is -0.6 / 0.68, about -0.88; at t = 0.1 it is 0.8 / 0.82, about 0.98.
        const float lb = cases[i].t * cases[i].t, lf = (1 - cases[i].t) * (1 - cases[i].t);
        const float q = (lf - lb) / (lb + lf);
        // Adds the size of q without the factor, because the returned mean is taken before the
        // bands weaken the term.
        sum += std::fabs(q);
        EXPECT_NEAR(r[i], cases[i].factor * q, 2e-5f) << cases[i].t;
    }
    // Closer to the foreground mean means negative.
    EXPECT_LT(r[6], 0.0f);
    EXPECT_GT(r[7], 0.0f);
    // The far pixel has both densities at the minimum: q = 0 adds nothing.
    EXPECT_NEAR(mean, sum / n, 1e-4);
    const std::string prefix = "KL-divergence between foreground and background GMMs is ";
    ASSERT_TRUE(StartsWith(output, prefix)) << output;
    EXPECT_NEAR(std::stod(output.substr(prefix.size())), mean, 1e-5);
    EXPECT_EQ(output.back(), '\n');
}

TEST(ActiveContour, EdgeWeightsJustBelowZeroActAsZero)
{
    // A min-max rescaled edge map can come out a rounding error below 0.
    const SwanScene scene;
    // The reference run has weight 0 everywhere, so the second run differs from it only in the
    // tiny negative sign of its weights.
    const cv::Mat zero(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(0.0f));
    cv::Mat u0, dx0, dy0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ActiveContourSegmentation(scene.frame, scene.probability, zero, cv::Mat(), cv::Mat(), u0, dx0, dy0,
                                          1500.0f, 10000.0f, scene.background, scene.foreground, scene.hard, cv::Mat(),
                                          0, 1, 0.5f));
    testing::internal::GetCapturedStdout();
    const cv::Mat negative(SwanScene::kHeight, SwanScene::kWidth, CV_32FC1, cv::Scalar(-1e-9f));
    cv::Mat u, dx, dy;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ActiveContourSegmentation(scene.frame, scene.probability, negative, cv::Mat(), cv::Mat(), u, dx, dy,
                                          1500.0f, 10000.0f, scene.background, scene.foreground, scene.hard, cv::Mat(),
                                          0, 1, 0.5f));
    testing::internal::GetCapturedStdout();
    // Checked apart from the comparison below, so that a NaN or an infinity shows up as such and
    // not just as a difference.
    EXPECT_TRUE(cv::checkRange(u));
    EXPECT_TRUE(cv::checkRange(dx));
    EXPECT_TRUE(Identical(u, u0));
    EXPECT_TRUE(Identical(dx, dx0));
}
