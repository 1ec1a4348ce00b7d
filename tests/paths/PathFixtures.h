#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "paths/BoundaryPath.h"

// Small synthetic frames whose edges and gradients are known in advance.

// Grey ramp 3x + 2y + 20: every interior pixel has a gradient in both directions.
inline cv::Mat RampFrame(int width = 40, int height = 30)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uchar v = cv::saturate_cast<uchar>(3 * x + 2 * y + 20);
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
    return frame;
}

// Dark (70) before `edge`, bright (180) from it on, along x (vertical edge) or
// along y (horizontal edge), with optional uniform noise from a fixed seed.
inline cv::Mat StepFrame(int width, int height, int edge, bool vertical, int noise = 0)
{
    cv::RNG rng(7);
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int along = vertical ? x : y;
            int v = along < edge ? 70 : 180;
            if (noise > 0)
                v += rng.uniform(-noise, noise + 1);
            const uchar b = cv::saturate_cast<uchar>(v);
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(b, b, b);
        }
    return frame;
}

inline cv::Mat EmptyBand(const cv::Mat& frame)
{
    return cv::Mat::zeros(frame.size(), CV_8UC1);
}

// Runs SetGraph and FindPath with the standard output captured.
struct SPathRun {
    std::vector<Point2D> points;
    std::string graphOutput;
    std::string searchOutput;
};

inline SPathRun RunPath(CBoundaryPath& paths, const cv::Mat& band, Point2D source, Point2D destination)
{
    SPathRun run;
    testing::internal::CaptureStdout();
    paths.SetGraph(band, source, destination);
    run.graphOutput = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    paths.FindPath(run.points);
    run.searchOutput = testing::internal::GetCapturedStdout();
    return run;
}

inline Point2D At(int x, int y)
{
    return {static_cast<double>(x), static_cast<double>(y)};
}
