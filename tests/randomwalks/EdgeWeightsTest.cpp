/*
 * Checks the numbers from which edge weights are built: colour and prior distances between
 * neighbouring pixels, their mix by weight type, and the contrast m_betaEff.
 * CalcPixelValueDistanceImage fills an array of distances scaled to 0..1, once for the colours and
 * once for the prior, and CalcEdgeDistanceImage then combines them, so it has to run last. These
 * arrays hold two entries per pixel in row-major order, first the right neighbour and then the
 * lower one. CalcEdgeWeight works straight from the pixels instead and returns an unscaled
 * distance. Seed decoding and the state of a new segmenter are covered too.
 */
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "RandomWalksTestSupport.h"

TEST(RandomWalksState, FreshSegmenterHasZeroImagesAndDerivedDoublesFromParams)
{
    SegmentParams params;
    params.priorScale = 0.25;
    params.beta = 7.0;
    params.rwTuning[4] = 0.8;
    CRandomWalks rw(FlatFrame(3, 4, 51), params);

    EXPECT_DOUBLE_EQ(rw.m_gamma, 0.25);
    EXPECT_DOUBLE_EQ(rw.m_betaEff, 7.0);
    EXPECT_DOUBLE_EQ(rw.rwTuning[4], 0.8);
    for (const cv::Mat* m : {&rw.m_refinedMap, &rw.m_prior, &rw.m_alphaMap}) {
        // cv::Size is width, then height, so a frame of 3 rows and 4 columns compares as (4, 3).
        EXPECT_EQ(m->size(), cv::Size(4, 3));
        EXPECT_EQ(m->type(), CV_32FC1);
        EXPECT_EQ(cv::countNonZero(*m), 0);
    }
    EXPECT_EQ(rw.m_mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(rw.m_mask), 0);
    // Colours are stored as fractions of 255: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(rw.m_colorImage.at<cv::Vec3f>(1, 1)[2], 0.2f);
    EXPECT_TRUE(rw.m_colorDistance.empty());
}

TEST(RandomWalksState, SetSeedsDecodesExactColoursAndPrintsCounts)
{
    // Pixels are in blue, green, red order: red becomes code 64, blue 128 and green 255. A colour
    // one step off in a single channel gets code 0.
    cv::Mat seeds = cv::Mat::zeros(2, 5, CV_8UC3);
    seeds.at<cv::Vec3b>(0, 0) = {0, 0, 255};
    seeds.at<cv::Vec3b>(1, 4) = {0, 0, 255};
    seeds.at<cv::Vec3b>(0, 1) = {255, 0, 0};
    seeds.at<cv::Vec3b>(0, 2) = {0, 255, 0};
    seeds.at<cv::Vec3b>(0, 3) = {0, 255, 0};
    seeds.at<cv::Vec3b>(1, 0) = {0, 255, 0};
    seeds.at<cv::Vec3b>(1, 1) = {0, 255, 254}; // almost yellow: no seed
    seeds.at<cv::Vec3b>(1, 2) = {0, 0, 254};   // almost red: no seed

    CRandomWalks rw(FlatFrame(2, 5), TestParams());
    rw.m_seedMap.setTo(99); // stale codes must not survive
    const std::string out = CaptureOutput([&] { rw.SetSeeds(seeds); });

    EXPECT_EQ(out, "Number of seeds (F, B, H, S): (2, 1, 0, 3)\n");
    const cv::Mat expected = SeedMap({{64, 128, 255, 255, 0}, {255, 0, 0, 0, 64}});
    EXPECT_EQ(cv::countNonZero(rw.m_seedMap != expected), 0);
}

