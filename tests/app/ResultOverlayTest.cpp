/*
 * Checks how a segmentation result is painted over a picture, first through the overlay and
 * checkerboard functions alone, then through ComposeView with a whole document. Expected colours
 * come from Mix, which blends a pixel with kOverlayTint, and are compared within one level where
 * rounding can differ. Inside pixels take the opacity as given, outline pixels take double that up
 * to 1, and pixels whose mask is not 255 keep the frame's colour. The document test carries one
 * document through a row of settings, so its later steps depend on what earlier ones left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>

#include "app/LumeronDoc.h"
#include "app/ResultOverlay.h"

namespace {

// A 7 x 6 frame of distinct colours and a 3 x 3 foreground block at columns 2-4,
// rows 1-3: its centre (3, 2) is inside, the other eight are its outline.
cv::Mat Frame()
{
    cv::Mat frame(6, 7, CV_8UC3);
    // Channels stay between 5 and 200, so nothing wraps in 8 bits. The block's centre, column 3
    // and row 2, gets (70, 65, 170).
    for (int r = 0; r < frame.rows; ++r)
        for (int c = 0; c < frame.cols; ++c)
            frame.at<cv::Vec3b>(r, c) = cv::Vec3b(20 * c + 10, 30 * r + 5, 200 - 10 * c);
    return frame;
}

cv::Mat BlockMask()
{
    cv::Mat mask(6, 7, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(2, 1, 3, 3)).setTo(255);
    // A value between the labels is not foreground.
    mask.at<uchar>(5, 6) = 128;
    return mask;
}

// Linear blend per channel: share 0 gives the pixel back, share 1 gives the tint. At share 0.5 a
// channel of 70 adds 35 to half the tint's value.
cv::Vec3b Mix(const cv::Vec3b& under, double share)
{
    cv::Vec3b out;
    for (int k = 0; k < 3; ++k)
        out[k] = cv::saturate_cast<uchar>(under[k] * (1 - share) + kOverlayTint[k] * share);
    return out;
}

void ExpectNear(const cv::Vec3b& a, const cv::Vec3b& b, const std::string& where)
{
    // One level of slack allows for a blend that rounds differently from Mix.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(a[k], b[k], 1) << where << " channel " << k;
}

} // namespace

TEST(ResultOverlay, TintsInsideDrawsTheOutlineAndLeavesTheRest)
{
    const cv::Mat frame = Frame(), mask = BlockMask();
    // The values cover both sides of the outline's cap: 0.3 doubles to 0.6 and 0.45 to 0.9, while
    // 0.6 would give 1.2 and is held at 1.
    for (double opacity : {0.0, 0.3, 0.45, 0.6, 1.0}) {
        SCOPED_TRACE(opacity);
        cv::Mat out;
        ComposeResultOverlay(frame, mask, opacity, out);
        ASSERT_EQ(out.size(), frame.size());
        ASSERT_EQ(out.type(), CV_8UC3);
        for (int r = 0; r < frame.rows; ++r) {
            for (int c = 0; c < frame.cols; ++c) {
                const std::string at = std::to_string(c) + "," + std::to_string(r);
                const cv::Vec3b under = frame.at<cv::Vec3b>(r, c);
                const cv::Vec3b shown = out.at<cv::Vec3b>(r, c);
                // Testing for anything but 255 puts the 128 pixel in the corner among those that
                // must stay untouched.
                if (mask.at<uchar>(r, c) != 255)
                    EXPECT_EQ(shown, under) << at << " is outside";
                else if (r == 2 && c == 3)
                    ExpectNear(shown, Mix(under, opacity), at);
                else
                    ExpectNear(shown, Mix(under, std::min(1.0, 2 * opacity)), at);
            }
        }
        if (opacity == 0.0) {
            EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0.0) << "no opacity: the frame itself";
        }
    }
    // Out of range opacities are held to [0, 1].
    cv::Mat low, high, none, full;
    ComposeResultOverlay(frame, mask, -2, low);
    ComposeResultOverlay(frame, mask, 0, none);
    ComposeResultOverlay(frame, mask, 5, high);
    ComposeResultOverlay(frame, mask, 1, full);
    EXPECT_EQ(cv::norm(low, none, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(high, full, cv::NORM_INF), 0.0);
}

TEST(ResultOverlay, TheFrameEdgeIsNoOutline)
{
    const cv::Mat frame = Frame();
    const cv::Mat all(frame.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat out;
    // At 0.25 an outline pixel would be blended at 0.5, so a corner or border pixel wrongly taken
    // for outline stands out from the plain tint.
    ComposeResultOverlay(frame, all, 0.25, out);
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(6, 5), cv::Point(3, 0), cv::Point(0, 3), cv::Point(3, 3)})
        ExpectNear(out.at<cv::Vec3b>(p), Mix(frame.at<cv::Vec3b>(p), 0.25), "edge");
}

TEST(ResultOverlay, CheckerboardFillsOnlyTheHoles)
{
    cv::Mat canvas(20, 20, CV_8UC3, cv::Scalar::all(255));
    cv::Mat holes(20, 20, CV_8UC1, cv::Scalar(0));
    // Holes are marked with 1 rather than 255, so any nonzero value has to count. They cover rows
    // 0 to 9.
    holes(cv::Rect(0, 0, 20, 10)).setTo(1);
    FillCheckerboard(canvas, holes, 4);
    // Two greys alternating every 4 pixels, neither of them white.
    const cv::Vec3b a = canvas.at<cv::Vec3b>(0, 0), b = canvas.at<cv::Vec3b>(0, 4);
    EXPECT_NE(a, b);
    // Indices are row, column. One cell down and one across returns to the first grey, (3, 3) is
    // still in the first cell, and one cell down alone gives the second grey.
    EXPECT_EQ(canvas.at<cv::Vec3b>(4, 4), a);
    EXPECT_EQ(canvas.at<cv::Vec3b>(3, 3), a);
    EXPECT_EQ(canvas.at<cv::Vec3b>(4, 0), b);
    for (const cv::Vec3b& grey : {a, b}) {
        EXPECT_EQ(grey[0], grey[1]);
        EXPECT_NE(grey, cv::Vec3b(255, 255, 255));
        EXPECT_NE(grey, cv::Vec3b(128, 128, 128));
    }
    // Row 10 is the first one outside the holes, so this catches a fill that runs one row too far.
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 0), cv::Vec3b(255, 255, 255)) << "the object stays";
    EXPECT_EQ(canvas.at<cv::Vec3b>(19, 19), cv::Vec3b(255, 255, 255));
}

// The displays as the view paints them, with a result in the context.
TEST(ResultOverlay, TheDisplaysShowTheResultWhereTheUserLooks)
{
    CLumeronDoc doc;
    const cv::Mat frame = Frame(), mask = BlockMask();
    doc.image = frame;
    doc.displayImage = frame.clone();
    doc.imageWidth = frame.cols;
    doc.imageHeight = frame.rows;
    doc.context->maskImage = mask;
    // The foreground cut-out is white where the object is white too.
    cv::Mat foreground(frame.size(), CV_8UC3, cv::Scalar::all(255)), background = frame.clone();
    background.setTo(cv::Scalar::all(128), mask == 255);
    doc.context->foregroundImage = foreground;
    doc.context->backgroundImage = background;
    const cv::Scalar white = cv::Scalar::all(255);
    // The document keeps opacity in percent: 50 corresponds to a share of 0.5 in Mix.
    doc.overlayOpacity = 50;

    cv::Mat view = ComposeView(doc, white);
    ExpectNear(view.at<cv::Vec3b>(2, 3), Mix(frame.at<cv::Vec3b>(2, 3), 0.5), "tinted inside");
    // Row 1, column 2 is a corner of the block. Twice 0.5 is 1, so the tint replaces the pixel
    // fully and can be compared exactly.
    EXPECT_EQ(view.at<cv::Vec3b>(1, 2), kOverlayTint) << "outline at full strength";
    EXPECT_EQ(view.at<cv::Vec3b>(5, 0), frame.at<cv::Vec3b>(5, 0));

    // Strokes stay on top of the tint.
    doc.AddStroke(Background, Stroke{{{3, 2}}, 1});
    // Both strokes cover column 3 of row 2, the pixel checked next. It must be pure red in BGR
    // order, not a blend with the tint.
    doc.AddStroke(Foreground, Stroke{{{0, 2}, {6, 2}}, 1});
    view = ComposeView(doc, white);
    EXPECT_EQ(view.at<cv::Vec3b>(2, 3), cv::Vec3b(0, 0, 255));
    // The strokes stay in the document, so they are hidden here; otherwise the exact comparisons
    // with the bare frame below would fail.
    doc.drawStrokes = false;

    doc.showOverlay = false;
    EXPECT_EQ(cv::norm(ComposeView(doc, white), frame, cv::NORM_INF), 0.0);
    doc.showOverlay = true;
    doc.overlayOpacity = 0;
    EXPECT_EQ(cv::norm(ComposeView(doc, white), frame, cv::NORM_INF), 0.0);

    // A mask of another size (a stale one) is not drawn.
    doc.overlayOpacity = 50;
    doc.context->maskImage = cv::Mat(3, 3, CV_8UC1, cv::Scalar(255));
    EXPECT_EQ(cv::norm(ComposeView(doc, white), frame, cv::NORM_INF), 0.0);
    // The cut-out displays need the full-size mask again to find their holes.
    doc.context->maskImage = mask;

    // Cut-outs: a checkerboard where the mask leaves them empty; the white object stays white.
    doc.displayMode = 3;
    // The foreground picture is white everywhere, so only the mask can tell the object from the
    // empty part; finding holes by colour would fail here.
    view = ComposeView(doc, white);
    EXPECT_EQ(view.at<cv::Vec3b>(2, 3), cv::Vec3b(255, 255, 255));
    EXPECT_NE(view.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_NE(view.at<cv::Vec3b>(5, 6), cv::Vec3b(255, 255, 255)) << "a value between the labels is a hole";
    doc.displayMode = 4;
    view = ComposeView(doc, white);
    EXPECT_EQ(view.at<cv::Vec3b>(0, 0), frame.at<cv::Vec3b>(0, 0));
    // The background picture holds flat 128 grey inside the block, so any other value shows that
    // the checkerboard was painted over it.
    EXPECT_NE(view.at<cv::Vec3b>(2, 3), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(view.at<cv::Vec3b>(2, 3)[0], view.at<cv::Vec3b>(2, 3)[1]) << "grey checkerboard";
    // The overlay belongs to the Image display only.
    doc.displayMode = 1;
    // The seed picture is a copy of the frame while the overlay is still on at 50, so any tint in
    // this display would show as a difference.
    doc.context->seedImage = frame.clone();
    EXPECT_EQ(cv::norm(ComposeView(doc, white), frame, cv::NORM_INF), 0.0);
}
