/*
 * Checks how a region's outline is extracted, moved onto strokes and filled back into the mask.
 * The first tests call the static steps ExtractContour, TraceBoundary and DensifyPolygon on small
 * inputs and compare the result with pixel lists worked out by hand. The fixture tests set m_mask
 * and the stroke lists of a 40 x 60 segmenter directly, run an edit, and look at the mask, the
 * printed lines and the files written. Mask and strokes stay in the same rw object between calls,
 * so a test that runs several edits puts the mask back itself.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "RandomWalksTestSupport.h"

namespace {

using Points = std::vector<cv::Point>;

// Rectangles are x, y, width, height and must lie inside the mask, because OpenCV rejects a region
// that leaves the matrix. Overlapping rectangles simply merge.
cv::Mat MaskWith(int rows, int cols, const std::vector<cv::Rect>& regions)
{
    cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8UC1);
    for (const cv::Rect& r : regions)
        mask(r).setTo(255);
    return mask;
}

// The cast cuts off fractions, which loses nothing for contours whose coordinates are whole pixel
// positions.
Points ToPoints(const std::vector<Point2D>& contour)
{
    Points points;
    for (const Point2D& p : contour)
        points.push_back({static_cast<int>(p.x), static_cast<int>(p.y)});
    return points;
}

// Points (x0, y) .. (x1, y), one per pixel.
std::vector<Point2D> HorizontalStroke(int x0, int x1, int y)
{
    std::vector<Point2D> points;
    const int step = x1 >= x0 ? 1 : -1;
    // Stopping at x1 + step keeps x1 itself in the stroke: 46 down to 24 ends at 23 and gives 23
    // points, and x0 == x1 gives one.
    for (int x = x0; x != x1 + step; x += step)
        points.push_back({static_cast<double>(x), static_cast<double>(y)});
    return points;
}

} // namespace

TEST(ExtractContour, ThreeByThreeSquareIsWalkedFromTheTopOfTheMiddleColumn)
{
    const cv::Mat mask = MaskWith(5, 5, {cv::Rect(1, 1, 3, 3)});
    // Columns 1..3 hold the region, so the walk starts in column 2 at its top pixel and goes left
    // first, counter-clockwise on screen. The centre (2, 2) is not part of the outline.
    const Points expected{{2, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}};
    EXPECT_EQ(ToPoints(CRandomWalks::ExtractContour(mask)), expected);
}

TEST(ExtractContour, RegionFillingTheFrameGivesItsBorderPixels)
{
    const cv::Mat mask = MaskWith(4, 5, {cv::Rect(0, 0, 5, 4)});
    const Points contour = ToPoints(CRandomWalks::ExtractContour(mask));
    // A frame of 5 x 4 pixels has 2 * (5 + 4) - 4 = 14 border pixels, the corners counted once.
    EXPECT_EQ(contour.size(), 14u);
    EXPECT_EQ(contour.front(), cv::Point(2, 0));
    for (const cv::Point& p : contour)
        EXPECT_TRUE(p.x == 0 || p.y == 0 || p.x == 4 || p.y == 3) << p;
}

TEST(TraceBoundary, RegionTouchingTheImageEdgeIsWalkedWithoutLeavingTheImage)
{
    // No zero border: pixels outside the image count as background.
    const cv::Mat image(3, 3, CV_8UC1, cv::Scalar(255));
    const Points expected{{1, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}};
    EXPECT_EQ(CRandomWalks::TraceBoundary(image, 1, 0), expected);
    // The arguments are x, then y; x = 3 is one past the last column.
    EXPECT_TRUE(CRandomWalks::TraceBoundary(image, 3, 0).empty()) << "start outside the image";
}

TEST(ExtractContour, OutlinesOfOneOrTwoPixelsEnd)
{
    struct Case {
        const char* name;
        Points pixels;
        Points outline;
    };
    // The walk moves in four directions only, so a diagonal neighbour is not reached.
    const Case cases[] = {
        {"OnePixel", {{3, 2}}, {{3, 2}}},
        {"TwoSideBySide", {{2, 2}, {3, 2}}, {{2, 2}, {3, 2}}},
        {"TwoOneAboveTheOther", {{3, 1}, {3, 2}}, {{3, 1}, {3, 2}}},
        {"TwoOnADiagonal", {{3, 1}, {4, 2}}, {{3, 1}}},
    };
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(5, 7, CV_8UC1);
        for (const cv::Point& p : c.pixels)
            mask.at<uchar>(p) = 255;
        Points contour = ToPoints(CRandomWalks::ExtractContour(mask));
        Points pixels = c.outline;
        auto byPosition = [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
        // Sorting both lists leaves the walking order out of the comparison but keeps duplicates,
        // so a pixel visited twice would still fail.
        std::sort(contour.begin(), contour.end(), byPosition);
        std::sort(pixels.begin(), pixels.end(), byPosition);
        EXPECT_EQ(contour, pixels) << c.name;
    }
}

TEST(DensifyPolygon, InsertsPixelsBetweenPointsThatAreFarApart)
{
    struct Case {
        const char* name;
        Points in;
        Points out;
    };
    // The polygon is closed, so the way back from the last point to the first is filled as well.
    // For Slope the unit step is about (0.95, 0.32): (0.95, 0.32) rounds to (1, 0), (1.90, 0.63)
    // to (2, 1), and that is 1.16 from the end, so stepping stops.
    const Case cases[] = {
        {"SameColumn", {{0, 0}, {0, 5}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}}},
        {"DiagonalNeighbours", {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
        {"SameRow", {{0, 0}, {3, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 0}, {1, 0}}},
        // Unit steps along the line, rounded half away from zero, until within 1.9 of the end.
        {"Slope", {{0, 0}, {3, 1}}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {2, 1}, {1, 0}}},
        {"TwoApartInBothDirections", {{0, 0}, {-2, -2}}, {{0, 0}, {-1, -1}, {-2, -2}, {-1, -1}}},
        {"Empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRandomWalks::DensifyPolygon(c.in), c.out) << c.name;
}

class BoundaryEditing : public TempDirTest {
protected:
    BoundaryEditing()
        : rw(FlatFrame(40, 60), TestParams())
    {
    }
    CRandomWalks rw;
};

TEST_F(BoundaryEditing, FillMaskFromPolygonFillsTheClosedPolygonAndSavesIt)
{
    // Starting from a full mask shows that the fill clears what was there before.
    rw.m_mask.setTo(255);
    rw.FillMaskFromPolygon({{2, 2}, {2, 6}, {6, 6}, {6, 2}});
    // The corners 2 and 6 are both inside, which gives 5 x 5 pixels. The same count within the
    // square below proves that nothing outside it is set.
    EXPECT_EQ(cv::countNonZero(rw.m_mask), 25);
    EXPECT_EQ(cv::countNonZero(rw.m_mask(cv::Rect(2, 2, 5, 5))), 25);
    const cv::Mat saved = cv::imread("new_mask.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(cv::countNonZero(saved != rw.m_mask), 0);
}

TEST_F(BoundaryEditing, BoundaryImageShowsContourAndStrokesAndReportsPointsOutsideTheFrame)
{
    // The point at x = 70 lies beyond the 60 columns. It is skipped without a message, as the
    // exact output below shows.
    rw.m_hardBoundaryStrokes = {{{{10.0, 5.0}, {70.0, 5.0}}, 2}};
    rw.m_softBoundaryStrokes = {{{{11.4, 5.5}}, 2}};
    const std::vector<Point2D> contour{{10.0, 5.0}, {11.0, 5.0}, {12.0, 5.0}, {-3.2, 12.0}, {20.5, -0.5}};
    const std::string out = CaptureOutput([&] { rw.SaveBoundaryImage("b.png", contour); });
    // The message gives the row before the column, after rounding: (20.5, -0.5) becomes x = 21, y
    // = -1 and prints as -1,21.
    EXPECT_EQ(out, "out of image range: 12,-3\nout of image range: -1,21\n");
    const cv::Mat image = cv::imread("b.png", cv::IMREAD_COLOR);
    ASSERT_EQ(image.size(), cv::Size(60, 40));
    EXPECT_EQ(image.at<cv::Vec3b>(5, 10), cv::Vec3b(0, 255, 255)); // hard over the contour
    EXPECT_EQ(image.at<cv::Vec3b>(6, 11), cv::Vec3b(0, 255, 0));   // soft, rounded half away
    EXPECT_EQ(image.at<cv::Vec3b>(5, 12), cv::Vec3b(255, 255, 255));
    // One channel per element lets countNonZero count channel values: 2 for yellow, 1 for green
    // and 3 for each of the white contour pixels (11, 5) and (12, 5), 9 in total.
    EXPECT_EQ(cv::countNonZero(image.reshape(1)), 3 * 3);
}

TEST_F(BoundaryEditing, SoftStrokeKeepsTheMiddleRegionAndMovesItsOutlineOntoTheStroke)
{
    // Columns 2..50 hold foreground; the middle one, 26, meets only the large region.
    rw.m_mask = MaskWith(40, 60, {cv::Rect(2, 5, 5, 6), cv::Rect(20, 15, 31, 18)});
    // The stroke runs left to right, against the direction of the contour, three rows above the
    // region's top row 15.
    const std::string out = CaptureOutput([&] { rw.ApplySoftBoundary(HorizontalStroke(24, 46, 12)); });
    const size_t begin = out.find("begin laplacian\n");
    ASSERT_NE(begin, std::string::npos) << out;
    EXPECT_NE(out.find("end laplacian\n", begin), std::string::npos) << out;

    EXPECT_EQ(cv::countNonZero(rw.m_mask(cv::Rect(0, 0, 12, 12))), 0) << "the small region is gone";
    // Columns 28..42 stay clear of the stroke's ends at 24 and 46, where the outline bends back.
    // Row 13 was background and now lies below the stroke at row 12; row 10 is above it.
    for (int x = 28; x <= 42; ++x) {
        EXPECT_EQ(rw.m_mask.at<uchar>(13, x), 255) << x;
        EXPECT_EQ(rw.m_mask.at<uchar>(10, x), 0) << x;
    }
    EXPECT_EQ(rw.m_mask.at<uchar>(25, 35), 255);
    // The region ended at row 32, so this shows that the bottom edge did not move.
    EXPECT_EQ(rw.m_mask.at<uchar>(34, 35), 0);
    for (const char* file : {"contour1.png", "contour2.png", "new_mask.png"})
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST_F(BoundaryEditing, HardStrokePointPinsTheOutline)
{
    rw.m_mask = MaskWith(40, 60, {cv::Rect(20, 15, 31, 18)});
    rw.m_hardBoundaryStrokes = {{{{35.0, 11.0}}, 3}};
    const std::string out = CaptureOutput([&] { rw.ApplyHardBoundary(); });
    // The nearest outline pixel is (35, 15), so the printed offset is 35 - 35 = 0 and 11 - 15 =
    // -4. The contour index before the colon is left open.
    EXPECT_NE(out.find(": 0 -4\n"), std::string::npos) << out;
    EXPECT_EQ(rw.m_mask.at<uchar>(11, 35), 255);
    EXPECT_EQ(rw.m_mask.at<uchar>(10, 35), 0);
    EXPECT_EQ(rw.m_mask.at<uchar>(25, 35), 255);
    EXPECT_FALSE(std::filesystem::exists("results/corres-hard.txt"));
}

TEST_F(BoundaryEditing, RefineBoundaryWritesIntoAnExistingResultsFolder)
{
    std::filesystem::create_directory("results");
    rw.m_mask = MaskWith(40, 60, {cv::Rect(20, 15, 31, 18)});
    // Drawn right to left, this stroke follows the contour's own direction along the top edge, and
    // it ends up in the same edit as the hard point below the bottom edge.
    rw.m_softBoundaryStrokes = {{HorizontalStroke(46, 24, 13), 3}};
    rw.m_hardBoundaryStrokes = {{{{35.0, 34.0}}, 3}};
    CaptureOutput([&] { rw.RefineBoundary(); });
    for (const char* file : {"results/tmp.png", "results/tmp-1.png", "results/corres-soft.txt",
                             "results/corres-hard.txt", "new_mask.png"})
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    // The old region covered rows 15..32, so rows 34 and 14 were both background before the edit.
    EXPECT_EQ(rw.m_mask.at<uchar>(34, 35), 255) << "pinned below the old bottom edge";
    EXPECT_EQ(rw.m_mask.at<uchar>(14, 35), 255) << "pulled up to the soft stroke";
}

TEST_F(BoundaryEditing, WithoutAStartPixelTheMaskIsLeftAsItWas)
{
    struct Case {
        const char* name;
        std::vector<cv::Rect> regions;
    };
    // The middle of columns 2..57 is column 29, which the two regions miss.
    const Case masks[] = {{"Empty", {}}, {"EmptyMiddleColumn", {cv::Rect(2, 5, 10, 10), cv::Rect(48, 5, 10, 10)}}};
    for (const Case& c : masks) {
        const cv::Mat mask = MaskWith(40, 60, c.regions);
        EXPECT_TRUE(CRandomWalks::ExtractContour(mask).empty()) << c.name;
        // Both stroke lists are filled, so the missing start pixel is what stops the edit and not
        // a lack of strokes.
        rw.m_hardBoundaryStrokes = {{{{30.0, 20.0}}, 3}};
        rw.m_softBoundaryStrokes = {{HorizontalStroke(20, 40, 20), 3}};
        const std::function<void()> operations[] = {[&] { rw.ApplySoftBoundary(HorizontalStroke(20, 40, 20)); },
                                                    [&] { rw.ApplyHardBoundary(); },
                                                    [&] { rw.RefineBoundary(); }};
        for (const auto& operation : operations) {
            // Each operation must start from the same mask, since rw is shared by all of them.
            mask.copyTo(rw.m_mask);
            const std::string out = CaptureOutput(operation);
            EXPECT_NE(out.find("mask is left unchanged"), std::string::npos) << c.name << ": " << out;
            EXPECT_EQ(cv::countNonZero(rw.m_mask != mask), 0) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists("new_mask.png"));
}

TEST_F(BoundaryEditing, SoftStrokeWithoutPointsChangesNothing)
{
    // This mask has a usable middle column, 26, so the empty stroke alone is the reason for
    // leaving it unchanged.
    const cv::Mat mask = MaskWith(40, 60, {cv::Rect(2, 5, 5, 6), cv::Rect(20, 15, 31, 18)});
    mask.copyTo(rw.m_mask);
    const std::string out = CaptureOutput([&] { rw.ApplySoftBoundary({}); });
    EXPECT_NE(out.find("mask is left unchanged"), std::string::npos) << out;
    EXPECT_EQ(cv::countNonZero(rw.m_mask != mask), 0);
}
