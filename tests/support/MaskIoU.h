#pragma once

#include <opencv2/core.hpp>

// Intersection over union of the non-zero pixels of two masks of one size; 1
// when both are empty.
inline double MaskIoU(const cv::Mat& a, const cv::Mat& b)
{
    const double together = cv::countNonZero((a > 0) & (b > 0));
    const double either = cv::countNonZero((a > 0) | (b > 0));
    return either > 0 ? together / either : 1.0;
}
