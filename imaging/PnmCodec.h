#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "imaging/CodecOutcome.h"

// Decodes a binary greyscale (P5) or colour (P6) PNM file with a largest value of
// 255 to 8-bit BGR, as OpenCV's reader does. Other PNM variants are NotMine.
CodecOutcome DecodePnm(const std::string& bytes, cv::Mat& image);
