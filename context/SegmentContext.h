#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "segment/SegmentParams.h"
#include "segment/SeedLine.h"
#include "segment/Stroke.h"

class CSegment;
class CBoundaryPath;

// Builds the segmenter a run needs for the frame and parameters.
using SegmenterFactory =
    std::function<std::unique_ptr<CSegment>(const cv::Mat& frame, const SegmentParams& params)>;

// The state behind one opened frame: strokes, seed image, parameters, the
// current segmenter and the result images. An empty cv::Mat is an image that
// does not exist yet.
class CSegmentContext {
public:
    CSegmentContext();
    // Takes over the previous context's parameter block and segmenter factory only.
    explicit CSegmentContext(const CSegmentContext& previous);
    ~CSegmentContext();
    CSegmentContext& operator=(const CSegmentContext&) = delete;

    void AddStroke(StrokeKind kind, const Stroke& stroke);
    // Empties every list but the eraser's; flags stay.
    void ClearFrameStrokes();
    // Empties every list; the kinds that had strokes count as changed, so that
    // the next run redraws the seeds without them.
    void ClearStrokes();
    // Takes the image as the context's frame (the previous one is released).
    void SetFrame(const cv::Mat& image);

    // Rasterises one stroke list in the colour of `code`; false (nothing drawn) for an unknown code.
    static bool DrawStrokes(const std::vector<Stroke>& list, cv::Mat& image, int code);
    // Both draw in the order the strokes were added, so an eraser clears only
    // what was drawn before it and a later stroke paints over an erased place.
    void DrawChangedStrokes(cv::Mat& image) const;
    void DrawAllStrokes(cv::Mat& image) const;

    std::array<std::vector<Stroke>, kStrokeKindCount> strokes;
    // The kind of every stroke added, in drawing order: the n-th entry of kind k
    // is strokes[k][n]. Strokes pushed straight into a list without an entry
    // are drawn after the ordered ones, kind by kind.
    std::vector<StrokeKind> order;
    SegmentParams params;
    // How this context's runs build their segmenter; empty builds the standard
    // ones (BuildSegmenter). Callers inject their own here: a score-report
    // path, or an observing segmenter in tests.
    SegmenterFactory makeSegmenter;
    std::unique_ptr<CSegment> segmenter;
    std::unique_ptr<CBoundaryPath> pathFinder;
    bool segmenterReady = false;
    cv::Mat frame;
    cv::Mat seedImage;
    // Seeds that come from elsewhere than the strokes (carried over from the
    // previous frame); a redraw starts from them instead of from nothing, less
    // those of the other class near each foreground or background stroke.
    cv::Mat baseSeeds;
    cv::Mat maskImage;
    cv::Mat alphaImage;
    cv::Mat foregroundImage;
    cv::Mat backgroundImage;
    std::array<bool, kStrokeKindCount> changed{};
    int32_t lastMode = -1;
};

