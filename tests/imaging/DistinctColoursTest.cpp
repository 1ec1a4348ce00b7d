/*
 * Checks a table that numbers the distinct colours of a float image and gives each pixel its
 * number. PaletteFrame makes byte frames with repeated colours, ToFloat converts them, and the
 * results are compared bit for bit with the source pixels. The second test feeds images that did
 * not come from such a conversion and expects an empty table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "imaging/DistinctColours.h"
#include "imaging/ImageHelpers.h"

namespace {

// A frame of random colours drawn from a palette of the given size.
cv::Mat PaletteFrame(int width, int height, int paletteSize, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    // Entries may repeat or stay unpicked, so paletteSize is just an upper bound on the colours in
    // the frame.
    std::vector<cv::Vec3b> palette(paletteSize);
    for (cv::Vec3b& colour : palette)
        colour = cv::Vec3b(byte(random), byte(random), byte(random));
    std::uniform_int_distribution<int> pick(0, paletteSize - 1);
    cv::Mat frame(height, width, CV_8UC3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            frame.at<cv::Vec3b>(r, c) = palette[pick(random)];
    return frame;
}

// Unlike ==, this tells -0.0 from 0.0.
bool SameBits(const float* a, const float* b)
{
    return std::memcmp(a, b, 3 * sizeof(float)) == 0;
}

} // namespace

TEST(DistinctColours, NumbersEveryColourOnceAndGivesEachPixelItsOwn)
{
    struct Case {
        int width, height, palette;
    };
    const Case cases[] = {{1, 1, 1}, {7, 5, 3}, {64, 48, 200}, {33, 17, 561}};
    for (const Case& c : cases) {
        cv::Mat floats;
        ToFloat(PaletteFrame(c.width, c.height, c.palette, static_cast<unsigned>(c.palette)), floats);
        DistinctColours colours;
        ASSERT_TRUE(colours.Build(floats));
        EXPECT_EQ(colours.Size(), floats.size());

        std::set<std::tuple<float, float, float>> seen;
        for (int r = 0; r < floats.rows; ++r)
            for (int x = 0; x < floats.cols; ++x) {
                const float* pixel = floats.ptr<float>(r) + 3 * x;
                seen.insert({pixel[0], pixel[1], pixel[2]});
                // Numbers lie row by row without gaps: in a frame 7 wide, row 2, column 3 is entry
                // 17.
                const int32_t k = colours.PixelColours()[r * floats.cols + x];
                // The range is asserted first because Colour(k) relies on it.
                ASSERT_GE(k, 0);
                ASSERT_LT(static_cast<size_t>(k), colours.Count());
                ASSERT_TRUE(SameBits(colours.Colour(k), pixel)) << r << "," << x;
            }
        EXPECT_EQ(colours.Count(), seen.size());
    }
}

TEST(DistinctColours, RefusesImagesThatDoNotHoldConvertedBytes)
{
    cv::Mat floats;
    ToFloat(PaletteFrame(8, 6, 4, 1), floats);
    DistinctColours colours;
    // A successful build comes first, so the refusals below also show that old results are
    // dropped.
    ASSERT_TRUE(colours.Build(floats));

    cv::Mat between = floats.clone();
    between.at<cv::Vec3f>(5, 7)[1] = 0.5f; // no byte converts to exactly 0.5
    cv::Mat outside = floats.clone();
    outside.at<cv::Vec3f>(0, 0)[2] = 1.5f;
    cv::Mat negativeZero = floats.clone();
    // Equal to 0.0f by ==, so it differs in its sign bit alone.
    negativeZero.at<cv::Vec3f>(3, 3)[0] = -0.0f;
    cv::Mat notANumber = floats.clone();
    notANumber.at<cv::Vec3f>(2, 4)[0] = std::numeric_limits<float>::quiet_NaN();
    cv::Mat grey;
    // The values are converted bytes, but there is one channel instead of three.
    ToFloat(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), grey);
    for (const cv::Mat* image : {&between, &outside, &negativeZero, &notANumber, &grey}) {
        EXPECT_FALSE(colours.Build(*image));
        EXPECT_TRUE(colours.Size().empty());
        EXPECT_EQ(colours.Count(), 0u);
    }
    EXPECT_FALSE(colours.Build(cv::Mat()));
}
