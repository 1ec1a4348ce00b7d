#pragma once

#include <opencv2/core.hpp>

// The result drawn over the frame: foreground pixels (mask 255) tinted, its
// outline (foreground pixels with a 4-neighbour outside the foreground; the frame
// edge is no outline) in the full tint colour, the rest untouched. `opacity`
// in [0, 1] is the tint's share inside; the outline gets twice that, at most all.
// The frame is 8-bit BGR, the mask 8-bit of the same size; `out` may not share the frame.
void ComposeResultOverlay(const cv::Mat& frame, const cv::Mat& mask, double opacity, cv::Mat& out);

// Paints a grey checkerboard (cells of `cell` pixels, in image coordinates)
// into the pixels of `canvas` (8-bit BGR) where `transparent` (8-bit) is non-zero,
// so that a cut-out's white and grey parts stay told apart from the holes.
void FillCheckerboard(cv::Mat& canvas, const cv::Mat& transparent, int cell = 8);

// Tint of the foreground, (B, G, R); far from every stroke colour.
extern const cv::Vec3b kOverlayTint;
