#pragma once

#include <string>

#include <opencv2/core.hpp>

// Prints the unsupported-depth message of GetPixel; kept out of line so the
// per-pixel read stays small.
void ReportGetPixelFailure();

// One clamped read of a 1- or 3-channel pixel of element type T; any other
// channel count leaves `out` alone.
template <typename T>
inline void ReadPixelAs(const cv::Mat& image, int row, int col, float out[3])
{
    if (image.empty())
        return;
    const int channels = image.channels();
    const T* p = image.ptr<T>(row) + static_cast<size_t>(col) * channels;
    if (channels == 3) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    } else if (channels == 1) {
        out[0] = out[1] = out[2] = p[0];
    }
}

// Reads pixel (row, col), clamped into the image, as three floats. An 8-bit or
// float image with one channel yields its value three times. Any other channel
// count or depth leaves `out` as the caller initialised it.
// Called once per pixel by the segmenters, so it is a plain memory read.
inline void GetPixel(const cv::Mat& image, int row, int col, float out[3])
{
    if (row < 0)
        row = 0;
    else if (row >= image.rows)
        row = image.rows - 1;
    if (col < 0)
        col = 0;
    else if (col >= image.cols)
        col = image.cols - 1;
    const int depth = image.depth();
    if (depth == CV_8U)
        ReadPixelAs<uchar>(image, row, col, out);
    else if (depth == CV_32F)
        ReadPixelAs<float>(image, row, col, out);
    else
        ReportGetPixelFailure();
}

// dst = src / 255 per channel. dst is created as CV_32F with src's size and
// channels when it is empty or does not match; a matching dst is filled in place.
void ToFloat(const cv::Mat& src, cv::Mat& dst);
// dst = src * 255 + 0.5, clamped to 0..255, fraction cut off; NaN gives 0.
// dst is created like ToFloat's.
void ToByte(const cv::Mat& src, cv::Mat& dst);

// Edge-stopping map in [0, 1] (1 where flat, 0 on the strongest edge); the
// optional images receive the row and column gradient components.
void EdgeStoppingImage(const cv::Mat& src, cv::Mat& out, float sigma,
                       cv::Mat* gradRows = nullptr, cv::Mat* gradCols = nullptr);

// Smooths an 8-bit grey image in place with the edge map's Gaussian. The full
// aperture spans the image (width and height made odd); the truncated one stops
// where the weights vanish (4 sigma) and gives the same grey levels to within one.
void SmoothGreyForEdges(cv::Mat& grey, float sigma, bool fullAperture);

// Both print the image's range and scale it into 8 bits over that range,
// widened by (lo, hi) unless lo == hi. A constant image is scaled as if its
// range were [0, 1]. An empty image is ignored.
// ShowFloatImage shows the result and waits for a key only while debug windows are on.
void ShowFloatImage(const cv::Mat& image, const std::string& windowName, double lo, double hi);
void SaveFloatImagePNG(const cv::Mat& image, const std::string& fileName, double lo, double hi);
