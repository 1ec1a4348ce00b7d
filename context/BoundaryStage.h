#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "segment/Stroke.h"

class CSegmentContext;

// The boundary-stroke stage of a random-walks run: snaps each soft-boundary
// stroke to an image path and applies it to the mask outline, hands the
// context's boundary strokes to the segmenter and applies the hard ones.
void RunBoundaryStage(CSegmentContext& context);
// Snaps every soft-boundary stroke in order and applies each path; writes
// "sb_before.png" and "sb_after.png" for every stroke.
void SnapSoftStrokes(CSegmentContext& context);
// Rasterises soft-boundary stroke `index` into `mask` in white with its own
// width; even its first point leaves a dot, so a one-point stroke marks its pixel.
void DrawStrokeMask(const CSegmentContext& context, int index, cv::Mat& mask);
// Replaces `out` by the path that the context's path finder finds inside the
// band `mask` (any channel non-zero) between `first` and `last`.
void SnapStrokeToPath(CSegmentContext& context, const cv::Mat& mask, Point2D first, Point2D last,
                      std::vector<Point2D>& out);
// Replaces the segmenter's boundary stroke lists by the context's (without repeated points).
void CopyBoundaryStrokes(CSegmentContext& context);
// The stroke without consecutive repeated points; the width is kept.
Stroke DropRepeatedPoints(const Stroke& stroke);
