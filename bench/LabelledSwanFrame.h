#pragma once

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/IntImage.h"

#include "SwanMask.h"

// The first blackswan frame with labels drawn from its mask, as
// the colour models take them: 255 foreground, 0 background, 20 unlabelled.
struct LabelledFrame {
    cv::Mat frame; // CV_32FC3 in [0, 1]; empty when the frame or the mask is missing
    IntImage labels;
    int labelled = 0; // pixels labelled foreground or background
};

// Resized to width x height; the labels are horizontal strokes `strokeRows`
// pixels thick every 24 rows, kept 7 pixels inside their class.
inline LabelledFrame LabelledSwanFrame(int width, int height, int strokeRows)
{
    LabelledFrame scene;
    const cv::Mat photo = cv::imread(std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
    const cv::Mat truth = cv::imread(SwanMaskPath(), cv::IMREAD_GRAYSCALE);
    if (photo.empty() || truth.empty())
        return scene;
    cv::Mat resized, mask;
    cv::resize(photo, resized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::resize(truth, mask, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    resized.convertTo(scene.frame, CV_32FC3, 1.0 / 255.0);

    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
    cv::Mat fg, bg;
    cv::erode(mask > 127, fg, kernel);
    cv::erode(mask <= 127, bg, kernel);
    scene.labels = IntImage(width, height, 20);
    for (int y = 0; y < height; ++y) {
        if (y % 24 >= strokeRows)
            continue;
        for (int x = 0; x < width; ++x) {
            const int label = fg.at<uchar>(y, x) ? 255 : (bg.at<uchar>(y, x) ? 0 : 20);
            scene.labels.at(y, x) = label;
            scene.labelled += label != 20;
        }
    }
    return scene;
}
