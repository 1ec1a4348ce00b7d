#pragma once

#include <array>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "context/SegmentParams.h"
#include "context/Stroke.h"

class CSegment;
class CBoundaryPath;

// The state behind one opened frame: strokes, seed image, parameters, the
// current segmenter and the result images. An empty cv::Mat is an image that
// does not exist yet.
class CSegmentContext {
public:
    CSegmentContext();
    // Takes over the previous context's parameter block only.
    explicit CSegmentContext(const CSegmentContext& previous);
    ~CSegmentContext();
    CSegmentContext& operator=(const CSegmentContext&) = delete;

    void AddStroke(StrokeKind kind, const Stroke& stroke);
    // Empties every list but the eraser's; flags stay.
    void ClearFrameStrokes();
    // Takes the image as the context's frame (the previous one is released).
    void SetFrame(const cv::Mat& image);

    // Rasterises one stroke list in the colour of `code`; false (nothing drawn) for an unknown code.
    static bool DrawStrokes(const std::vector<Stroke>& list, cv::Mat& image, int code);
    void DrawChangedStrokes(cv::Mat& image) const;
    void DrawAllStrokes(cv::Mat& image) const;

    std::array<std::vector<Stroke>, kStrokeKindCount> strokes;
    SegmentParams params;
    std::unique_ptr<CSegment> segmenter;
    std::unique_ptr<CBoundaryPath> pathFinder;
    bool segmenterReady = false;
    cv::Mat frame;
    cv::Mat seedImage;
    cv::Mat maskImage;
    cv::Mat alphaImage;
    cv::Mat foregroundImage;
    cv::Mat backgroundImage;
    std::array<bool, kStrokeKindCount> changed{};
    int32_t lastMode = -1;
};

// Draws one line the way the old OpenCV line routine did: round caps, clipped,
// 8-connected, no sub-pixel shift; a width of 0 draws a one-pixel line.
void DrawSeedLine(cv::Mat& image, cv::Point from, cv::Point to, const cv::Scalar& color, int width);
// Draws one stroke with its own width: each point is rounded, a point outside
// the image in both coordinates is skipped, and a line joins each accepted
// point to the one before. With `dotEveryPoint` a point that repeats the one
// before is drawn too, so the first point always leaves a dot.
void DrawStrokeLines(cv::Mat& image, const Stroke& stroke, const cv::Scalar& color, bool dotEveryPoint);
