#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "imaging/CodecOutcome.h"

// Decodes a JPEG file held in `bytes` with libjpeg to 8-bit BGR, as OpenCV's reader
// does: greyscale spread to three channels, CMYK and YCCK converted, the EXIF
// orientation of the first APP1 segment applied.
CodecOutcome DecodeJpeg(const std::string& bytes, cv::Mat& image);
