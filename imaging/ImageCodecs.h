#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/CodecOutcome.h"

// Image files in memory, decoded and encoded by the program's own codecs (JPEG and
// PNG through libjpeg and libpng, BMP and binary PNM by hand) and by OpenCV's
// codecs, loaded on demand, for everything else. The results are those of
// cv::imdecode(bytes, cv::IMREAD_COLOR) and cv::imencode(extension, image, bytes).

// 8-bit BGR; empty when the bytes are not an image that can be read (or need
// OpenCV's codecs and these cannot be loaded).
cv::Mat DecodeImageBytes(const std::string& bytes);

// The program's own codecs alone: NotMine for what goes to OpenCV's.
CodecOutcome DecodeWithOwnCodecs(const std::string& bytes, cv::Mat& image);

// Encodes by the extension (".png", ".bmp", ".jpg", ... any case). False with
// `error` (no file name) when the format is unknown or the image cannot be written
// in it.
bool EncodeImageBytes(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes,
                      std::string& error);
