#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"

void DrawSeedLine(cv::Mat& image, cv::Point from, cv::Point to, const cv::Scalar& color, int width)
{
    if (image.empty())
        return;
    // The old line routine took 0 as a thin line; the current one rejects it.
    // Thin lines have no caps, thick ones get round caps from cv::line itself.
    constexpr int kMaxThickness = 32767;
    const int thickness = std::clamp(width, 1, kMaxThickness);
    cv::line(image, from, to, color, thickness, cv::LINE_8, 0);
}
