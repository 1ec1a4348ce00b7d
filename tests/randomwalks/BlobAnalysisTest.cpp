/*
 * Checks how connected pieces of a binary mask are found, measured, filtered and painted. Masks
 * are drawn as text and turned into 0 and 255 pixels; CBlobResult collects the pieces that differ
 * from a given background value, and FindMaskRegions delivers such pieces as lists of pixel
 * indices. Areas and boxes are measured between pixel centres, not by counting pixels, which is
 * why a single pixel has area 0 and a box of size 0.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "randomwalks/BlobAdapter.h"
#include "randomwalks/BlobAnalysis.h"

namespace {

// Needs at least one row, and no row shorter than the first, whose length sets the width. Any
// character other than # becomes 0.
cv::Mat Mask(const std::vector<std::string>& rows)
{
    cv::Mat m((int)rows.size(), (int)rows[0].size(), CV_8UC1);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<uchar>(r, c) = rows[r][c] == '#' ? 255 : 0;
    return m;
}

} // namespace

struct BlobAreaCase {
    const char* name;
    std::vector<std::string> rows;
    // Area enclosed by the outline through the outermost pixel centres, less that of the hole
    // outlines: a 3 x 3 square gives 2 x 2 = 4, not 9.
    double area;
    cv::Rect box; // x, y, largest minus smallest
};

class BlobAreas : public ::testing::TestWithParam<BlobAreaCase> {};

TEST_P(BlobAreas, AreaAndBoundingBoxOfASingleBlob)
{
    const BlobAreaCase& tc = GetParam();
    CBlobResult blobs(Mask(tc.rows), cv::Mat(), 0);
    // Must hold before GetBlob(0) is used, so a wrong count ends the test here.
    ASSERT_EQ(blobs.GetNumBlobs(), 1);
    EXPECT_DOUBLE_EQ(blobs.GetBlob(0).Area(), tc.area);
    EXPECT_EQ(blobs.GetBlob(0).BoundingBox(), tc.box);
}

// Each corner a hole outline cuts takes off a triangle of area 0.5, so in the last case the hole
// measures 20 - 4 * 0.5 = 18.
INSTANTIATE_TEST_SUITE_P(
    Blobs, BlobAreas,
    ::testing::Values(BlobAreaCase{"OnePixel", {".....", "..#..", "....."}, 0.0, cv::Rect(2, 1, 0, 0)},
                      BlobAreaCase{"Line", {"#####", "....."}, 0.0, cv::Rect(0, 0, 4, 0)},
                      BlobAreaCase{"SquareAtCorner", {"###.", "###.", "###."}, 4.0, cv::Rect(0, 0, 2, 2)},
                      // Diagonal pixels are one 8-connected blob.
                      BlobAreaCase{"Diagonal", {"#...", ".#..", "..#."}, 0.0, cv::Rect(0, 0, 2, 2)},
                      // 5 x 5 ring around a one-pixel hole: 16 minus the hole's 2
                      // (the hole outline runs through the four pixels around it).
                      BlobAreaCase{"RingWithOnePixelHole",
                                   {"#####", "#####", "##.##", "#####", "#####"},
                                   14.0,
                                   cv::Rect(0, 0, 4, 4)},
                      // A one-pixel-wide frame: the hole outline runs through the
                      // same pixels but cuts the four corners (20 - 18).
                      BlobAreaCase{"FrameWithBigHole",
                                   {"######", "#....#", "#....#", "#....#", "######"},
                                   2.0,
                                   cv::Rect(0, 0, 5, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Blobs, ComponentsAreEightConnectedInLabellingOrderAndFilteredByArea)
{
    const cv::Mat mask = Mask({"....####",
                               "##..####",
                               "##..####",
                               "......#.",
                               ".#.....#",
                               "........"});
    CBlobResult blobs(mask, cv::Mat(), 0);
    ASSERT_EQ(blobs.GetNumBlobs(), 3);
    // First pixel in raster order decides the order: (0,4), (1,0), (4,1).
    EXPECT_EQ(blobs.GetBlob(0).BoundingBox(), cv::Rect(4, 0, 3, 4)); // the diagonal tail belongs to it
    EXPECT_EQ(blobs.GetBlob(1).BoundingBox(), cv::Rect(0, 1, 1, 1));
    EXPECT_EQ(blobs.GetBlob(2).BoundingBox(), cv::Rect(1, 4, 0, 0));
    EXPECT_DOUBLE_EQ(blobs.GetBlob(1).Area(), 1.0);

    // The limit itself is kept: the 2 x 2 block has area exactly 1.0 and stays, while the single
    // pixel with area 0 goes. The remaining blobs keep their order.
    blobs.ExcludeAreaLessThan(1.0);
    ASSERT_EQ(blobs.GetNumBlobs(), 2);
    EXPECT_EQ(blobs.GetBlob(1).BoundingBox(), cv::Rect(0, 1, 1, 1));
}

TEST(Blobs, BackgroundValueSelectsThePiecesOfTheOtherValue)
{
    const cv::Mat mask = Mask({"#####", "#..##", "#####", "###.#"});
    // With 255 as background the zero pixels form the blobs: a pair in row 1 and a single pixel in
    // row 3. A piece open to the image border, like the second, counts as well.
    CBlobResult holes(mask, cv::Mat(), 255);
    ASSERT_EQ(holes.GetNumBlobs(), 2);
    EXPECT_EQ(holes.GetBlob(0).BoundingBox(), cv::Rect(1, 1, 1, 0));
    EXPECT_DOUBLE_EQ(holes.GetBlob(0).Area(), 0.0);
    EXPECT_EQ(holes.GetBlob(1).BoundingBox(), cv::Rect(3, 3, 0, 0));

    EXPECT_EQ(CBlobResult(cv::Mat(), cv::Mat(), 0).GetNumBlobs(), 0);
    EXPECT_EQ(CBlobResult(mask, mask, 0).GetNumBlobs(), 0); // mask images are not supported
}

TEST(Blobs, FillPaintsTheBlobAndClearsItsHolesOnly)
{
    // A ring with a hole that holds an island, next to a separate blob.
    const cv::Mat mask = Mask({"#######.#",
                               "#.....#..",
                               "#.###.#..",
                               "#.....#..",
                               "#######.."});
    CBlobResult blobs(mask, cv::Mat(), 0);
    // Raster order gives the ring first, then the lone pixel at the top right, then the island, so
    // index 0 below is the ring.
    ASSERT_EQ(blobs.GetNumBlobs(), 3);
    // The value 9 occurs in neither the fill colour nor the cleared holes, so it shows which
    // pixels FillBlob left alone.
    cv::Mat scratch(mask.size(), CV_8UC3, cv::Scalar(9, 9, 9));
    blobs.GetBlob(0).FillBlob(scratch, cv::Scalar(0, 0, 255));

    for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c) {
            const cv::Vec3b px = scratch.at<cv::Vec3b>(r, c);
            const bool ring = c <= 6 && (r == 0 || r == 4 || c == 0 || c == 6);
            const bool inside = c >= 1 && c <= 5 && r >= 1 && r <= 3;
            if (ring)
                EXPECT_EQ(px, cv::Vec3b(0, 0, 255)) << r << "," << c;
            else if (inside)
                EXPECT_EQ(px, cv::Vec3b(0, 0, 0)) << r << "," << c; // hole and island inside it
            else
                EXPECT_EQ(px, cv::Vec3b(9, 9, 9)) << r << "," << c; // untouched
        }
    // Outer 7 x 5 outline (24) minus the hole outline through the same
    // one-pixel ring with its corners cut (22).
    EXPECT_DOUBLE_EQ(blobs.GetBlob(0).Area(), 2.0);
}

TEST(Blobs, AdapterListsThePixelsOfEachRegion)
{
    const cv::Mat mask = Mask({"###..", "#.#..", "###.#"});
    std::vector<MaskRegion> regions = FindMaskRegions(mask, 0, 0.0);
    ASSERT_EQ(regions.size(), 2u);
    // Indices are row * 5 + column, in ascending order. The hole at index 6 is missing from the
    // list, so the list describes the region itself and not its filled outline.
    EXPECT_EQ(regions[0].pixels, (std::vector<int>{0, 1, 2, 5, 7, 10, 11, 12}));
    EXPECT_DOUBLE_EQ(regions[0].area, 4.0 - 2.0);
    EXPECT_EQ(regions[1].pixels, (std::vector<int>{14}));

    // The ring with area 2 passes the limit of 1.0, and the lone pixel with area 0 is dropped.
    regions = FindMaskRegions(mask, 0, 1.0);
    ASSERT_EQ(regions.size(), 1u);
    regions = FindMaskRegions(mask, 255, 0.0);
    ASSERT_EQ(regions.size(), 2u);
    // With the background swapped, the right-hand zeros form one region around the lone pixel 14,
    // and the ring's hole is a region of its own.
    EXPECT_EQ(regions[0].pixels, (std::vector<int>{3, 4, 8, 9, 13}));
    EXPECT_EQ(regions[1].pixels, (std::vector<int>{6}));
    EXPECT_DOUBLE_EQ(regions[1].area, 0.0);
}
