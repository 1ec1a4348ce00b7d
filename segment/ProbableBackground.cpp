#include "segment/ProbableBackground.h"

#include <algorithm>
#include <vector>

namespace {

// The foreground seeds' bounding box grown by the margin, and whether there is
// anything to go on: without foreground seeds nothing is known to be away from
// the object, without background seeds the user has not said what is not it.
struct ForegroundBox {
    int left = 0, top = 0, right = -1, bottom = -1;
    size_t backgroundSeeds = 0;
    bool Usable() const { return right >= left && backgroundSeeds > 0; }
    bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

ForegroundBox FindForegroundBox(const cv::Mat& seedMap, uchar foregroundCode, uchar backgroundCode, int margin)
{
    ForegroundBox box;
    int left = seedMap.cols, top = seedMap.rows, right = -1, bottom = -1;
    for (int y = 0; y < seedMap.rows; ++y) {
        const uchar* s = seedMap.ptr<uchar>(y);
        for (int x = 0; x < seedMap.cols; ++x) {
            if (s[x] == foregroundCode) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            } else if (s[x] == backgroundCode) {
                ++box.backgroundSeeds;
            }
        }
    }
    if (right >= 0) {
        box.left = left - margin;
        box.right = right + margin;
        box.top = top - margin;
        box.bottom = bottom + margin;
    }
    return box;
}

} // namespace

void AddProbableBackground(const cv::Mat& seedMap, uchar foregroundCode, uchar backgroundCode, double borderFraction,
                           int margin, IntImage& labels)
{
    if (seedMap.type() != CV_8UC1 || seedMap.cols != labels.width || seedMap.rows != labels.height)
        return;
    const ForegroundBox box = FindForegroundBox(seedMap, foregroundCode, backgroundCode, margin);
    if (!box.Usable())
        return;
    const int width = seedMap.cols;
    const int height = seedMap.rows;
    const int band = std::max(1, static_cast<int>(borderFraction * std::min(width, height)));

    std::vector<int> candidates;
    for (int y = 0; y < height; ++y) {
        const uchar* s = seedMap.ptr<uchar>(y);
        const bool borderRow = y < band || y >= height - band;
        for (int x = 0; x < width; ++x) {
            if (s[x] == foregroundCode || s[x] == backgroundCode)
                continue;
            const bool onBorder = borderRow || x < band || x >= width - band;
            if (onBorder && !box.Holds(x, y))
                candidates.push_back(y * width + x);
        }
    }
    if (candidates.empty())
        return;
    // Evenly spaced in raster order: the whole band is sampled, and the same
    // seeds always give the same sample.
    const size_t count = candidates.size();
    const size_t taken = std::min(count, box.backgroundSeeds);
    for (size_t i = 0; i < taken; ++i)
        labels.data[static_cast<size_t>(candidates[i * count / taken])] = 0;
}

std::vector<int> FrameEdgeAwayFromForeground(const cv::Mat& seedMap, uchar foregroundCode, uchar backgroundCode,
                                             int margin)
{
    std::vector<int> edge;
    if (seedMap.type() != CV_8UC1 || seedMap.empty())
        return edge;
    const ForegroundBox box = FindForegroundBox(seedMap, foregroundCode, backgroundCode, margin);
    if (!box.Usable())
        return edge;
    const int width = seedMap.cols;
    const int height = seedMap.rows;
    for (int y = 0; y < height; ++y) {
        const uchar* s = seedMap.ptr<uchar>(y);
        const bool edgeRow = y == 0 || y == height - 1;
        // Inner rows hold only their first and last pixel.
        const int step = edgeRow ? 1 : std::max(1, width - 1);
        for (int x = 0; x < width; x += step) {
            if (s[x] != foregroundCode && s[x] != backgroundCode && !box.Holds(x, y))
                edge.push_back(y * width + x);
        }
    }
    return edge;
}
