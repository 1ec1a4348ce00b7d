/*
 * Keeps the user's strokes in one list per kind plus a single record of the order they were added
 * in, and paints them into a seed image by replaying that record. Adding or clearing strokes
 * raises per-kind change flags, which RunSegmentation reads to decide whether to redraw the seeds
 * and segment again. Nothing here lowers a flag.
 */
#include "context/SegmentContext.h"

#include <algorithm>

#include "paths/BoundaryPath.h"
#include "segment/Segment.h"

CSegmentContext::CSegmentContext() = default;

// The other members keep their defaults: segmenterReady is false, so the first run builds a new
// segmenter.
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
    // The list and the order grow together, because the drawing code finds a stroke by counting
    // how often its kind has come up in the order.
    strokes[kind].push_back(stroke);
    order.push_back(kind);
    changed[kind] = true;
}

void CSegmentContext::ClearFrameStrokes()
{
    strokes[Foreground].clear();
    strokes[Background].clear();
    strokes[HardBoundary].clear();
    strokes[SoftBoundary].clear();
    // Eraser entries stay because the eraser list does; each one left must still match a stroke.
    std::erase_if(order, [](StrokeKind kind) { return kind != Eraser; });
}

void CSegmentContext::ClearStrokes()
{
    for (int k = 0; k < kStrokeKindCount; ++k) {
        if (!strokes[k].empty())
            changed[k] = true;
        strokes[k].clear();
    }
    order.clear();
}

void CSegmentContext::SetFrame(const cv::Mat& image)
{
    // Only the header is copied, so the frame shares its pixels with the caller's image.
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

namespace {

void DrawOne(const Stroke& stroke, StrokeKind kind, cv::Mat& image)
{
    const cv::Scalar color(kSeedColor[kind].b, kSeedColor[kind].g, kSeedColor[kind].r);
    DrawStrokeLines(image, stroke, color, false);
}

// Draws the strokes of the kinds `wanted` accepts in drawing order, then any
// stroke the order does not list.
template <typename Wanted>
void DrawInOrder(const CSegmentContext& context, cv::Mat& image, Wanted wanted)
{
    // next[k] is the index of the first stroke of kind k not yet passed. With the order
    // Foreground, Eraser, Foreground the loop takes strokes[Foreground][0], strokes[Eraser][0],
    // then strokes[Foreground][1].
    std::array<size_t, kStrokeKindCount> next{};
    for (StrokeKind kind : context.order) {
        if (kind < 0 || kind >= kStrokeKindCount || next[kind] >= context.strokes[kind].size())
            continue;
        const Stroke& stroke = context.strokes[kind][next[kind]++];
        if (wanted(kind))
            DrawOne(stroke, kind, image);
    }
    for (int k = 0; k < kStrokeKindCount; ++k)
        for (size_t i = next[k]; i < context.strokes[k].size(); ++i)
            if (wanted(static_cast<StrokeKind>(k)))
                DrawOne(context.strokes[k][i], static_cast<StrokeKind>(k), image);
}

} // namespace

void CSegmentContext::DrawChangedStrokes(cv::Mat& image) const
{
    DrawInOrder(*this, image, [this](StrokeKind kind) { return changed[kind]; });
}

void CSegmentContext::DrawAllStrokes(cv::Mat& image) const
{
    DrawInOrder(*this, image, [](StrokeKind) { return true; });
}
