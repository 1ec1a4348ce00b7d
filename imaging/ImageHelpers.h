#pragma once

#include <string>

#include <opencv2/core.hpp>

// Reads pixel (row, col), clamped into the image, as three floats. An 8-bit or
// float image with one channel yields its value three times. Any other channel
// count or depth leaves `out` as the caller initialised it.
void GetPixel(const cv::Mat& image, int row, int col, float out[3]);

// dst = src / 255 per channel (dst is created as CV_32F with src's channels when empty).
void ToFloat(const cv::Mat& src, cv::Mat& dst);
// dst = src * 255 + 0.5, clamped to 0..255, fraction cut off (dst created when empty).
void ToByte(const cv::Mat& src, cv::Mat& dst);

// Edge-stopping map in [0, 1] (1 where flat, 0 on the strongest edge); the
// optional images receive the row and column gradient components.
void EdgeStoppingImage(const cv::Mat& src, cv::Mat& out, float sigma,
                       cv::Mat* gradRows = nullptr, cv::Mat* gradCols = nullptr);

// Prints the image's range and, while debug windows are on, shows it and waits for a key.
void ShowFloatImage(const cv::Mat& image, const std::string& windowName, double lo, double hi);
void SaveFloatImagePNG(const cv::Mat& image, const std::string& fileName, double lo, double hi);
