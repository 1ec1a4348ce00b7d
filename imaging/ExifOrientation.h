#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

// The orientation tag of an EXIF block (TIFF header onwards), read the way OpenCV's
// decoders read it: the first IFD only, entries in order until one cannot be read.
// 0 when there is no such tag.
int ExifOrientationTag(const uint8_t* data, size_t size);

// Turns a decoded image upright by an orientation tag (1..8); other values leave it.
void ApplyExifOrientation(int orientation, cv::Mat& image);
