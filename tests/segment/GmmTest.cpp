/*
 * Checks the colour mixture code from single fits up to whole probability maps, on synthetic
 * colours whose statistics can be worked out by hand. Samples pass through GmmAccumulator into one
 * GmmComponent, BuildGmms splits components of a background and a foreground CGmm, LearnGmms
 * reassigns pixels and refits, and SeedModelProbability turns seed strokes into a foreground map
 * and a score. Fits print their matrices to standard output, so the tests capture it to count fits
 * or just to keep the log quiet, and each capture must be closed before the next one opens.
 * SeedModelProbability also writes an image into the current directory, so its tests move into a
 * temporary directory first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>

#include "segment/Gmm.h"

// Channels are in the order blue, green, red, the same as in the image's Vec3f and the component
// means, so {0.9f, 0.1f, 0.1f} is a blue. The covariance matrices run the other way, with red at
// index 0.
struct Colour {
    float b, g, r;
};

// A final newline adds no empty line and empty text gives an empty vector, so the size equals the
// number of lines printed.
static std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Reading stops at the first token that is not a number, so a size check on the result also proves
// that the row holds as many numbers as expected.
static std::vector<float> Numbers(const std::string& line)
{
    std::vector<float> values;
    std::istringstream in(line);
    float v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// A colour image filled pixel by pixel from `colourAt`, and its label image from `labelAt`.
struct LabelledImage {
    cv::Mat colours;
    IntImage labels;
};

// Both callbacks take (x, y) while storage is addressed as (y, x), and cv::Mat takes the height
// first where IntImage takes the width. Swapping either pair would transpose or overrun any image
// that is not square.
template <typename ColourAt, typename LabelAt>
static LabelledImage MakeImage(int width, int height, ColourAt colourAt, LabelAt labelAt)
{
    LabelledImage image{cv::Mat(height, width, CV_32FC3), IntImage(width, height, 20)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Colour c = colourAt(x, y);
            image.colours.at<cv::Vec3f>(y, x) = cv::Vec3f(c.b, c.g, c.r);
            image.labels.at(y, x) = labelAt(x, y);
        }
    return image;
}

// Small jitter so that every cluster has a proper covariance.
static float Jitter(int x, int y, int channel)
{
    // The remainder runs from 0 to 4, so the shift is between -0.02 and 0.02. Five adjacent
    // columns hit all five remainders because 7 and 5 share no factor, so the shifts cancel over
    // each cluster and its mean stays at the base colour. Being a fixed formula, it also gives two
    // images identical pixels, which the exact comparisons rely on.
    return 0.01f * static_cast<float>(((x * 7 + y * 13 + channel * 5) % 5) - 2);
}

// A single sample has no spread, so the covariance consists of just the 0.0001 that Fit adds to
// the diagonal. That term keeps the matrix invertible even for a flat patch of colour.
TEST(GmmFit, OneSampleGivesMinimalCovarianceAndPeakDensity)
{
    GmmAccumulator acc;
    const float c[3] = {0.2f, 0.5f, 0.7f};
    acc.Add(c);
    CGmm model(1);
    testing::internal::CaptureStdout();
    acc.Fit(model[0], 1, false);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());

    const GmmComponent& g = model[0];
    for (int j = 0; j < 3; ++j) {
        EXPECT_FLOAT_EQ(g.mean[j], c[j]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(g.covariance[j][k], j == k ? 0.0001f : 0.0f, 1e-9f) << j << "," << k;
    }
    // The product of three diagonal entries of 0.0001 is 1e-12. The density has no factor of 2 pi,
    // so at the mean it is 1 / sqrt(1e-12) = 1e6.
    EXPECT_NEAR(g.determinant, 1e-12f, 1e-15f);
    EXPECT_FLOAT_EQ(g.weight, 1.0f);
    EXPECT_NEAR(model.ComponentProbability(0, c), 1e6f, 1e3f);
    EXPECT_NEAR(model.Probability(c), 1e6f, 1e3f);

    // Covariance rows, determinant, inverse rows: seven lines of numbers.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "0.0001 0 0");
    EXPECT_EQ(Numbers(lines[3]).size(), 1u);
    EXPECT_NEAR(Numbers(lines[3])[0], 1e-12f, 1e-15f);
    const std::vector<float> inverseRow = Numbers(lines[6]);
    ASSERT_EQ(inverseRow.size(), 3u);
    EXPECT_NEAR(inverseRow[2], 10000.0f, 1.0f);
}

// Mean and determinant are preset to values a fit could not leave by accident, so any write to
// them shows up. The empty capture also proves that a fit without samples prints nothing, which
// matters to CountFits.
TEST(GmmFit, EmptyAccumulatorOnlyClearsTheWeight)
{
    CGmm model(1);
    model[0].mean[0] = 0.3f;
    model[0].determinant = 2.0f;
    model[0].weight = 0.4f;
    testing::internal::CaptureStdout();
    GmmAccumulator().Fit(model[0], 10, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(model[0].weight, 0.0f);
    EXPECT_EQ(model[0].mean[0], 0.3f);
    EXPECT_EQ(model[0].determinant, 2.0f);
}

TEST(GmmFit, MatricesUseRedGreenBlueOrderAndInverseIsExact)
{
    // Blue varies most, red a little, green not at all: blue's variance must land at
    // matrix index 2 and red's at index 0.
    GmmAccumulator acc;
    const float samples[][3] = {{0.1f, 0.5f, 0.40f}, {0.9f, 0.5f, 0.44f}, {0.3f, 0.5f, 0.38f}, {0.7f, 0.5f, 0.46f}};
    for (const auto& s : samples)
        acc.Add(s);
    CGmm model(1);
    testing::internal::CaptureStdout();
    acc.Fit(model[0], 8, true);
    testing::internal::GetCapturedStdout();
    const GmmComponent& g = model[0];

    // The blue mean is 0.5 and the deviations are 0.4, 0.4, 0.2 and 0.2 in size, so the variance
    // is (0.16 + 0.16 + 0.04 + 0.04) / 4 = 0.1. The divisor is the sample count, not the count
    // less one, and the diagonal term comes on top.
    EXPECT_NEAR(g.covariance[2][2], 0.1f + 0.0001f, 1e-5f);
    EXPECT_NEAR(g.covariance[0][0], 0.0010f + 0.0001f, 1e-5f);
    EXPECT_NEAR(g.covariance[1][1], 0.0001f, 1e-6f);
    EXPECT_NEAR(g.covariance[0][2], g.covariance[2][0], 1e-7f);
    // Red rises and falls with blue in these samples, so their covariance is positive, at 0.032 /
    // 4 = 0.008.
    EXPECT_GT(g.covariance[0][2], 0.0f);
    // Four samples out of a stated total of 8 give the weight 0.5; the second argument of Fit is
    // the total over all the components of a class.
    EXPECT_FLOAT_EQ(g.weight, 0.5f);

    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            // Covariance times inverse must give the identity. This checks all nine entries of the
            // inverse together without spelling out their values.
            float product = 0.0f;
            for (int m = 0; m < 3; ++m)
                product += g.covariance[j][m] * g.inverse[m][k];
            EXPECT_NEAR(product, j == k ? 1.0f : 0.0f, 1e-3f) << j << "," << k;
        }

    // Singular values largest first; the first vector points mostly along blue (index 2).
    EXPECT_GE(g.eigenvalues[0], g.eigenvalues[1]);
    EXPECT_GE(g.eigenvalues[1], g.eigenvalues[2]);
    EXPECT_NEAR(g.eigenvalues[0], 0.1f, 2e-3f);
    // Eigenvectors are stored as columns, so [2][0] is the blue part of the first one. Its sign is
    // arbitrary, hence the absolute value; code that uses the vector must not depend on which way
    // it points.
    EXPECT_GT(std::fabs(g.eigenvectors[2][0]), 0.99f);
    EXPECT_NEAR(g.eigenvectors[1][0], 0.0f, 1e-4f);
}

// Determinant and inverse are set by hand, without a fit, so the result depends on the density
// formula alone. The means are left at their initial value of zero, except for blue in component
// 1.
TEST(GmmDensity, DensityFollowsInverseAndDeterminant)
{
    CGmm model(2);
    for (unsigned i = 0; i < 2; ++i) {
        GmmComponent& g = model[i];
        g.weight = i == 0 ? 0.25f : 0.75f;
        // Diagonal covariance with variances 0.01 (red), 0.04 (green), 0.09 (blue).
        g.determinant = 0.01f * 0.04f * 0.09f;
        g.inverse[0][0] = 100.0f;
        g.inverse[1][1] = 25.0f;
        g.inverse[2][2] = 1.0f / 0.09f;
    }
    model[1].mean[0] = 0.3f; // blue
    // Blue is matrix index 2: 0.3 off in blue costs 0.09 / 0.09 = 1 in d.
    const float c[3] = {0.3f, 0.0f, 0.0f};
    // The determinant is 0.000036 and its root 0.006, so the peak is about 166.7. Component 0 then
    // gives 166.7 * exp(-0.5), about 101.1, and the mixture gives 0.25 * 101.1 + 0.75 * 166.7,
    // about 150.3.
    const float peak = 1.0f / std::sqrt(model[0].determinant);
    EXPECT_NEAR(model.ComponentProbability(0, c), peak * std::exp(-0.5f), peak * 1e-5f);
    EXPECT_NEAR(model.ComponentProbability(1, c), peak, peak * 1e-5f);
    EXPECT_NEAR(model.Probability(c), 0.25f * peak * std::exp(-0.5f) + 0.75f * peak, peak * 1e-5f);

    // A zero determinant must yield density 0 instead of a division by zero. A zero weight
    // switches a component off too, although its determinant is still valid; any other weight
    // leaves ComponentProbability unscaled and counts only in Probability.
    model[0].determinant = 0.0f;
    EXPECT_EQ(model.ComponentProbability(0, c), 0.0f);
    model[1].weight = 0.0f;
    EXPECT_EQ(model.ComponentProbability(1, c), 0.0f);
    EXPECT_EQ(model.Probability(c), 0.0f);

    CGmm none(0);
    EXPECT_EQ(none.Probability(c), 0.0f);
}

TEST(GmmDensity, MostLikelyComponentIgnoresWeightsAndDefaultsToZero)
{
    CGmm model(3);
    const float means[3] = {0.1f, 0.5f, 0.9f};
    const float weights[3] = {0.9f, 0.05f, 0.05f};
    for (unsigned i = 0; i < 3; ++i) {
        GmmComponent& g = model[i];
        g.mean[0] = g.mean[1] = g.mean[2] = means[i];
        g.weight = weights[i];
        g.determinant = 1e-6f;
        for (int k = 0; k < 3; ++k)
            g.inverse[k][k] = 100.0f;
    }
    // For 0.45 the squared distance term is 3 * 0.0025 * 100 = 0.75 to component 1 but 36.75 to
    // component 0, so index 1 wins although component 0 has the larger weight. For 2.0 the nearest
    // mean is that of component 2, yet its exponent of about -181 is below what a float can hold,
    // and the answer falls back to 0.
    struct Case {
        float value;
        unsigned expected;
    };
    // 2.0 lies so far out that every density underflows to 0.
    const Case cases[] = {{0.12f, 0}, {0.45f, 1}, {0.8f, 2}, {2.0f, 0}, {-1.5f, 0}};
    for (const Case& t : cases) {
        const float c[3] = {t.value, t.value, t.value};
        EXPECT_EQ(model.MostLikelyComponent(c), t.expected) << t.value;
    }
}

// Two foreground clusters (dark red, bright yellow) and five background clusters.
static const Colour kForeground[2] = {{0.1f, 0.1f, 0.6f}, {0.2f, 0.9f, 0.9f}};
static const Colour kBackground[5] = {
    {0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.1f}, {0.5f, 0.5f, 0.5f}, {0.95f, 0.95f, 0.95f}, {0.05f, 0.05f, 0.05f}};

// Columns 0-9 foreground (two clusters by row parity), 10-34 background (cluster by
// column band); the last row is left unlabelled with a wild colour.
static LabelledImage ClusterImage()
{
    // Eight labelled rows give 40 pixels to each of the seven clusters, 80 foreground and 200
    // background in all.
    const int width = 35, height = 9;
    return MakeImage(
        width, height,
        [&](int x, int y) {
            if (y == height - 1)
                return Colour{1.0f, 0.0f, 1.0f};
            // Columns 10 to 34 map to bands 0 to 4, for example (34 - 10) / 5 = 4, so widening the
            // image would index past kBackground.
            const Colour base = x < 10 ? kForeground[y % 2] : kBackground[(x - 10) / 5];
            return Colour{base.b + Jitter(x, y, 0), base.g + Jitter(x, y, 1), base.r + Jitter(x, y, 2)};
        },
        [&](int x, int y) { return y == height - 1 ? (x % 3 == 0 ? 128 : 254) : (x < 10 ? 255 : 0); });
}

// Callers pass 0.03, which is above the largest jitter of 0.02 and below the gap between any two
// cluster colours of a class, so a mean can match one cluster at most.
static bool NearColour(const GmmComponent& g, const Colour& c, float tolerance)
{
    return std::fabs(g.mean[0] - c.b) < tolerance && std::fabs(g.mean[1] - c.g) < tolerance
        && std::fabs(g.mean[2] - c.r) < tolerance;
}

// Each fit that has samples prints seven lines, so the line count divided by 7 is the number of
// fits. Fits of empty components are not counted, as they print nothing.
static int CountFits(const std::string& output)
{
    return static_cast<int>(Lines(output).size()) / 7;
}

// With one component per class the work ends after the first fit of each, and every pixel has
// index 0. The foreground mean then lies halfway between its two clusters, which for red is 0.75.
TEST(GmmBuild, SingleComponentsDoNoSplitting)
{
    const LabelledImage image = ClusterImage();
    CGmm bg(1), fg(1);
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(bg, fg, components, image.colours, image.labels);
    EXPECT_EQ(CountFits(testing::internal::GetCapturedStdout()), 2);
    for (int32_t v : components.data)
        EXPECT_EQ(v, 0);
    EXPECT_FLOAT_EQ(bg[0].weight, 1.0f);
    EXPECT_FLOAT_EQ(fg[0].weight, 1.0f);
    EXPECT_NEAR(fg[0].mean[2], (0.6f + 0.9f) / 2, 0.01f);
}

// Every split refits two components, the one that was divided and the new one. A class that has
// reached its own count must drop out while the other goes on, which the number of fits reveals.
TEST(GmmBuild, SplitsEachClassOnlyUpToItsOwnCount)
{
    const LabelledImage image = ClusterImage();
    CGmm bg(5), fg(2);
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(bg, fg, components, image.colours, image.labels);
    // Step 0: two fits; step 1: two per class; steps 2-4: two for the background only.
    EXPECT_EQ(CountFits(testing::internal::GetCapturedStdout()), 2 + 4 + 3 * 2);

    // Each cluster ends up in a component of its own, and every pixel of a cluster
    // carries that component's index.
    for (const Colour& c : kBackground) {
        int found = 0;
        for (unsigned i = 0; i < 5; ++i)
            found += NearColour(bg[i], c, 0.03f);
        // Exactly one match per colour, with as many components as clusters, rules out both a
        // cluster split in two and two clusters merged into one.
        EXPECT_EQ(found, 1) << c.b << " " << c.g << " " << c.r;
    }
    for (const Colour& c : kForeground) {
        int found = 0;
        for (unsigned i = 0; i < 2; ++i)
            found += NearColour(fg[i], c, 0.03f);
        EXPECT_EQ(found, 1);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 35; ++x) {
            const int32_t index = components.at(y, x);
            if (x < 10) {
                EXPECT_TRUE(NearColour(fg[index], kForeground[y % 2], 0.03f)) << x << "," << y;
            } else {
                EXPECT_TRUE(NearColour(bg[index], kBackground[(x - 10) / 5], 0.03f)) << x << "," << y;
            }
        }
    float total = 0.0f;
    for (unsigned i = 0; i < 5; ++i)
        total += bg[i].weight;
    EXPECT_NEAR(total, 1.0f, 1e-5f);

    // The foreground model is what the first step made of it, whatever the background count.
    CGmm bg2(2), fg2(2);
    // Only the background count differs from the first build, so the foreground results are
    // compared for exact equality, not within a tolerance.
    IntImage components2;
    testing::internal::CaptureStdout();
    BuildGmms(bg2, fg2, components2, image.colours, image.labels);
    testing::internal::GetCapturedStdout();
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(fg[i].weight, fg2[i].weight);
        EXPECT_EQ(fg[i].determinant, fg2[i].determinant);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(fg[i].mean[k], fg2[i].mean[k]);
    }
}

// The red mean is 0.625, so the first split yields {0.25, 0.5} with mean 0.375 and {0.75, 1.0}
// with mean 0.875, each with weight 0.5. Dividing component 0 again leaves two weights of 0.25,
// and the new part gets the next free index, 2.
TEST(GmmBuild, SplitsAlongThePrincipalAxisAndTiesSplitTheLowerIndex)
{
    // Foreground colours vary in red only, over four dyadic levels, so every sum is
    // exact: the first split halves them along red, and the two halves get the same
    // covariance, a tie that the second split must settle for the lower index.
    const float reds[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const LabelledImage image = MakeImage(
        10, 1, [&](int x, int) { return x < 8 ? Colour{0.5f, 0.5f, reds[x % 4]} : Colour{0.1f, 0.2f, 0.3f}; },
        [](int x, int) { return x < 8 ? 255 : 0; });
    CGmm bg(1), fg(3);
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(bg, fg, components, image.colours, image.labels);
    testing::internal::GetCapturedStdout();

    // Component 1 holds one half whole; components 0 and 2 share the other half.
    EXPECT_FLOAT_EQ(fg[0].weight, 0.25f);
    EXPECT_FLOAT_EQ(fg[1].weight, 0.5f);
    EXPECT_FLOAT_EQ(fg[2].weight, 0.25f);
    // Which half becomes component 1 depends on the arbitrary sign of the eigenvector, so both
    // outcomes are accepted and the later checks follow from the one found.
    const float half = fg[1].mean[2];
    EXPECT_TRUE(half == 0.375f || half == 0.875f) << half;
    for (int x = 0; x < 8; ++x) {
        // Both sides of the comparison ask whether a value is below the overall mean, so it is
        // true when the pixel lies in the same half as component 1.
        const bool inHalf = (reds[x % 4] < 0.625f) == (half < 0.625f);
        EXPECT_EQ(components.at(0, x) == 1, inHalf) << x;
    }
    EXPECT_EQ(std::fabs(fg[0].mean[2] - fg[2].mean[2]), 0.25f);
}

// The last row carries the labels 128 and 254, and neither is the 0 of the background nor the 255
// of the foreground. If one of its pixels leaked into a sum, weights and means would differ from
// those of the cropped image.
TEST(GmmBuild, UnlabelledPixelsNeverEnterAModel)
{
    LabelledImage image = ClusterImage();
    CGmm bgA(3), fgA(2), bgB(3), fgB(2);
    IntImage componentsA, componentsB;
    testing::internal::CaptureStdout();
    BuildGmms(bgA, fgA, componentsA, image.colours, image.labels);

    // Same labels with the unlabelled row cropped away.
    LabelledImage cropped{image.colours.rowRange(0, 8).clone(), IntImage(35, 8)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 35; ++x)
            cropped.labels.at(y, x) = image.labels.at(y, x);
    // The remaining pixels are visited in the same order with the same values, so even the
    // rounding agrees and exact equality can be demanded.
    BuildGmms(bgB, fgB, componentsB, cropped.colours, cropped.labels);
    testing::internal::GetCapturedStdout();

    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(bgA[i].weight, bgB[i].weight);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(bgA[i].mean[k], bgB[i].mean[k]);
    }
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_EQ(fgA[i].weight, fgB[i].weight);
    for (int x = 0; x < 35; ++x)
        EXPECT_EQ(componentsA.at(8, x), 0);

    // Relearning keeps their indices too.
    for (int x = 0; x < 35; ++x)
        componentsA.at(8, x) = 7;
    testing::internal::CaptureStdout();
    LearnGmms(bgA, fgA, componentsA, image.colours, image.labels);
    testing::internal::GetCapturedStdout();
    for (int x = 0; x < 35; ++x)
        EXPECT_EQ(componentsA.at(8, x), 7);
}

// BuildGmms has to come first, because LearnGmms picks each pixel's component by the densities of
// the models it is handed. The old indices play no part in that choice.
TEST(GmmLearn, ReassignsPixelsToTheirMostLikelyComponentAndRefits)
{
    const LabelledImage image = ClusterImage();
    CGmm bg(5), fg(2);
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(bg, fg, components, image.colours, image.labels);
    // Scramble the indices: learning must put them back from the colours alone.
    for (int32_t& v : components.data)
        v = 0;
    LearnGmms(bg, fg, components, image.colours, image.labels);
    const std::string output = testing::internal::GetCapturedStdout();
    // The build accounts for 2 + 4 + 6 = 12 fits, and learning adds one for each of the 5 + 2
    // components, 19 in total.
    EXPECT_EQ(CountFits(output), 2 + 4 + 6 + 7);

    for (int y = 0; y < 8; ++y)
        for (int x = 10; x < 35; ++x)
            EXPECT_TRUE(NearColour(bg[components.at(y, x)], kBackground[(x - 10) / 5], 0.03f));
    float total = 0.0f;
    for (unsigned i = 0; i < 5; ++i)
        total += bg[i].weight;
    EXPECT_NEAR(total, 1.0f, 1e-5f);
}

// Fitting an empty accumulator sets the weight to 0, so LearnGmms has to skip a class without
// pixels altogether instead of refitting it. Otherwise one round without foreground labels would
// wipe out that model.
TEST(GmmLearn, ClassWithoutPixelsKeepsItsModel)
{
    const LabelledImage image = ClusterImage();
    CGmm bg(2), fg(2);
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(bg, fg, components, image.colours, image.labels);
    const float before = fg[1].mean[1];
    const float weightBefore = fg[1].weight;

    IntImage backgroundOnly = image.labels;
    // The label 20 belongs to neither class, so the former foreground pixels become unlabelled and
    // do not move over to the background.
    for (int32_t& v : backgroundOnly.data)
        if (v == 255)
            v = 20;
    LearnGmms(bg, fg, components, image.colours, backgroundOnly);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fg[1].mean[1], before);
    EXPECT_EQ(fg[1].weight, weightBefore);
}

// Here the background never had a model to keep, so its weights stay 0 through the build and the
// relearning, and its mixture density is 0 everywhere. The colour tested is that of pixel (2, 2),
// so the foreground density must be positive there.
TEST(GmmBuild, ClassWithoutLabelsGivesZeroWeights)
{
    const LabelledImage image = MakeImage(
        6, 4, [](int x, int y) { return Colour{0.1f * x, 0.1f * y, 0.5f}; }, [](int, int) { return 255; });
    CGmm bg(5), fg(5);
    IntImage components;
    testing::internal::CaptureStdout();
    BuildGmms(bg, fg, components, image.colours, image.labels);
    LearnGmms(bg, fg, components, image.colours, image.labels);
    testing::internal::GetCapturedStdout();
    const float c[3] = {0.2f, 0.2f, 0.5f};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(bg[i].weight, 0.0f);
    EXPECT_EQ(bg.Probability(c), 0.0f);
    EXPECT_GT(fg.Probability(c), 0.0f);
}

// Seed code 64 marks foreground and 128 background, and the map gives the probability of
// foreground. The strokes cover two columns each, so the other pixels are classified by colour
// alone.
TEST(GmmSeedModel, ProbabilityScoreLineAndImage)
{
    // Left half red, right half blue, with a noisy band of seeds in each.
    const int width = 24, height = 16;
    // The fixed seed makes runs repeatable, but the order in which a constructor's arguments are
    // evaluated is up to the compiler. The noise may therefore land on different channels
    // elsewhere, and the checks use bounds instead of exact values.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    cv::Mat colours(height, width, CV_32FC3);
    cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            colours.at<cv::Vec3f>(y, x) = left ? cv::Vec3f(0.1f + noise(random), 0.1f + noise(random), 0.8f + noise(random))
                                               : cv::Vec3f(0.8f + noise(random), 0.2f + noise(random), 0.1f + noise(random));
            if (x == 3 || x == 4)
                seeds.at<uchar>(y, x) = 64;
            if (x == width - 4 || x == width - 5)
                seeds.at<uchar>(y, x) = 128;
            if (x == width / 2 - 1)
                seeds.at<uchar>(y, x) = 196; // a boundary stroke labels nothing
        }

    const std::filesystem::path previous = std::filesystem::current_path();
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal. The path is absolute, so it can still be removed after the old
    // directory is restored.
    char pattern[] = "/tmp/gmm_seed_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::current_path(pattern);

    CGmm bg(5), fg(5);
    cv::Mat probability(height, width, CV_32FC1);
    testing::internal::CaptureStdout();
    const float score = SeedModelProbability(colours, seeds, probability, bg, fg);
    const std::string output = testing::internal::GetCapturedStdout();
    const bool saved = std::filesystem::exists("gmmprobability.png");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);

    EXPECT_TRUE(saved);
    EXPECT_GT(score, 0.3f);
    EXPECT_LE(score, 1.0f);
    const std::string prefix = "KL-divergence between foreground and background GMMs is ";
    const size_t at = output.find(prefix);
    ASSERT_NE(at, std::string::npos) << output;
    // The number is parsed from the text right after the prefix and must agree with the returned
    // score; the tolerance allows for digits lost in printing.
    EXPECT_NEAR(std::stod(output.substr(at + prefix.size())), score, 1e-5);

    ASSERT_EQ(probability.type(), CV_32FC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float p = probability.at<float>(y, x);
            if (x < width / 2) {
                EXPECT_GT(p, 0.5f) << x << "," << y;
            } else {
                EXPECT_LT(p, 0.5f) << x << "," << y;
            }
        }
    float weights = 0.0f;
    for (unsigned i = 0; i < 5; ++i)
        weights += fg[i].weight;
    EXPECT_NEAR(weights, 1.0f, 1e-5f);
}

// The first round seeds only foreground and the second neither class, so the background model is
// empty in both. Only size, type and background weights are checked, because the map's values have
// no meaning without two models.
TEST(GmmSeedModel, MissingSeedClassesDoNotCrash)
{
    // One class seeded, then none: the models carry weight 0 and the map may hold
    // infinities or NaN, but every image keeps the frame's size.
    const int width = 10, height = 6;
    cv::Mat colours(height, width, CV_32FC3, cv::Scalar(0.3f, 0.5f, 0.7f));
    cv::randu(colours, 0.0f, 1.0f);
    const std::filesystem::path previous = std::filesystem::current_path();
    char pattern[] = "/tmp/gmm_noseed_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::current_path(pattern);
    for (const uchar code : {uchar(64), uchar(0)}) {
        cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
        seeds(cv::Rect(0, 0, 3, 3)).setTo(code);
        CGmm bg(5), fg(5);
        // The matrix goes in empty, so SeedModelProbability has to allocate it with the frame's
        // size and a single float channel.
        cv::Mat probability;
        testing::internal::CaptureStdout();
        SeedModelProbability(colours, seeds, probability, bg, fg);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(probability.size(), colours.size());
        EXPECT_EQ(probability.type(), CV_32FC1);
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(bg[i].weight, 0.0f);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);
}

// Equal densities must map to exactly 0.5 and score 0. Scaling a map by its range would divide by
// zero when hi equals lo, so this case needs a defined result.
TEST(GmmSeedModel, ModelsThatCannotTellPixelsApartGiveAnEvenMapAndNoSeparation)
{
    // Both seed models end up identical, so the densities are equal at every pixel:
    // on a one-colour frame all of them are also the extremes (equal hi and lo); on a
    // two-colour frame with both strokes on the same colour, the pixels of that colour
    // sit at the common maximum of both maps.
    struct Case {
        const char* name;
        cv::Vec3f other; // colour of the right half
    };
    const Case cases[] = {
        {"one colour", cv::Vec3f(0.3f, 0.6f, 0.2f)},
        {"strokes on the same colour", cv::Vec3f(0.9f, 0.1f, 0.7f)},
    };
    const int width = 12, height = 8;
    const std::filesystem::path previous = std::filesystem::current_path();
    char pattern[] = "/tmp/gmm_even_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::current_path(pattern);
    for (const Case& c : cases) {
        cv::Mat colours(height, width, CV_32FC3, cv::Scalar(0.3f, 0.6f, 0.2f));
        colours(cv::Rect(width / 2, 0, width / 2, height)).setTo(cv::Scalar(c.other[0], c.other[1], c.other[2]));
        cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
        // Both strokes lie in the left half, in columns 1 to 4 of 6, and cover 12 pixels each.
        // Their samples are thus equal in colour and number, even when the right half has another
        // colour.
        seeds(cv::Rect(1, 1, 2, 6)).setTo(64);
        seeds(cv::Rect(3, 1, 2, 6)).setTo(128);
        CGmm bg(5), fg(5);
        cv::Mat probability;
        testing::internal::CaptureStdout();
        const float score = SeedModelProbability(colours, seeds, probability, bg, fg);
        const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "KL-divergence between foreground and background GMMs is 0"),
                  lines.end())
            << c.name;
        EXPECT_EQ(score, 0.0f) << c.name;
        ASSERT_EQ(probability.size(), colours.size()) << c.name;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(probability.at<float>(y, x), 0.5f) << c.name << " at " << x << "," << y;
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);
}

// Without the border, green is unknown to both models and its pixels have no clear side. Learning
// the border adds green to the background samples, which must pull down matching pixels far from
// any seed.
TEST(GmmSeedModel, BorderBackgroundTeachesTheBackgroundModelTheFramesBorderOnlyWhenAsked)
{
    // A red object in the middle of a green frame; the clicks are one red patch
    // and one blue patch, so no seed has the green that surrounds the object.
    const int width = 40, height = 30;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    cv::Mat colours(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool object = x >= 14 && x < 26 && y >= 10 && y < 20;
            const bool blue = x >= 30 && x < 34 && y >= 12 && y < 16;
            const cv::Vec3f base = object ? cv::Vec3f(0.1f, 0.1f, 0.8f)
                                          : (blue ? cv::Vec3f(0.8f, 0.2f, 0.1f) : cv::Vec3f(0.2f, 0.7f, 0.2f));
            colours.at<cv::Vec3f>(y, x) = base + cv::Vec3f(noise(random), noise(random), noise(random));
        }
    cv::Mat seeds(height, width, CV_8UC1, cv::Scalar(0));
    // The strokes stay within their patches, the first inside the red object and the second
    // covering the blue patch exactly, so neither picks up a green pixel.
    seeds(cv::Rect(18, 13, 4, 4)).setTo(64);
    seeds(cv::Rect(30, 12, 4, 4)).setTo(128);

    const std::filesystem::path previous = std::filesystem::current_path();
    char pattern[] = "/tmp/gmm_border_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::current_path(pattern);
    cv::Mat plain, withBorder;
    {
        CGmm bg(5), fg(5);
        testing::internal::CaptureStdout();
        SeedModelProbability(colours, seeds, plain, bg, fg);
        // The second run gets fresh models, so nothing learnt without the border can carry over
        // into the comparison.
        CGmm bg2(5), fg2(5);
        SeedModelProbability(colours, seeds, withBorder, bg2, fg2, true);
        testing::internal::GetCapturedStdout();
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);

    // The green, on the border and between object and frame edge alike, is
    // background only when the border is learnt; the seeds' own colours keep
    // their sides either way.
    const cv::Point green[] = {{1, 1}, {38, 28}, {8, 15}, {20, 5}};
    for (const cv::Point& p : green) {
        EXPECT_LT(withBorder.at<float>(p), 0.2f) << p;
        EXPECT_GT(plain.at<float>(p), 0.3f) << p;
    }
    // These calls take row before column, unlike the points above: (15, 20) is x = 20, y = 15
    // inside the red seeds, and (14, 31) is x = 31, y = 14 inside the blue ones.
    for (const cv::Mat* probability : {&plain, &withBorder}) {
        EXPECT_GT(probability->at<float>(15, 20), 0.8f);
        EXPECT_LT(probability->at<float>(14, 31), 0.2f);
    }
}
