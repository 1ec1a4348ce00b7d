#pragma once

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "segment/Stroke.h"

// Stroke-like seeds from a ground-truth mask (255 foreground, 0 background,
// anything else unknown): three-pixel horizontal bands inside the eroded
// classes, painted in the seed colours, on black.
inline cv::Mat SeedsFromMask(const cv::Mat& mask)
{
    const int radius = std::max(3, std::min(mask.rows, mask.cols) / 40);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::Mat fg, bg;
    cv::erode(mask == 255, fg, kernel);
    cv::erode(mask == 0, bg, kernel);
    cv::Mat seeds = cv::Mat::zeros(mask.size(), CV_8UC3);
    const int spacing = std::max(8, mask.rows / 20);
    for (int y = 0; y < mask.rows; ++y) {
        if (y % spacing >= 3)
            continue;
        for (int x = 0; x < mask.cols; ++x) {
            const BgrColor* c = fg.at<uchar>(y, x) ? &kSeedColor[Foreground]
                                : bg.at<uchar>(y, x) ? &kSeedColor[Background]
                                                     : nullptr;
            if (c)
                seeds.at<cv::Vec3b>(y, x) = cv::Vec3b(c->b, c->g, c->r);
        }
    }
    return seeds;
}
