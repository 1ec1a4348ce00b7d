#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/LargeBlocks.h"

// The distinct colours of a frame and, for every pixel, the number of its
// colour. A frame made from 8-bit colours has far fewer colours than pixels, so
// work that depends on a pixel's colour alone can run once per colour.
class DistinctColours {
public:
    // Takes a CV_32FC3 image whose every channel value is an 8-bit value as
    // ToFloat converts it (a frame as segmenters hold it). False, and nothing
    // kept, for any other image.
    bool Build(const cv::Mat& colourImage);
    void Clear();

    // The size of the image last built from; empty when nothing is kept.
    cv::Size Size() const { return m_size; }
    std::size_t Count() const { return m_colours.size() / 3; }
    // The three channel values of colour k, exactly as the image holds them.
    const float* Colour(std::size_t k) const { return &m_colours[3 * k]; }
    // Colour number of every pixel, row by row.
    const int32_t* PixelColours() const { return m_pixelColours.data(); }

private:
    std::vector<float> m_colours;
    std::vector<int32_t, LargeBlockAllocator<int32_t>> m_pixelColours;
    cv::Size m_size;
};
