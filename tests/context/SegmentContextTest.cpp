/*
 * Checks the stroke bookkeeping and the stroke drawing of CSegmentContext without running a
 * segmentation. The first tests cover state: what a new context holds, what a context built from
 * another one takes over, and how adding and clearing strokes acts on the lists, the `changed`
 * flags and `order`. The later ones paint strokes into small images, through the static
 * DrawStrokes or through DrawChangedStrokes and DrawAllStrokes, and compare single pixels or the
 * whole list of painted ones. Each test builds its own contexts and images, so the tests do not
 * depend on one another.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "context/SegmentContext.h"

namespace {

Stroke MakeStroke(std::initializer_list<Point2D> points, int width)
{
    Stroke s;
    // Fractions are kept here; rounding to pixels happens in the drawing code, which the rounding
    // tests below depend on.
    s.points = points;
    s.width = width;
    return s;
}

// Swaps the channel order by name: OpenCV stores blue first, so a plain r, g, b copy would compare
// red against blue.
cv::Vec3b Bgr(StrokeKind kind)
{
    return cv::Vec3b(kSeedColor[kind].b, kSeedColor[kind].g, kSeedColor[kind].r);
}

// Pixels of `image` that are not black, as "x,y" pairs for readable failures.
std::vector<cv::Point> PaintedPixels(const cv::Mat& image)
{
    std::vector<cv::Point> pts;
    // The scan goes row by row, then by column. Tests compare the result with ordered vectors, so
    // an expected list must be built in the same order: (3,7) before (4,7), and all of row 7
    // before row 8. Only CV_8UC3 images fit the pixel type used here, and a stroke painted in
    // black does not show up.
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (image.at<cv::Vec3b>(r, c) != cv::Vec3b(0, 0, 0))
                pts.emplace_back(c, r);
    return pts;
}

// Compares field by field with EXPECT, so one run reports each field that differs. Doubles are
// compared exactly, which holds because the tests expect literals and copies, not computed values.
// A field added to SegmentParams goes unchecked until it gets a line here.
void ExpectParams(const SegmentParams& actual, const SegmentParams& expected)
{
    EXPECT_EQ(actual.method, expected.method);
    EXPECT_EQ(actual.fgGaussians, expected.fgGaussians);
    EXPECT_EQ(actual.bgGaussians, expected.bgGaussians);
    EXPECT_EQ(actual.lambda, expected.lambda);
    EXPECT_EQ(actual.rwModel, expected.rwModel);
    EXPECT_EQ(actual.edgeWeightType, expected.edgeWeightType);
    EXPECT_EQ(actual.priorScale, expected.priorScale);
    EXPECT_EQ(actual.beta, expected.beta);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(actual.rwTuning[i], expected.rwTuning[i]) << "rwTuning[" << i << "]";
    EXPECT_EQ(actual.accurateMode, expected.accurateMode);
}

// Takes width before height, while cv::Mat::zeros wants rows first; hence the swap. Blank(20, 17)
// has 17 rows and 20 columns.
cv::Mat Blank(int width = 20, int height = 16)
{
    return cv::Mat::zeros(height, width, CV_8UC3);
}

} // namespace

TEST(SegmentContextTest, NewContextStartsEmptyWithDefaultParameters)
{
    CSegmentContext ctx;
    for (int k = 0; k < kStrokeKindCount; ++k) {
        EXPECT_TRUE(ctx.strokes[k].empty());
        EXPECT_FALSE(ctx.changed[k]);
    }
    // Pins the defaults as literals, so changing a default in SegmentParams fails here until this
    // list is changed too.
    ExpectParams(ctx.params, {.method = 1,
                              .fgGaussians = 5,
                              .bgGaussians = 5,
                              .lambda = 50.0,
                              .rwModel = 1,
                              .edgeWeightType = 2,
                              .priorScale = 1.0,
                              .beta = 3.0,
                              .rwTuning = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                              .accurateMode = 0});
    EXPECT_FALSE(ctx.segmenter);
    EXPECT_FALSE(ctx.pathFinder);
    EXPECT_FALSE(ctx.segmenterReady);
    EXPECT_TRUE(ctx.frame.empty());
    EXPECT_TRUE(ctx.seedImage.empty());
    EXPECT_EQ(ctx.lastMode, -1);
}

TEST(SegmentContextTest, ContextFromPreviousTakesOverEveryParameterButNothingElse)
{
    // Every field away from its default.
    const SegmentParams chosen{.method = 0,
                               .fgGaussians = 3,
                               .bgGaussians = 8,
                               .lambda = 12.0,
                               .rwModel = 2,
                               .edgeWeightType = 1,
                               .priorScale = 0.25,
                               .beta = 90.0,
                               .rwTuning = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5},
                               .accurateMode = 1};
    CSegmentContext old;
    // The values also differ from each other where fields could be mixed up: 3 and 8 Gaussians,
    // and six distinct tuning entries, so a swapped or shifted copy fails as well.
    old.params = chosen;
    old.AddStroke(Foreground, MakeStroke({{1, 1}, {5, 5}}, 3));
    old.AddStroke(Eraser, MakeStroke({{1, 1}, {5, 5}}, 3));
    old.SetFrame(Blank());
    // Besides the parameters, the old context gets strokes, a frame, a seed image, a ready flag
    // and a mode. Were they left at their defaults, the checks below could not tell a copied field
    // from a fresh one.
    old.seedImage = Blank();
    old.segmenterReady = true;
    old.lastMode = 1;

    CSegmentContext next(old);
    ExpectParams(next.params, chosen);

    for (int k = 0; k < kStrokeKindCount; ++k) {
        EXPECT_TRUE(next.strokes[k].empty());
        EXPECT_FALSE(next.changed[k]);
    }
    EXPECT_TRUE(next.frame.empty());
    EXPECT_TRUE(next.seedImage.empty());
    EXPECT_FALSE(next.segmenterReady);
    EXPECT_EQ(next.lastMode, -1);
}

TEST(SegmentContextTest, AddStrokeFlagsItsKindAndClearFrameStrokesKeepsEraserAndFlags)
{
    CSegmentContext ctx;
    // One stroke for each kind, so each flag must be set by its own AddStroke call. The extra
    // background stroke then shows that a second one is appended behind the first rather than
    // replacing it.
    for (int k = 0; k < kStrokeKindCount; ++k)
        ctx.AddStroke(static_cast<StrokeKind>(k), MakeStroke({{k * 1.0, 0}}, k));
    ctx.AddStroke(Background, MakeStroke({{7, 7}, {8, 8}}, 2));
    ASSERT_EQ(ctx.strokes[Background].size(), 2u);
    EXPECT_EQ(ctx.strokes[Background][1].width, 2);
    EXPECT_EQ(ctx.strokes[Background][1].points[1], (Point2D{8, 8}));

    ctx.ClearFrameStrokes();
    for (int k = 0; k < kStrokeKindCount; ++k) {
        // Only the eraser list may still hold strokes. The flags must stay true even for the
        // emptied kinds, because clearing does not count as having processed the change.
        EXPECT_EQ(ctx.strokes[k].empty(), k != Eraser) << "kind " << k;
        EXPECT_TRUE(ctx.changed[k]) << "kind " << k;
    }
    // `order` holds one entry for each stroke added, so its entries must go together with the
    // strokes they stand for. Of the six strokes added, only the single eraser stroke is left.
    EXPECT_EQ(ctx.order, std::vector<StrokeKind>{Eraser});
}

TEST(SegmentContextTest, SetFrameReplacesTheFrame)
{
    CSegmentContext ctx;
    cv::Mat first(4, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat second(6, 7, CV_8UC3, cv::Scalar(9, 9, 9));
    ctx.SetFrame(first);
    ctx.SetFrame(second);
    // cv::Size is width first, so the 6-row, 7-column matrix reads as 7 by 6.
    EXPECT_EQ(ctx.frame.size(), cv::Size(7, 6));
    EXPECT_EQ(ctx.frame.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
}

TEST(DrawStrokesTest, EachSeedCodeDrawsItsColourAndUnknownCodesDrawNothing)
{
    const std::vector<Stroke> list = {MakeStroke({{2, 3}, {9, 3}}, 1)};
    for (int k = 0; k < kStrokeKindCount; ++k) {
        // The ground is grey instead of black, so that a kind whose colour is black still shows up
        // as a change.
        cv::Mat image(16, 20, CV_8UC3, cv::Scalar(7, 7, 7));
        EXPECT_TRUE(CSegmentContext::DrawStrokes(list, image, kSeedCode[k]));
        EXPECT_EQ(image.at<cv::Vec3b>(3, 5), Bgr(static_cast<StrokeKind>(k))) << "code " << int(kSeedCode[k]);
        // With width 1 the line along row 3 must not spill into row 4.
        EXPECT_EQ(image.at<cv::Vec3b>(4, 5), cv::Vec3b(7, 7, 7));
    }
    // 256 and -1 do not fit in a byte: cut down to 8 bits they would turn into 0 and 255, so the
    // code has to be compared as a full int.
    for (int code : {1, 63, 65, 127, 200, 256, -1}) {
        cv::Mat image(16, 20, CV_8UC3, cv::Scalar(7, 7, 7));
        EXPECT_FALSE(CSegmentContext::DrawStrokes(list, image, code)) << "code " << code;
        // reshape(1) lays the three channels out as one, since countNonZero accepts single-channel
        // input only. A change in even one channel of one pixel is therefore counted.
        EXPECT_EQ(cv::countNonZero(image.reshape(1) != 7), 0) << "code " << code;
    }
}

TEST(DrawStrokesTest, StrokesThatStayOnOnePixelDrawNothing)
{
    const std::vector<Stroke> cases = {
        MakeStroke({{5, 5}}, 10),                       // single click
        MakeStroke({{5, 5}, {5, 5}, {5, 5}}, 4),        // repeated point
        MakeStroke({{5.2, 4.6}, {4.6, 5.4}}, 4),        // rounds to one pixel
        MakeStroke({}, 4),                              // no points at all
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        cv::Mat image = Blank();
        // The return value says that the code is known, not that something was painted, so it is
        // true even for a stroke without points.
        EXPECT_TRUE(CSegmentContext::DrawStrokes({cases[i]}, image, kSeedCode[Foreground]));
        EXPECT_TRUE(PaintedPixels(image).empty()) << "case " << i;
    }
}

TEST(DrawStrokesTest, CoordinatesRoundHalfAwayFromZero)
{
    // 2.5 -> 3 and 6.5 -> 7 (banker's rounding would give 2 and 6).
    cv::Mat image = Blank();
    // The far end 8.5 goes to 9, so the line covers x = 3 to 9 on row 7, which makes seven pixels.
    // As they share one row, the first and last entries of the list are its two ends.
    CSegmentContext::DrawStrokes({MakeStroke({{2.5, 6.5}, {8.5, 6.5}}, 0)}, image, kSeedCode[Foreground]);
    const std::vector<cv::Point> pts = PaintedPixels(image);
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(pts.front(), cv::Point(3, 7));
    EXPECT_EQ(pts.back(), cv::Point(9, 7));
    EXPECT_EQ(pts.size(), 7u);
}

TEST(DrawStrokesTest, WidthZeroAndOneDrawThinEightConnectedLines)
{
    for (int width : {0, 1}) {
        cv::Mat image = Blank();
        // cv::line throws on a thickness of 0, so a width handed straight to it would fail for the
        // first of the two values.
        ASSERT_NO_THROW(CSegmentContext::DrawStrokes({MakeStroke({{2, 2}, {9, 9}}, width)}, image,
                                                     kSeedCode[Background]));
        std::vector<cv::Point> expected;
        // Eight-connected means one pixel for each step along the diagonal, eight in all from
        // (2,2) to (9,9). A four-connected line would add corner pixels between them and fail the
        // comparison.
        for (int i = 2; i <= 9; ++i)
            expected.emplace_back(i, i);
        EXPECT_EQ(PaintedPixels(image), expected) << "width " << width;
    }
}

TEST(DrawStrokesTest, ThickLinesHaveRoundCaps)
{
    // Width 5 along row 8 from x = 6 to x = 12: the caps are discs of radius 3
    // around the end points, so the line reaches x = 3 and x = 15 on its axis
    // but not at the corners of the square around an end point.
    cv::Mat image = Blank(20, 17);
    // The band runs from row 5 to row 11, seven pixels high for a width of 5, because the radius
    // of 3 is counted on each side of the centre row. The checks below test the last painted pixel
    // and the first unpainted one in these directions.
    CSegmentContext::DrawStrokes({MakeStroke({{6, 8}, {12, 8}}, 5)}, image, kSeedCode[Foreground]);
    const cv::Vec3b red = Bgr(Foreground);
    EXPECT_EQ(image.at<cv::Vec3b>(8, 3), red);
    EXPECT_EQ(image.at<cv::Vec3b>(8, 15), red);
    EXPECT_NE(image.at<cv::Vec3b>(8, 2), red);
    EXPECT_NE(image.at<cv::Vec3b>(8, 16), red);
    EXPECT_EQ(image.at<cv::Vec3b>(5, 9), red);
    EXPECT_EQ(image.at<cv::Vec3b>(11, 9), red);
    EXPECT_NE(image.at<cv::Vec3b>(4, 9), red);
    EXPECT_NE(image.at<cv::Vec3b>(5, 3), red);
    EXPECT_NE(image.at<cv::Vec3b>(11, 15), red);
    // Symmetric about both axes of the segment.
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols - 1; ++c) {
            // Row 8 is the middle of the 17 rows, so row r mirrors to 16 - r. The segment's centre
            // is x = 9, so column c mirrors to 18 - c. Column 19 has no partner and is left out by
            // the loop bound.
            ASSERT_EQ(image.at<cv::Vec3b>(r, c), image.at<cv::Vec3b>(16 - r, c)) << r << "," << c;
            if (18 - c < image.cols) {
                ASSERT_EQ(image.at<cv::Vec3b>(r, c), image.at<cv::Vec3b>(r, 18 - c)) << r << "," << c;
            }
        }
}

TEST(DrawStrokesTest, StrokeLeavingTheFrameSidewaysIsClippedAtTheBorder)
{
    cv::Mat image = Blank(20, 16);
    // The end point x = 40 lies outside the 20 columns but its row is inside, so it is accepted
    // and the line is cut off after x = 19.
    CSegmentContext::DrawStrokes({MakeStroke({{15, 4}, {40, 4}}, 1)}, image, kSeedCode[Foreground]);
    std::vector<cv::Point> expected;
    for (int x = 15; x < 20; ++x)
        expected.emplace_back(x, 4);
    EXPECT_EQ(PaintedPixels(image), expected);

    // A thick line far past the border and a huge coordinate neither throw nor wrap around.
    cv::Mat thick = Blank(20, 16);
    // 5.0e12 is beyond the range of a 32-bit int, so it has to be limited before it becomes a
    // pixel coordinate. The stroke must still run to the right as far as column 19.
    EXPECT_NO_THROW(CSegmentContext::DrawStrokes({MakeStroke({{15, 4}, {5.0e12, 4}}, 7)}, thick,
                                                 kSeedCode[Foreground]));
    EXPECT_EQ(thick.at<cv::Vec3b>(4, 19), Bgr(Foreground));
    // Width 7 gives radius 4, as width 5 gave radius 3 above. The cap thus ends at x = 15 - 4 =
    // 11, and x = 10 stays black.
    EXPECT_EQ(thick.at<cv::Vec3b>(4, 11), Bgr(Foreground)); // cap radius 4 around (15, 4)
    EXPECT_EQ(thick.at<cv::Vec3b>(4, 10), cv::Vec3b(0, 0, 0));
}

TEST(DrawStrokesTest, PointsOutsideBothRangesAreSkippedAndTheLineResumesFromTheLastAcceptedPoint)
{
    // Both middle points are outside in x and in y: 50 and 40 exceed the 20 by 16 image, -3 and -8
    // lie below zero. Neither may become the start of the next segment.
    cv::Mat image = Blank(20, 16);
    // (50, 40) is beyond the right and the bottom edge: skipped. The line goes
    // straight from (2, 3) to (10, 3), not through the corner.
    CSegmentContext::DrawStrokes({MakeStroke({{2, 3}, {50, 40}, {-3, -8}, {10, 3}}, 1)}, image,
                                 kSeedCode[Foreground]);
    std::vector<cv::Point> expected;
    for (int x = 2; x <= 10; ++x)
        expected.emplace_back(x, 3);
    EXPECT_EQ(PaintedPixels(image), expected);

    // Only one coordinate in range is enough: (30, 10) is accepted and drawn towards.
    cv::Mat partial = Blank(20, 16);
    CSegmentContext::DrawStrokes({MakeStroke({{2, 10}, {30, 10}, {30, 40}}, 1)}, partial,
                                 kSeedCode[Foreground]);
    EXPECT_EQ(partial.at<cv::Vec3b>(10, 19), Bgr(Foreground));
    // Columns 2 to 19 of row 10 give the 18 pixels. The last point, (30, 40), is outside both
    // ranges and adds none.
    EXPECT_EQ(PaintedPixels(partial).size(), 18u);

    // A first point outside both ranges still starts the line.
    cv::Mat fromOutside = Blank(20, 16);
    // The exact diagonal from (-4,-4) enters the image at (0,0), leaving four visible pixels up to
    // (3,3). Skipping the first point would leave a lone point, which draws nothing.
    CSegmentContext::DrawStrokes({MakeStroke({{-4, -4}, {3, 3}}, 1)}, fromOutside, kSeedCode[Foreground]);
    std::vector<cv::Point> diagonal;
    for (int i = 0; i <= 3; ++i)
        diagonal.emplace_back(i, i);
    EXPECT_EQ(PaintedPixels(fromOutside), diagonal);
}

TEST(DrawStrokesTest, ChangedStrokesDrawOnlyFlaggedKindsAndAllStrokesDrawEveryKind)
{
    CSegmentContext ctx;
    ctx.AddStroke(Foreground, MakeStroke({{1, 1}, {10, 1}}, 1));
    ctx.AddStroke(Background, MakeStroke({{1, 5}, {10, 5}}, 1));
    ctx.AddStroke(SoftBoundary, MakeStroke({{1, 9}, {10, 9}}, 1));
    // AddStroke has set all three flags; clearing one by hand makes foreground the unchanged kind.
    ctx.changed[Foreground] = false;

    cv::Mat changedOnly = Blank();
    ctx.DrawChangedStrokes(changedOnly);
    EXPECT_EQ(changedOnly.at<cv::Vec3b>(1, 5), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(changedOnly.at<cv::Vec3b>(5, 5), Bgr(Background));
    EXPECT_EQ(changedOnly.at<cv::Vec3b>(9, 5), Bgr(SoftBoundary));

    cv::Mat all = Blank();
    ctx.DrawAllStrokes(all);
    EXPECT_EQ(all.at<cv::Vec3b>(1, 5), Bgr(Foreground));
    EXPECT_EQ(all.at<cv::Vec3b>(5, 5), Bgr(Background));
    EXPECT_EQ(all.at<cv::Vec3b>(9, 5), Bgr(SoftBoundary));
}

TEST(DrawStrokesTest, StrokesDrawInTheOrderTheyWereMade)
{
    CSegmentContext ctx;
    // Every kind crosses column 6; later strokes win whatever their kind.
    const StrokeKind kinds[] = {Foreground, Background, HardBoundary, SoftBoundary};
    // The kinds land on rows 0, 2, 4 and 6, in the order of the array. The two columns added
    // afterwards cross these rows, so each crossing shows which stroke came last.
    for (int i = 0; i < 4; ++i)
        ctx.AddStroke(kinds[i], MakeStroke({{0.0, 2.0 * i}, {12.0, 2.0 * i}}, 1));
    ctx.AddStroke(Foreground, MakeStroke({{6, 0}, {6, 12}}, 1)); // crosses all the others
    ctx.AddStroke(Background, MakeStroke({{9, 0}, {9, 12}}, 1));

    cv::Mat image = Blank();
    ctx.DrawAllStrokes(image);
    EXPECT_EQ(image.at<cv::Vec3b>(2, 6), Bgr(Foreground)) << "the column was drawn after the background row";
    // Row 4 belongs to the hard boundary, but column 9 was added later and wins there. At x = 3 no
    // column crosses, so the row keeps its own colour.
    EXPECT_EQ(image.at<cv::Vec3b>(4, 9), Bgr(Background));
    EXPECT_EQ(image.at<cv::Vec3b>(4, 3), Bgr(HardBoundary));
    EXPECT_EQ(image.at<cv::Vec3b>(10, 6), Bgr(Foreground));

    // Paint then erase erases every kind; erase then paint paints.
    ctx.AddStroke(Eraser, MakeStroke({{6, 0}, {6, 7}}, 1));
    // Repaints rows 4 and 5 inside the erased stretch of rows 0 to 7. Those two must show the soft
    // boundary, the rest of the stretch stays black, and row 8 just below keeps the foreground.
    ctx.AddStroke(SoftBoundary, MakeStroke({{6, 4}, {6, 5}}, 1));
    image = Blank();
    ctx.DrawAllStrokes(image);
    for (int r : {0, 1, 2, 3, 6, 7})
        EXPECT_EQ(image.at<cv::Vec3b>(r, 6), cv::Vec3b(0, 0, 0)) << "row " << r;
    EXPECT_EQ(image.at<cv::Vec3b>(4, 6), Bgr(SoftBoundary));
    EXPECT_EQ(image.at<cv::Vec3b>(5, 6), Bgr(SoftBoundary));
    EXPECT_EQ(image.at<cv::Vec3b>(8, 6), Bgr(Foreground));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 5), Bgr(Foreground));

    // The changed-only drawing keeps the order among the kinds it draws.
    ctx.changed = {};
    ctx.changed[Eraser] = ctx.changed[SoftBoundary] = true;
    image = Blank();
    ctx.DrawChangedStrokes(image);
    // The soft boundary row at y = 6 was added before the eraser, the short stroke at rows 4 and 5
    // after it. So (6,6) ends up erased while (4,6) is painted, as in the full drawing.
    EXPECT_EQ(image.at<cv::Vec3b>(6, 3), Bgr(SoftBoundary));
    EXPECT_EQ(image.at<cv::Vec3b>(6, 6), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(4, 6), Bgr(SoftBoundary));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 6), cv::Vec3b(0, 0, 0)) << "foreground not drawn";

    // Clearing removes everything and flags the kinds that had strokes.
    ctx.changed = {};
    // The flags were reset on the line before, so a flag that is true afterwards was set by
    // ClearStrokes itself.
    ctx.ClearStrokes();
    EXPECT_TRUE(ctx.order.empty());
    for (int k = 0; k < kStrokeKindCount; ++k) {
        EXPECT_TRUE(ctx.strokes[k].empty());
        EXPECT_TRUE(ctx.changed[k]) << k;
    }
}

TEST(DrawStrokesTest, StrokesPutStraightIntoAListDrawAfterTheOrderedOnes)
{
    CSegmentContext ctx;
    ctx.AddStroke(Eraser, MakeStroke({{0, 3}, {12, 3}}, 1));
    // Bypasses AddStroke, so `order` has an entry for the eraser stroke only. The drawing must
    // still find this stroke, by going over what the lists hold beyond the ordered entries.
    ctx.strokes[Foreground].push_back(MakeStroke({{5, 0}, {5, 8}}, 1));
    cv::Mat image = Blank();
    ctx.DrawAllStrokes(image);
    // The crossing pixel is foreground because the unordered stroke is drawn last; drawn before
    // the eraser, it would be black here.
    EXPECT_EQ(image.at<cv::Vec3b>(3, 5), Bgr(Foreground));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 5), Bgr(Foreground));
}

