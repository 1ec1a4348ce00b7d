#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "context/Stroke.h"

// Per-frame edge cost images and, for one query, the pixel graph of a band
// around a soft-boundary stroke; FindPath snaps the stroke to the cheapest path.
class CBoundaryPath {
public:
    explicit CBoundaryPath(const cv::Mat& frame);
    ~CBoundaryPath();
    CBoundaryPath(const CBoundaryPath&) = delete;
    CBoundaryPath& operator=(const CBoundaryPath&) = delete;

    // band: 8-bit, 1 channel, frame size, non-zero inside the band.
    void SetGraph(const cv::Mat& band, Point2D source, Point2D destination);
    // Appends the path's pixels, from the source end to the destination end; nothing when there is no path.
    void FindPath(std::vector<Point2D>& points);
};
