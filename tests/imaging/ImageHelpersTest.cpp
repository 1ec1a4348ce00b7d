/*
 * Checks the image helpers through their results: rounding, clamped pixel reads, conversion
 * between bytes and 0..1 floats, the edge-stopping map with its gradients, and the printing and
 * saving of float images. Most expected values are written out by hand; the edge tests also
 * recompute gradients and map with OpenCV and compare them pixel by pixel. Tests of printed
 * messages capture stdout around the call, and a capture has to be collected before the next one
 * starts. Tests that save files run in a temporary working directory, while others read sample
 * frames below the source directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/ImageHelpers.h"
#include "imaging/Rounding.h"

namespace {

// The name has a fixed "frame00" in front of the number, so only a single digit gives a
// three-digit frame number: 4 becomes frame004.jpg, but 10 would become frame0010.jpg. The callers
// here use 0 to 4.
std::string SampleFrame(int i)
{
    return std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame00" + std::to_string(i) + ".jpg";
}

// Runs the test body inside a fresh temporary directory and returns to the old one afterwards.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so it is remembered before it
        // changes, and tests of this fixture cannot share a process with threads that rely on
        // relative paths.
        m_oldDir = std::filesystem::current_path();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal. Afterwards it holds the real directory name.
        char pattern[] = "/tmp/lumeron_helpers_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override
    {
        // Leave the directory before deleting it, or the process would be left with a working
        // directory that no longer exists.
        std::filesystem::current_path(m_oldDir);
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_oldDir;
    std::filesystem::path m_dir;
};

} // namespace

TEST(RoundingTest, HalvesGoAwayFromZero)
{
    // The halves separate this rule from its neighbours: rounding to even would turn 2.5 into 2,
    // and floor(x + 0.5) would turn -2.5 into -2, where 3 and -3 are expected.
    const struct {
        double in;
        int out;
    } cases[] = {{0.0, 0},   {0.49, 0},  {0.5, 1},   {1.5, 2},   {2.5, 3},    {2.4999, 2},
                 {-0.49, 0}, {-0.5, -1}, {-1.5, -2}, {-2.5, -3}, {-2.51, -3}, {254.5, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfAway(c.in), c.out) << c.in;
}

TEST(GetPixelTest, ReadsAreClampedIntoTheImage)
{
    cv::Mat image(3, 4, CV_8UC3);
    // Each pixel stores its own position, so a result tells which pixel was read: (2, 3) holds 2,
    // 3 and 23.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(r, c, 10 * r + c);
    // Row and column are clamped separately. In this image of 3 rows and 4 columns, (1, 4) must
    // give (1, 3); running on in memory would give (2, 0) instead.
    const struct {
        int row, col;
        int expRow, expCol;
    } cases[] = {{1, 2, 1, 2}, {-5, 1, 0, 1}, {1, 4, 1, 3}, {3, 0, 2, 0}, {-1, -1, 0, 0}, {100, 100, 2, 3}};
    for (const auto& c : cases) {
        float out[3] = {-1, -1, -1};
        GetPixel(image, c.row, c.col, out);
        EXPECT_EQ(out[0], c.expRow) << c.row << "," << c.col;
        EXPECT_EQ(out[1], c.expCol) << c.row << "," << c.col;
        EXPECT_EQ(out[2], 10 * c.expRow + c.expCol) << c.row << "," << c.col;
    }
}

TEST(GetPixelTest, ChannelLayoutsAndUnsupportedImages)
{
    float out[3] = {-1, -1, -1};
    // A single channel is repeated into all three results, and byte values arrive unscaled as 77,
    // not as 77/255.
    GetPixel(cv::Mat(2, 2, CV_8UC1, cv::Scalar(77)), 1, 1, out);
    EXPECT_EQ(out[0], 77.0f);
    EXPECT_EQ(out[1], 77.0f);
    EXPECT_EQ(out[2], 77.0f);

    // Float values are passed through as they are. These fractions are exact in binary, which
    // allows comparison without a tolerance.
    GetPixel(cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.25, 0.5, 0.75)), 0, 1, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.75f);

    GetPixel(cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.125)), 5, -5, out);
    EXPECT_EQ(out[0], 0.125f);
    EXPECT_EQ(out[2], 0.125f);

    // A row that is not the first is found through the row stride of a sub-image.
    cv::Mat big(6, 6, CV_8UC3, cv::Scalar(0, 0, 0));
    big.at<cv::Vec3b>(3, 2) = cv::Vec3b(5, 6, 7);
    // The sub-image starts at row 1, column 1, so its pixel (2, 1) is pixel (3, 2) of big. Its
    // rows are 9 bytes long but lie 18 bytes apart, so treating them as packed would read the
    // wrong place.
    GetPixel(big(cv::Rect(1, 1, 3, 3)), 2, 1, out);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[2], 7.0f);

    // Unsupported channel counts leave the result alone silently; unsupported
    // depths leave it alone with a message.
    struct Case {
        cv::Mat image;
        std::string message;
    };
    // The depth decides whether there is a message: two byte channels or four float channels stay
    // silent, while 16-bit and double images print. A default cv::Mat reports type CV_8UC1, so it
    // has to be recognised by being empty, not by its type.
    const Case cases[] = {
        {cv::Mat(2, 2, CV_8UC2, cv::Scalar(9, 9)), ""},
        {cv::Mat(2, 2, CV_32FC4, cv::Scalar(9, 9, 9, 9)), ""},
        {cv::Mat(2, 2, CV_16UC3, cv::Scalar(9, 9, 9)), "Unable to get pixel value in GetPixel(). Return\n"},
        {cv::Mat(2, 2, CV_64FC1, cv::Scalar(9)), "Unable to get pixel value in GetPixel(). Return\n"},
        {cv::Mat(), ""},
    };
    for (const Case& c : cases) {
        float untouched[3] = {-3, -3, -3};
        testing::internal::CaptureStdout();
        GetPixel(c.image, 0, 0, untouched);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << "type " << c.image.type();
        EXPECT_EQ(untouched[0], -3.0f) << "type " << c.image.type();
        EXPECT_EQ(untouched[2], -3.0f) << "type " << c.image.type();
    }
}

TEST(ConversionTest, ToByteRoundsAndClamps)
{
    // The scale is 255 with halves rounded up: 0.998 gives 254.49 and so 254, 0.999 gives 254.745
    // and so 255, and 0.5 gives 127.5 and so 128. NaN has no order against the limits, so its
    // result of 0 is fixed here separately from the clamping.
    const struct {
        float in;
        uchar out;
    } cases[] = {{1.0f, 255}, {0.999f, 255}, {0.998f, 254}, {0.5f, 128}, {0.001f, 0}, {-0.2f, 0},
                 {0.0f, 0},   {7.0f, 255},   {NAN, 0},      {INFINITY, 255}, {-INFINITY, 0}};
    const int n = static_cast<int>(std::size(cases));
    cv::Mat src(1, n, CV_32FC1);
    for (int i = 0; i < n; ++i)
        src.at<float>(0, i) = cases[i].in;
    cv::Mat dst; // created by ToByte
    ToByte(src, dst);
    // Type and size are asserted first because at<uchar> below relies on both when it reads the
    // result.
    ASSERT_EQ(dst.type(), CV_8UC1);
    ASSERT_EQ(dst.size(), src.size());
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(dst.at<uchar>(0, i), cases[i].out) << cases[i].in;
}

TEST(ConversionTest, ToFloatAndBackKeepEveryByteAndTheChannelCount)
{
    cv::Mat bytes(1, 256, CV_8UC3);
    // Column v holds v, its complement and its half, so every byte value occurs and swapped
    // channels would show up.
    for (int v = 0; v < 256; ++v)
        bytes.at<cv::Vec3b>(0, v) = cv::Vec3b(v, 255 - v, v / 2);
    cv::Mat floats;
    ToFloat(bytes, floats);
    ASSERT_EQ(floats.type(), CV_32FC3);
    // Column 51 holds 51 and 204 in its first two channels, and 51/255 is 0.2.
    EXPECT_FLOAT_EQ(floats.at<cv::Vec3f>(0, 51)[0], 0.2f);
    EXPECT_FLOAT_EQ(floats.at<cv::Vec3f>(0, 51)[1], 204.0f / 255.0f);
    EXPECT_EQ(floats.at<cv::Vec3f>(0, 255)[0], 1.0f);

    cv::Mat back(1, 256, CV_8UC3, cv::Scalar(1, 1, 1)); // an existing image is filled in place
    const uchar* data = back.data;
    ToByte(floats, back);
    EXPECT_EQ(back.data, data);
    EXPECT_EQ(cv::norm(back, bytes, cv::NORM_INF), 0.0);

    // A sub-image destination is written through its stride and nothing around it changes.
    cv::Mat frame(3, 258, CV_32FC3, cv::Scalar(5, 5, 5));
    // inner shares the pixels of frame and leaves a margin of one pixel on each side. Were ToFloat
    // to allocate a new image, inner would point elsewhere and frame would keep its 5s; the check
    // of column 52, which is column 51 of inner, would catch that.
    cv::Mat inner = frame(cv::Rect(1, 1, 256, 1));
    ToFloat(bytes, inner);
    EXPECT_EQ(frame.at<cv::Vec3f>(1, 0)[0], 5.0f);
    EXPECT_EQ(frame.at<cv::Vec3f>(1, 257)[0], 5.0f);
    EXPECT_EQ(frame.at<cv::Vec3f>(1, 52)[0], 0.2f);
}

TEST(EdgeStoppingTest, BorderIsOneStrongestEdgeIsZeroAndTheGradientsHaveTheirSigns)
{
    // Dark left half, bright right half: a vertical edge.
    cv::Mat image(12, 16, CV_8UC1, cv::Scalar(20));
    // The end of colRange is exclusive, so columns 8 to 15 become bright and the edge lies between
    // columns 7 and 8.
    image.colRange(8, 16).setTo(220);
    cv::Mat out, gradRows, gradCols;
    EdgeStoppingImage(image, out, 1.0f, &gradRows, &gradCols);
    ASSERT_EQ(out.type(), CV_32FC1);
    ASSERT_EQ(out.size(), image.size());
    double mn, mx;
    cv::minMaxLoc(out, &mn, &mx);
    EXPECT_EQ(mn, 0.0);
    EXPECT_EQ(mx, 1.0);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(out.at<float>(0, c), 1.0f);
        EXPECT_EQ(out.at<float>(11, c), 1.0f);
    }
    for (int r = 0; r < 12; ++r) {
        EXPECT_EQ(out.at<float>(r, 0), 1.0f);
        EXPECT_EQ(out.at<float>(r, 15), 1.0f);
        EXPECT_EQ(gradCols.at<float>(r, 0), 0.0f);
    }
    // Rows are all alike: no row gradient; the column gradient is left minus right, so negative.
    EXPECT_EQ(cv::countNonZero(gradRows), 0);
    // Column 7 has dark pixels on its left and bright ones on its right, hence the negative sign.
    // Column 2 is too far from the edge for the smoothing to reach its neighbours, so the map is
    // exactly 1 there.
    EXPECT_LT(gradCols.at<float>(6, 7), 0.0f);
    EXPECT_LT(out.at<float>(6, 7), 0.5f);
    EXPECT_EQ(out.at<float>(6, 2), 1.0f);

    // The same picture as a 3-channel float image gives the same map.
    cv::Mat colour;
    cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    colour.convertTo(colour, CV_32FC3, 1.0 / 255.0);
    cv::Mat outColour;
    EdgeStoppingImage(colour, outColour, 1.0f);
    EXPECT_EQ(cv::norm(out, outColour, cv::NORM_INF), 0.0);

    // Transposed, the roles of the two gradients swap: top minus bottom is negative.
    cv::Mat outT, rowsT, colsT;
    // The transposed image has 16 rows and 12 columns with its edge between rows 7 and 8, so (7,
    // 6) corresponds to (6, 7) above.
    EdgeStoppingImage(image.t(), outT, 1.0f, &rowsT, &colsT);
    EXPECT_EQ(cv::countNonZero(colsT), 0);
    EXPECT_LT(rowsT.at<float>(7, 6), 0.0f);
}

TEST(EdgeStoppingTest, GradientsComeFromTheGreyImageSmoothedWithReplicatedBorders)
{
    // A bright first column and a bright last row: near the border the result
    // depends on how the smoothing extends the image (mirroring would differ by
    // many grey levels here).
    cv::Mat image(9, 11, CV_8UC3, cv::Scalar(10, 10, 10));
    image.col(0).setTo(cv::Scalar(250, 250, 250));
    // The channels differ on purpose: in BGR order this colour has a grey level of about 194, but
    // read as RGB it would be about 146. The row is set after the column, so it also owns the
    // corner.
    image.row(8).setTo(cv::Scalar(0, 200, 255));
    cv::Mat out, gradRows, gradCols;
    EdgeStoppingImage(image, out, 1.0f, &gradRows, &gradCols);

    cv::Mat g;
    cv::cvtColor(image, g, cv::COLOR_BGR2GRAY);
    // The aperture is as wide and as high as the image, 11 by 9. Both sides are odd, as
    // GaussianBlur requires.
    cv::GaussianBlur(g, g, cv::Size(11, 9), 1.0, 1.0, cv::BORDER_REPLICATE);
    for (int r = 1; r < 8; ++r)
        for (int c = 1; c < 10; ++c) {
            auto p = [&](int rr, int cc) { return static_cast<float>(g.at<uchar>(rr, cc)); };
            // These are 3x3 Sobel sums, top minus bottom and left minus right. A row of 10s above
            // a row of 20s gives 40 - 80 = -40. Sums of whole grey levels up to 1020 are exact in
            // float, so the comparison can be exact too.
            const float rows = 2 * p(r - 1, c) + p(r - 1, c - 1) + p(r - 1, c + 1) - 2 * p(r + 1, c) -
                               p(r + 1, c - 1) - p(r + 1, c + 1);
            const float cols = 2 * (p(r, c - 1) - p(r, c + 1)) + p(r - 1, c - 1) + p(r + 1, c - 1) -
                               p(r - 1, c + 1) - p(r + 1, c + 1);
            ASSERT_EQ(gradRows.at<float>(r, c), rows) << r << "," << c;
            ASSERT_EQ(gradCols.at<float>(r, c), cols) << r << "," << c;
        }
}

TEST(EdgeStoppingTest, MapFallsWithTheGradientMagnitudeAsOneMinusSOverOnePlusFiveS)
{
    // With s' = s / max(s) (the border gives min 0), 1 / (5 s' + 1) rescaled to
    // [0, 1] is (1 - s') / (1 + 5 s'): this pins the constant 5 and both rescalings.
    cv::Mat frame = cv::imread(SampleFrame(0), cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty()) << SampleFrame(0);
    // The crop shares the frame's pixels and needs a frame of at least 470 by 250 pixels.
    const cv::Mat crop = frame(cv::Rect(380, 180, 90, 70));
    cv::Mat out, gr, gc;
    EdgeStoppingImage(crop, out, 1.0f, &gr, &gc);
    // This is the squared gradient magnitude; no root is taken before it is divided by its
    // maximum.
    cv::Mat s = gr.mul(gr) + gc.mul(gc);
    double sMax = 0.0;
    cv::minMaxLoc(s, nullptr, &sMax);
    ASSERT_GT(sMax, 0.0);
    int between = 0;
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c) {
            // At sn = 0.5, 1 / (5 * 0.5 + 1) is 0.2857. Rescaling from the range 1/6..1 gives
            // 0.1429, which equals 0.5 / 3.5.
            const double sn = s.at<float>(r, c) / sMax;
            ASSERT_NEAR(out.at<float>(r, c), (1.0 - sn) / (1.0 + 5.0 * sn), 1e-5) << r << "," << c;
            between += sn > 0.1 && sn < 0.9;
        }
    EXPECT_GT(between, 20); // the check covers more than the two ends

    // Without the gradient images the map is the same, bit for bit.
    cv::Mat alone;
    EdgeStoppingImage(crop, alone, 1.0f);
    EXPECT_EQ(cv::norm(out, alone, cv::NORM_INF), 0.0);
}

TEST(EdgeStoppingTest, ImagesWithoutGradientGiveOneEverywhere)
{
    // With a gradient of zero everywhere, both the largest magnitude and the spread of the map are
    // zero. Neither rescaling may then divide by its range; the result has to stay 1.
    const cv::Mat cases[] = {
        cv::Mat(9, 7, CV_8UC3, cv::Scalar(40, 90, 200)),
        cv::Mat(9, 7, CV_32FC1, cv::Scalar(0.5)),
        cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)),       // all border, no interior
        cv::Mat(1, 5, CV_8UC1, cv::Scalar(0)),
    };
    for (const cv::Mat& image : cases) {
        cv::Mat out;
        EdgeStoppingImage(image, out, 1.0f);
        ASSERT_EQ(out.size(), image.size());
        for (int r = 0; r < out.rows; ++r)
            for (int c = 0; c < out.cols; ++c)
                ASSERT_EQ(out.at<float>(r, c), 1.0f) << image.size() << " at " << r << "," << c;
    }
}

TEST(EdgeStoppingTest, TruncatedSmoothingMatchesTheFullAperture)
{
    // Cut-outs of the sample frames and a high-contrast checkerboard: the
    // kernel cut at four sigma gives the grey levels of the whole-image aperture.
    std::vector<cv::Mat> greys;
    for (int i = 0; i < 5; ++i) {
        cv::Mat frame = cv::imread(SampleFrame(i), cv::IMREAD_COLOR);
        ASSERT_FALSE(frame.empty()) << SampleFrame(i);
        cv::Mat grey;
        // The cut-outs, like the checkerboard below, have one odd and one even side, so both
        // parities of the image size are covered.
        cv::cvtColor(frame(cv::Rect(300, 150, 161, 120)), grey, cv::COLOR_BGR2GRAY);
        greys.push_back(grey);
    }
    cv::Mat checker(60, 81, CV_8UC1);
    for (int r = 0; r < checker.rows; ++r)
        for (int c = 0; c < checker.cols; ++c)
            checker.at<uchar>(r, c) = ((r / 3 + c / 3) % 2) ? 255 : 0;
    greys.push_back(checker);
    for (float sigma : {1.0f, 2.5f}) {
        for (size_t i = 0; i < greys.size(); ++i) {
            // The smoothing overwrites its argument, so each variant gets its own copy and the
            // original stays intact for the next sigma.
            cv::Mat full = greys[i].clone();
            cv::Mat truncated = greys[i].clone();
            SmoothGreyForEdges(full, sigma, true);
            SmoothGreyForEdges(truncated, sigma, false);
            // One grey level of difference is allowed, since a tiny change in the weights can tip
            // the rounding of a byte.
            EXPECT_LE(cv::norm(full, truncated, cv::NORM_INF), 1.0) << "image " << i << " sigma " << sigma;
        }
    }
}

TEST(FloatDisplayTest, ShowPrintsTheRangeOfOneOrThreeChannels)
{
    cv::Mat grey(2, 2, CV_32FC1, cv::Scalar(0.5));
    grey.at<float>(1, 1) = -0.25f;
    testing::internal::CaptureStdout();
    ShowFloatImage(grey, "grey", 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ShowFloatImage --- (min, max)=   (-0.25, 0.5)\n");

    cv::Mat colour(2, 2, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3));
    // One pixel sets a new maximum in the first two channels and a new minimum in the third, so
    // ranges mixed up between channels would be noticed. 1/3 is printed with six significant
    // digits.
    colour.at<cv::Vec3f>(0, 0) = cv::Vec3f(1.0f / 3.0f, 2.0f, -1.0f);
    testing::internal::CaptureStdout();
    ShowFloatImage(colour, "colour", 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ShowFloatImage --- (min, max)=\n"
              "  channel 1: (0.1, 0.333333)\n"
              "  channel 2: (0.2, 2)\n"
              "  channel 3: (-1, 0.3)\n");
}

TEST_F(TempDirTest, SaveScalesToTheOwnOrTheWidenedRange)
{
    cv::Mat image(1, 3, CV_32FC1);
    image.at<float>(0, 0) = 0.2f;
    image.at<float>(0, 1) = 0.4f;
    image.at<float>(0, 2) = 0.6f;
    // The given limits can only extend the image's own range. With 0 and 0 the range stays
    // 0.2..0.6 and fills 0..255; with 0 and 1 the end pixels become 0.2 * 255 = 51 and 0.6 * 255 =
    // 153.
    const struct {
        double lo, hi;
        std::string line;
        uchar first, last;
    } cases[] = {
        {0, 0, "SaveFloatImagePNG --- (min, max)=(0.2, 0.6)\n", 0, 255},
        {0, 1, "SaveFloatImagePNG --- (min, max)=(0, 1)\n", 51, 153},
        {0.3, 0.5, "SaveFloatImagePNG --- (min, max)=(0.2, 0.6)\n", 0, 255}, // never narrowed
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        SaveFloatImagePNG(image, "scaled.png", c.lo, c.hi);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // IMREAD_UNCHANGED keeps the stored channel count; the default mode would turn the grey
        // file into three channels.
        cv::Mat saved = cv::imread("scaled.png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved.type(), CV_8UC1);
        EXPECT_EQ(saved.at<uchar>(0, 0), c.first) << c.lo << ", " << c.hi;
        EXPECT_EQ(saved.at<uchar>(0, 2), c.last) << c.lo << ", " << c.hi;
    }

    // Three channels share one overall range; the file keeps the channel order.
    cv::Mat colour(1, 2, CV_32FC3, cv::Scalar(0.0, 0.5, 1.0));
    // The single 2 widens the range for all channels to 0..2, so 0.5 becomes 63.75 and is stored
    // as 64, and 1 becomes 127.5 and is stored as 128.
    colour.at<cv::Vec3f>(0, 1) = cv::Vec3f(2.0f, 0.5f, 1.0f);
    testing::internal::CaptureStdout();
    SaveFloatImagePNG(colour, "colour.png", 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SaveFloatImagePNG --- (min, max)=(0, 2)\n");
    cv::Mat saved = cv::imread("colour.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC3);
    EXPECT_EQ(saved.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 64, 128));
    EXPECT_EQ(saved.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 64, 128));
}

TEST_F(TempDirTest, ConstantImagesAreSavedAtTheirOwnBrightness)
{
    // No range to stretch: the values are taken as on a 0..1 scale instead of dividing by zero.
    const struct {
        float value;
        uchar expected;
    } cases[] = {{0.0f, 0}, {1.0f, 255}, {0.2f, 51}, {3.0f, 255}, {-1.0f, 0}};
    for (const auto& c : cases) {
        cv::Mat image(3, 3, CV_32FC1, cv::Scalar(c.value));
        testing::internal::CaptureStdout();
        SaveFloatImagePNG(image, "flat.png", 0, 0);
        testing::internal::GetCapturedStdout();
        cv::Mat saved = cv::imread("flat.png", cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(saved.empty());
        // The comparison yields a mask that is nonzero where a pixel differs, so a count of 0
        // covers the whole image.
        EXPECT_EQ(cv::countNonZero(saved != c.expected), 0) << "value " << c.value;
    }
}

TEST_F(TempDirTest, SavingIntoAMissingFolderWritesNothing)
{
    cv::Mat image(2, 2, CV_32FC1, cv::Scalar(0.5));
    testing::internal::CaptureStdout();
    // The temporary directory starts empty, so results does not exist. The call has to return
    // normally without creating the folder.
    SaveFloatImagePNG(image, "results/alpha.png", 0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists("results"));
}
