#pragma once

#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// The first blackswan frame resized to 1280 x 720, loaded once; empty when the
// sample is missing.
inline const cv::Mat& Frame720p()
{
    static const cv::Mat frame = [] {
        cv::Mat sample = cv::imread(LUMERON_SOURCE_DIR "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
        cv::Mat resized;
        if (!sample.empty())
            cv::resize(sample, resized, cv::Size(1280, 720));
        return resized;
    }();
    return frame;
}

// A stroke along the lower outline of the swan in Frame720p(), about two pixels
// below it; some 405 pixels long.
inline const std::vector<cv::Point>& SwanStrokePoints()
{
    static const std::vector<cv::Point> points{
        {309, 574}, {339, 574}, {369, 574}, {399, 575}, {428, 577}, {457, 579}, {484, 572}, {513, 567},
        {542, 565}, {571, 562}, {601, 561}, {628, 553}, {655, 543}, {682, 534}, {710, 529}};
    return points;
}
