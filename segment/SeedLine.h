#pragma once

#include <opencv2/core.hpp>

#include "segment/Stroke.h"

// Draws one line the way the old OpenCV line routine did: round caps, clipped,
// 8-connected, no sub-pixel shift; a width of 0 draws a one-pixel line.
void DrawSeedLine(cv::Mat& image, cv::Point from, cv::Point to, const cv::Scalar& color, int width);
// Draws one stroke with its own width: each point is rounded, a point outside
// the image in both coordinates is skipped, and a line joins each accepted
// point to the one before. With `dotEveryPoint` a point that repeats the one
// before is drawn too, so the first point always leaves a dot.
void DrawStrokeLines(cv::Mat& image, const Stroke& stroke, const cv::Scalar& color, bool dotEveryPoint);
