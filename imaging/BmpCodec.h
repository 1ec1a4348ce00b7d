#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/CodecOutcome.h"

// Decodes an uncompressed BMP file (1, 4, 8 bits with a palette; 24 or 32 bits,
// the latter also with bit fields; bottom-up or top-down; Windows or OS/2 header) to
// 8-bit BGR as OpenCV's reader does. Run-length and 16-bit files are NotMine.
CodecOutcome DecodeBmp(const std::string& bytes, cv::Mat& image);

// Writes an 8-bit image of 1 (with a grey palette), 3 or 4 channels as OpenCV's
// writer does. NotMine for any other image.
CodecOutcome EncodeBmp(const cv::Mat& image, std::vector<uint8_t>& bytes);
