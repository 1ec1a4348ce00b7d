#include "context/SegmentContext.h"

#include <algorithm>

#include "paths/BoundaryPath.h"
#include "segment/Segment.h"

CSegmentContext::CSegmentContext() = default;

CSegmentContext::CSegmentContext(const CSegmentContext& previous)
    : params(previous.params), makeSegmenter(previous.makeSegmenter)
{
}

// Defined here, where CSegment and CBoundaryPath are complete, so the owned
// pointers can delete them. The images and stroke lists release themselves.
CSegmentContext::~CSegmentContext()
{
    segmenter.reset();
    pathFinder.reset();
}

void CSegmentContext::AddStroke(StrokeKind kind, const Stroke& stroke)
{
    if (kind < 0 || kind >= kStrokeKindCount)
        return;
    strokes[kind].push_back(stroke);
    changed[kind] = true;
}

void CSegmentContext::ClearFrameStrokes()
{
    strokes[Foreground].clear();
    strokes[Background].clear();
    strokes[HardBoundary].clear();
    strokes[SoftBoundary].clear();
}

void CSegmentContext::SetFrame(const cv::Mat& image)
{
    frame = image;
}

bool CSegmentContext::DrawStrokes(const std::vector<Stroke>& list, cv::Mat& image, int code)
{
    int kind = -1;
    for (int k = 0; k < kStrokeKindCount; ++k)
        if (kSeedCode[k] == code)
            kind = k;
    if (kind < 0)
        return false;
    const cv::Scalar color(kSeedColor[kind].b, kSeedColor[kind].g, kSeedColor[kind].r);
    for (const Stroke& stroke : list)
        DrawStrokeLines(image, stroke, color, false);
    return true;
}

void CSegmentContext::DrawChangedStrokes(cv::Mat& image) const
{
    for (int k = 0; k < kStrokeKindCount; ++k)
        if (changed[k] && !strokes[k].empty())
            DrawStrokes(strokes[k], image, kSeedCode[k]);
}

void CSegmentContext::DrawAllStrokes(cv::Mat& image) const
{
    for (int k = 0; k < kStrokeKindCount; ++k)
        if (!strokes[k].empty())
            DrawStrokes(strokes[k], image, kSeedCode[k]);
}
