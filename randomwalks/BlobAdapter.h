#pragma once

#include <vector>

#include <opencv2/core.hpp>

// One connected piece of a mask as the clean-up sees it.
struct MaskRegion {
    double area = 0.0;       // blob area (outline polygon minus holes)
    std::vector<int> pixels; // row * width + col of every pixel filling the blob covers
};

// The pieces of an 8-bit mask whose value differs from `background`, in
// labelling order; with minArea > 0 the pieces of smaller area are dropped.
std::vector<MaskRegion> FindMaskRegions(const cv::Mat& mask, int background, double minArea);
