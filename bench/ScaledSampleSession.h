#pragma once

// The sample frame and its session, resized to one frame size with the stroke
// points (and, when asked, the stroke widths) scaled along, for the benchmarks
// that replay the sample's presses.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SessionFile.h"

struct ScaledSample {
    cv::Mat frame;
    Session session;
};

// Exits when the sample cannot be read: no benchmark of this kind can run then.
inline ScaledSample LoadScaledSample(cv::Size size, bool scaleWidths)
{
    ScaledSample sample;
    const std::string dir = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/";
    const cv::Mat frame = cv::imread(dir + "frame000.jpg", cv::IMREAD_COLOR);
    std::string error;
    if (frame.empty() || !LoadSession(dir + "session.json", sample.session, error)) {
        std::cerr << "cannot load the sample: " << error << std::endl;
        std::exit(1);
    }
    cv::resize(frame, sample.frame, size, 0, 0, cv::INTER_LINEAR);
    const double fx = double(size.width) / frame.cols;
    const double fy = double(size.height) / frame.rows;
    for (SessionRun& run : sample.session.runs)
        for (SessionStroke& stroke : run.strokes) {
            for (Point2D& p : stroke.stroke.points) {
                p.x *= fx;
                p.y *= fy;
            }
            if (scaleWidths)
                stroke.stroke.width = std::max(1, static_cast<int>(stroke.stroke.width * fx + 0.5));
        }
    return sample;
}
