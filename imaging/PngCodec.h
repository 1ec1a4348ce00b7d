#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/CodecOutcome.h"

// Decodes a PNG file held in `bytes` with libpng to 8-bit BGR, as OpenCV's reader
// does: alpha and transparency dropped, palette and grey expanded, 16-bit samples
// cut to their high byte, interlacing undone, an eXIf orientation applied.
CodecOutcome DecodePng(const std::string& bytes, cv::Mat& image);

// Encodes an 8- or 16-bit image of 1, 3 (BGR) or 4 (BGRA) channels as OpenCV's
// writer does with its default settings (fast compression, "sub" filter, run-length
// strategy), so that the bytes come out the same. NotMine for any other image.
CodecOutcome EncodePng(const cv::Mat& image, std::vector<uint8_t>& bytes);
