#include "context/BoundaryStage.h"

#include "context/SegmentContext.h"
#include "segment/Segment.h"

// Soft-boundary snapping (path search inside a band around each stroke) is not
// wired in yet: the stage copies the strokes and applies the hard ones.
void RunBoundaryStage(CSegmentContext& context)
{
    if (!context.segmenter) {
        return;
    }
    CopyBoundaryStrokes(context);
    if (context.changed[HardBoundary] && !context.strokes[HardBoundary].empty()) {
        context.segmenter->ApplyHardBoundary();
    }
}

void CopyBoundaryStrokes(CSegmentContext& context)
{
    CSegment& segmenter = *context.segmenter;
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
        if (p.x != prev.x || p.y != prev.y) {
            cleaned.points.push_back(p);
        }
        prev = p;
    }
    return cleaned;
}
