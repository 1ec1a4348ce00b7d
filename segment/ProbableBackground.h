#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "segment/IntImage.h"

// Colour models fitted to a few clicks are narrow: most colours of the frame lie
// far from both, so both densities vanish there and the pixel's side is left to
// ties. A frame's border is mostly background, and the object lies around its
// foreground seeds. Labels an evenly spaced sample of the unseeded pixels in a
// band along the frame's border (`borderFraction` of the shorter side wide, at
// least one pixel) and outside the foreground seeds' bounding box grown by
// `margin` as background (0) in `labels`, no more of them than there are
// background seed pixels, so that the seeds still shape the model. `labels`
// must be the seed map's size; seed pixels keep their labels.
void AddProbableBackground(const cv::Mat& seedMap, uchar foregroundCode, uchar backgroundCode, double borderFraction,
                           int margin, IntImage& labels);

// The frame's outermost pixels (raster-order indices) outside the foreground
// seeds' bounding box grown by `margin` and seeds of neither class: where a
// path from the frame's background would enter. Empty without seeds of both
// classes.
std::vector<int> FrameEdgeAwayFromForeground(const cv::Mat& seedMap, uchar foregroundCode, uchar backgroundCode,
                                             int margin);

// What every segmenter's fresh fit takes: a band this wide (a share of the
// shorter side), this far outside the foreground seeds' box.
constexpr double kProbableBackgroundBorder = 0.05;
constexpr int kProbableBackgroundMargin = 10;