TEST(RandomWalksState, SetParametersLeavesDerivedDoublesUntilTheNextNormalisation)
{
    // The edge between the two flat pixels has distance 0 and the one to the white pixel has the
    // largest distance, which scales to 1.
    cv::Mat frame = FlatFrame(1, 3);
    frame.at<cv::Vec3b>(0, 2) = {255, 255, 255};
    SegmentParams params = TestParams(2);
    CRandomWalks rw(frame, params);
    rw.m_gamma = 0.0; // colour distances only

    params.beta = 10.0;
    params.priorScale = 4.0;
    params.rwModel = 3;
    rw.SetParameters(params);
    // Plain fields such as rwModel and beta change at once, while m_betaEff and m_gamma keep their
    // old values.
    EXPECT_DOUBLE_EQ(rw.m_betaEff, 3.0);
    EXPECT_DOUBLE_EQ(rw.m_gamma, 0.0);
    EXPECT_EQ(rw.rwModel, 3);
    EXPECT_DOUBLE_EQ(rw.beta, 10.0);

    // Normalised colour distances are 0 and 1 on the two right edges; the
    // lower entries are border entries, so the mean is over those two.
    CaptureOutput([&] {
        // Both distance arrays must be filled before the mix reads them.
        rw.CalcPixelValueDistanceImage();
        rw.CalcPixelValueDistanceImage(rw.m_prior);
        rw.CalcEdgeDistanceImage();
    });
    // The new beta is picked up here, and the mean still comes from m_gamma = 0. With the new
    // scale 4 in the mix, the mean would be (1 - 4) * 0.5 = -1.5.
    EXPECT_DOUBLE_EQ(rw.m_betaEff, 10.0 / 0.5);
}

// Pixel (0,0) is black, (0,1) is pure blue: colour distance 1/3.
// Priors 0.8 and 0.3: squared difference 0.25.
struct EdgeWeightCase {
    int type;
    double gamma;
    double expected;
};

class EdgeWeightTypes : public ::testing::TestWithParam<EdgeWeightCase> {};

TEST_P(EdgeWeightTypes, DistanceFollowsTheWeightType)
{
    const EdgeWeightCase tc = GetParam();
    cv::Mat frame = cv::Mat::zeros(1, 2, CV_8UC3);
    frame.at<cv::Vec3b>(0, 1) = {255, 0, 0};
    CRandomWalks rw(frame, TestParams(tc.type));
    // The prior's share is set directly on the segmenter, after the constructor has derived its
    // own value from the parameters.
    rw.m_gamma = tc.gamma;
    rw.m_prior.at<float>(0, 0) = 0.8f;
    rw.m_prior.at<float>(0, 1) = 0.3f;

    double forward = 0, backward = 0;
    const std::string out = CaptureOutput([&] {
        forward = rw.CalcEdgeWeight(0, 0, 0, 1);
        backward = rw.CalcEdgeWeight(0, 1, 0, 0);
    });
    EXPECT_NEAR(forward, tc.expected, 1e-7);
    // An edge must have the same distance from both ends, to the last bits of a double.
    EXPECT_DOUBLE_EQ(forward, backward);
    EXPECT_TRUE(out.empty()) << out;
}

const double kD = 1.0 / 3.0;
// The priors are stored as floats, so the expected value starts from the same rounded numbers and
// widens them before subtracting.
const double kDp = std::pow(static_cast<double>(0.8f) - static_cast<double>(0.3f), 2);

// Type 0 gives 0, and types 1, 3 and 4 use the colour distance alone. Type 2 weighs the parts by 1
// - gamma and gamma: 0.167 + 0.125 = 0.292 at 0.5. Type 5 adds gamma times the prior part and
// divides by 1 + gamma: 0.458 / 1.5 = 0.306.
INSTANTIATE_TEST_SUITE_P(RandomWalks, EdgeWeightTypes,
                         ::testing::Values(EdgeWeightCase{0, 0.5, 0.0}, EdgeWeightCase{1, 0.5, kD},
                                           EdgeWeightCase{2, 0.5, 0.5 * kD + 0.5 * kDp},
                                           EdgeWeightCase{2, 1.0, kDp}, EdgeWeightCase{3, 0.5, kD},
                                           EdgeWeightCase{4, 0.5, kD}, EdgeWeightCase{5, 0.0, kD},
                                           EdgeWeightCase{5, 0.5, (kD + 0.5 * kDp) / 1.5}));

