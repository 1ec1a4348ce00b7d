#include "segment/ProbableBackground.h"

#include <algorithm>
#include <vector>

void AddProbableBackground(const cv::Mat& seedMap, uchar foregroundCode, uchar backgroundCode, double borderFraction,
                           int margin, IntImage& labels)
{
    if (seedMap.type() != CV_8UC1 || seedMap.cols != labels.width || seedMap.rows != labels.height)
        return;
    const int width = seedMap.cols;
    const int height = seedMap.rows;
    int left = width, top = height, right = -1, bottom = -1;
    size_t backgroundSeeds = 0;
    for (int y = 0; y < height; ++y) {
        const uchar* s = seedMap.ptr<uchar>(y);
        for (int x = 0; x < width; ++x) {
            if (s[x] == foregroundCode) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            } else if (s[x] == backgroundCode) {
                ++backgroundSeeds;
            }
        }
    }
    // Without foreground seeds nothing is known to be away from the object.
    if (right < 0 || backgroundSeeds == 0)
        return;
    left -= margin;
    right += margin;
    top -= margin;
    bottom += margin;
    const int band = std::max(1, static_cast<int>(borderFraction * std::min(width, height)));

    std::vector<int> candidates;
    for (int y = 0; y < height; ++y) {
        const uchar* s = seedMap.ptr<uchar>(y);
        const bool borderRow = y < band || y >= height - band;
        for (int x = 0; x < width; ++x) {
            if (s[x] == foregroundCode || s[x] == backgroundCode)
                continue;
            const bool onBorder = borderRow || x < band || x >= width - band;
            const bool inBox = x >= left && x <= right && y >= top && y <= bottom;
            if (onBorder && !inBox)
                candidates.push_back(y * width + x);
        }
    }
    if (candidates.empty())
        return;
    // Evenly spaced in raster order: the whole band is sampled, and the same
    // seeds always give the same sample.
    const size_t count = candidates.size();
    const size_t taken = std::min(count, backgroundSeeds);
    for (size_t i = 0; i < taken; ++i)
        labels.data[static_cast<size_t>(candidates[i * count / taken])] = 0;
}
