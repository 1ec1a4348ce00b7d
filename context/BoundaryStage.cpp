/*
 * Turns the user's boundary strokes into input for the segmenter. A changed soft stroke is drawn
 * as a band, the path finder looks for a path inside that band between the stroke's end points,
 * and the rounded path is applied. The stroke lists are then copied across, and changed hard
 * strokes are applied last. RunBoundaryStage checks that a segmenter exists; SnapSoftStrokes and
 * CopyBoundaryStrokes rely on that and dereference it directly.
 */
#include "context/BoundaryStage.h"


#include "context/SegmentContext.h"
#include "imaging/OutputFiles.h"
#include "imaging/Rounding.h"
#include "paths/BoundaryPath.h"
#include "segment/Segment.h"

namespace {

// Marks the pixel a point rounds to in white, when it lies inside the image; returns that pixel.
cv::Point MarkPoint(cv::Mat& debug, const Point2D& p)
{
    // The bounds test is needed because at() does not check its index in release builds. The
    // returned pixel is not clipped and may lie outside the image.
    const cv::Point pixel(RoundCoordinate(p.x), RoundCoordinate(p.y));
    if (pixel.x >= 0 && pixel.y >= 0 && pixel.x < debug.cols && pixel.y < debug.rows) {
        debug.at<cv::Vec3b>(pixel) = cv::Vec3b(255, 255, 255);
    }
    return pixel;
}

} // namespace

void RunBoundaryStage(CSegmentContext& context)
{
    if (!context.segmenter) {
        return;
    }
    if (context.changed[SoftBoundary] && !context.strokes[SoftBoundary].empty()) {
        SnapSoftStrokes(context);
    }
    // Runs whether or not anything changed, and before ApplyHardBoundary, which is given no
    // strokes of its own.
    CopyBoundaryStrokes(context);
    if (context.changed[HardBoundary] && !context.strokes[HardBoundary].empty()) {
        context.segmenter->ApplyHardBoundary();
    }
}

void SnapSoftStrokes(CSegmentContext& context)
{
    CSegment& segmenter = *context.segmenter;
    segmenter.m_softBoundaryStrokes.clear();
    const cv::Mat& frame = context.frame;
    const std::vector<Stroke>& strokes = context.strokes[SoftBoundary];
    for (size_t i = 0; i < strokes.size(); ++i) {
        const Stroke& stroke = strokes[i];
        if (stroke.points.empty()) {
            continue;
        }
        // A fresh mask for each stroke keeps the path finder from crossing into another stroke's
        // band.
        cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8UC3);
        DrawStrokeMask(context, static_cast<int>(i), mask);
        const Point2D first = stroke.points.front();
        const Point2D last = stroke.points.back();

        cv::Mat debug = frame.clone();
        for (const Point2D& p : stroke.points) {
            MarkPoint(debug, p);
        }
        WriteDiagnosticImage("sb_before.png", debug);

        std::vector<Point2D> path;
        SnapStrokeToPath(context, mask, first, last, path);

        // Starts again from the clean frame, so the second image shows the path without the drawn
        // points.
        frame.copyTo(debug);
        Stroke snapped;
        snapped.width = stroke.width;
        for (const Point2D& p : path) {
            const cv::Point pixel = MarkPoint(debug, p);
            // The stored path holds whole pixel positions, the same ones that are marked in the
            // diagnostic image.
            snapped.points.push_back({static_cast<double>(pixel.x), static_cast<double>(pixel.y)});
        }
        WriteDiagnosticImage("sb_after.png", debug);

        segmenter.m_softBoundaryStrokes.push_back(snapped);
        segmenter.ApplySoftBoundary(snapped.points);
    }
}

void DrawStrokeMask(const CSegmentContext& context, int index, cv::Mat& mask)
{
    const std::vector<Stroke>& strokes = context.strokes[SoftBoundary];
    if (index < 0 || index >= static_cast<int>(strokes.size()) || mask.empty()) {
        return;
    }
    DrawStrokeLines(mask, strokes[index], cv::Scalar(255, 255, 255), true);
}

void SnapStrokeToPath(CSegmentContext& context, const cv::Mat& mask, Point2D first, Point2D last,
                      std::vector<Point2D>& out)
{
    // Cleared before the checks, so a call that returns early leaves an empty path and not the
    // previous one.
    out.clear();
    if (!context.pathFinder || mask.empty() || mask.depth() != CV_8U) {
        return;
    }
    cv::Mat flatMask = cv::Mat::zeros(mask.size(), CV_8UC1);
    if (mask.channels() == 1) {
        mask.copyTo(flatMask);
    } else {
        std::vector<cv::Mat> planes;
        cv::split(mask, planes);
        // The planes are joined: a pixel of (0, 7, 0) becomes 255, and only one that is zero in
        // every channel stays outside the band.
        for (const cv::Mat& plane : planes) {
            flatMask.setTo(255, plane != 0);
        }
    }
    std::vector<Point2D> list;
    // The graph has to be set before the search, as it carries the band and both end points.
    context.pathFinder->SetGraph(flatMask, first, last);
    context.pathFinder->FindPath(list);
    out.insert(out.end(), list.begin(), list.end());
}

void CopyBoundaryStrokes(CSegmentContext& context)
{
    CSegment& segmenter = *context.segmenter;
    // An empty list in the context leaves the segmenter's list as it was.
    if (!context.strokes[HardBoundary].empty()) {
        segmenter.m_hardBoundaryStrokes.clear();
        for (const Stroke& stroke : context.strokes[HardBoundary]) {
            segmenter.m_hardBoundaryStrokes.push_back(DropRepeatedPoints(stroke));
        }
    }
    if (!context.strokes[SoftBoundary].empty()) {
        segmenter.m_softBoundaryStrokes.clear();
        for (const Stroke& stroke : context.strokes[SoftBoundary]) {
            segmenter.m_softBoundaryStrokes.push_back(DropRepeatedPoints(stroke));
        }
    }
}

Stroke DropRepeatedPoints(const Stroke& stroke)
{
    Stroke cleaned;
    cleaned.width = stroke.width;
    Point2D prev{-1.0, -1.0};
    for (const Point2D& p : stroke.points) {
        // Compares exactly, and only with the point just before: (3,4), (3,4), (5,4), (3,4)
        // becomes (3,4), (5,4), (3,4), so a stroke may still return to an earlier place.
        if (p.x != prev.x || p.y != prev.y) {
            cleaned.points.push_back(p);
        }
        prev = p;
    }
    return cleaned;
}