TEST(RandomWalksEdgeWeights, UnknownTypeReportsEveryCallAndGivesZero)
{
    cv::Mat frame = cv::Mat::zeros(1, 2, CV_8UC3);
    frame.at<cv::Vec3b>(0, 1) = {255, 255, 255};
    CRandomWalks rw(frame, TestParams(7));
    // Starting at -1 makes sure that the zeros below come from the calls.
    double d1 = -1, d2 = -1;
    const std::string out = CaptureOutput([&] {
        d1 = rw.CalcEdgeWeight(0, 0, 0, 1);
        d2 = rw.CalcEdgeWeight(0, 1, 0, 0);
    });
    EXPECT_EQ(d1, 0.0);
    EXPECT_EQ(d2, 0.0);
    const std::string line = "Invalid edge weight method in CRandomWalks::CalcEdgeWeight. Return.\n";
    // The message appears twice because it is printed on each call, not just the first.
    EXPECT_EQ(out, line + line);
}

TEST(RandomWalksEdgeWeights, ColourDistancesAcrossTwoHalvesNormaliseToZeroAndOne)
{
    // 3 x 4: columns 0-1 dark, 2-3 bright.
    cv::Mat frame = FlatFrame(3, 4, 20);
    frame.colRange(2, 4).setTo(cv::Scalar(200, 120, 40));
    CRandomWalks rw(frame, TestParams());
    const std::string out = CaptureOutput([&] { rw.CalcPixelValueDistanceImage(); });

    // The distance is the mean of the squared channel differences, here 180, 100 and 20 out of
    // 255, which gives about 0.219.
    const double raw = (std::pow(180.0 / 255, 2) + std::pow(100.0 / 255, 2) + std::pow(20.0 / 255, 2)) / 3;
    EXPECT_NEAR(rw.ColorDistance(0, 1, 0, 2), raw, 1e-6);
    std::ostringstream expectedLine;
    // The printed smallest and largest values are those before scaling, and they are floats, so
    // the expected text is streamed from floats as well.
    expectedLine << "In CalcPixelValueDistanceImage() : " << 0.0f << " " << static_cast<float>(raw) << "\n";
    EXPECT_EQ(out, expectedLine.str());

    ASSERT_EQ(rw.m_colorDistance.size(), 2u * 12);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // Entry k belongs to the right neighbour and k + 1 to the lower one. Just the step
            // from column 1 to column 2 crosses the colour change.
            const int k = 2 * (r * 4 + c);
            if (c < 3)
                EXPECT_FLOAT_EQ(rw.m_colorDistance[k], c == 1 ? 1.0f : 0.0f) << r << "," << c;
            else
                EXPECT_EQ(rw.m_colorDistance[k], 0.0f); // border entry untouched
            EXPECT_EQ(rw.m_colorDistance[k + 1], 0.0f);
        }
}

TEST(RandomWalksEdgeWeights, PriorDistancesUseSquaredDifferencesAndArraysAreReused)
{
    CRandomWalks rw(FlatFrame(3, 2), TestParams(2));
    rw.m_prior.row(0).setTo(0.9f);
    rw.m_prior.row(1).setTo(0.5f);
    rw.m_prior.row(2).setTo(0.4f);
    CaptureOutput([&] { rw.CalcPixelValueDistanceImage(rw.m_prior); });
    // Comparing this pointer after a second run shows that the array is refilled in place and not
    // allocated again.
    const float* before = rw.m_priorDistance.data();

    // Lower entries of rows 0 and 1: 0.16 and 0.01, normalised over [0, 0.16].
    const float step = (0.9f - 0.5f) * (0.9f - 0.5f);
    const float small = (0.5f - 0.4f) * (0.5f - 0.4f);
    EXPECT_FLOAT_EQ(rw.m_priorDistance[1], 1.0f);
    // Pixel (1, 0) has number 2 in a frame two columns wide, so its lower entry is 5, with 0.01 /
    // 0.16 = 0.0625. The smallest distance, 0, comes from the right neighbours, which share their
    // row's prior.
    EXPECT_FLOAT_EQ(rw.m_priorDistance[2 * 2 + 1], small / step);
    EXPECT_FLOAT_EQ(rw.m_priorDistance[0], 0.0f);

    CaptureOutput([&] { rw.CalcPixelValueDistanceImage(rw.m_prior); });
    EXPECT_EQ(rw.m_priorDistance.data(), before);
}

