#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "imaging/Rounding.h"
#include "segment/SeedLine.h"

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

void DrawStrokeLines(cv::Mat& image, const Stroke& stroke, const cv::Scalar& color, bool dotEveryPoint)
{
    if (stroke.points.empty())
        return;
    cv::Point prev(RoundCoordinate(stroke.points.front().x), RoundCoordinate(stroke.points.front().y));
    for (const Point2D& p : stroke.points) {
        const cv::Point cur(RoundCoordinate(p.x), RoundCoordinate(p.y));
        const bool inX = cur.x >= 0 && cur.x < image.cols;
        const bool inY = cur.y >= 0 && cur.y < image.rows;
        if (!inX && !inY)
            continue;
        if (dotEveryPoint || cur != prev)
            DrawSeedLine(image, prev, cur, color, stroke.width);
        prev = cur;
    }
}