TEST(RandomWalksEdgeWeights, DegenerateFramesGiveFiniteDistancesAndWeights)
{
    // One pixel: only border entries, the extremes stay at their start values.
    {
        CRandomWalks rw(FlatFrame(1, 1), TestParams());
        const std::string out = CaptureOutput([&] { rw.CalcPixelValueDistanceImage(); });
        // With no neighbour to look at, the smallest value stays at 100 and the largest at -100,
        // and scaling has to cope with that reversed range.
        EXPECT_EQ(out, "In CalcPixelValueDistanceImage() : 100 -100\n");
    }
    // One colour and a flat prior: every distance 0, and the mixed mean of 0
    // keeps the previous contrast instead of dividing by zero.
    CRandomWalks rw(FlatFrame(4, 5), TestParams(2));
    rw.m_prior.setTo(0.3f);
    rw.m_gamma = 0.5;
    CaptureOutput([&] {
        rw.CalcPixelValueDistanceImage();
        rw.CalcPixelValueDistanceImage(rw.m_prior);
        rw.CalcEdgeDistanceImage();
    });
    EXPECT_DOUBLE_EQ(rw.m_betaEff, 3.0);
    for (const auto* arr : {&rw.m_colorDistance, &rw.m_priorDistance, &rw.m_edgeDistance})
        for (float v : *arr)
            EXPECT_EQ(v, 0.0f);
}

TEST(RandomWalksEdgeWeights, EdgeDistanceImageByType)
{
    cv::Mat frame = FlatFrame(2, 2, 0);
    frame.at<cv::Vec3b>(0, 1) = {255, 255, 255};
    frame.at<cv::Vec3b>(1, 1) = {255, 255, 255};
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        CRandomWalks rw(frame, TestParams(type));
        rw.m_gamma = 0.25;
        rw.m_prior.at<float>(1, 0) = 1.0f; // prior differs on edges (0,0)-(1,0) and (1,0)-(1,1)
        std::string out = CaptureOutput([&] {
            rw.CalcPixelValueDistanceImage();
            rw.CalcPixelValueDistanceImage(rw.m_prior);
            rw.CalcEdgeDistanceImage();
        });
        // Entries: (0,0) right, (0,0) down, (0,1) down, (1,0) right.
        const float colour[4] = {1, 0, 0, 1};
        const float prior[4] = {0, 1, 0, 1};
        // Two entries per pixel in a frame two columns wide: (0,1) down is 2 * 1 + 1 = 3 and (1,0)
        // right is 2 * 2 = 4.
        const int index[4] = {0, 1, 3, 4};
        for (int e = 0; e < 4; ++e) {
            // The stored distance for type 0 is 1, although CalcEdgeWeight returns 0 for the same
            // type. For type 2 the four entries come to 0.75, 0.25, 0 and 1.
            float expected = type == 0 ? 1.0f : type == 1 ? colour[e] : 0.25f * prior[e] + 0.75f * colour[e];
            EXPECT_FLOAT_EQ(rw.m_edgeDistance[index[e]], expected) << e;
        }
        if (type == 0) {
            EXPECT_EQ(rw.m_edgeDistance[2 * 3], 1.0f); // every entry, border ones too
            EXPECT_DOUBLE_EQ(rw.m_betaEff, 3.0);
        } else if (type == 1) {
            EXPECT_DOUBLE_EQ(rw.m_betaEff, 3.0);
        } else {
            // mean = (0.75 + 0.25 + 0 + 1) / 4
            EXPECT_NE(out.find("In CalcEdgeDistanceImage : mean = 0.5, beta = 2\n"), std::string::npos) << out;
            // The printed beta is 1 / mean = 2, while m_betaEff also carries the parameter: 3 /
            // 0.5 = 6. Types 0 and 1 leave it at 3.
            EXPECT_NEAR(rw.m_betaEff, 3.0 / 0.5, 1e-6);
        }
    }
}
