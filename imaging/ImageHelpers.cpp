#include "imaging/ImageHelpers.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/DebugWindows.h"
#include "imaging/OutputFiles.h"
#include "imaging/DiagnosticLog.h"

void ReportGetPixelFailure()
{
    DiagnosticLog() << "Unable to get pixel value in GetPixel(). Return" << std::endl;
}

void ToFloat(const cv::Mat& src, cv::Mat& dst)
{
    if (src.depth() != CV_8U) {
        src.convertTo(dst, CV_32F, 1.0 / 255.0);
        return;
    }
    float table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<float>(i / 255.0);
    dst.create(src.size(), CV_MAKETYPE(CV_32F, src.channels()));
    const int n = src.cols * src.channels();
    for (int r = 0; r < src.rows; ++r) {
        const uchar* s = src.ptr<uchar>(r);
        float* d = dst.ptr<float>(r);
        for (int i = 0; i < n; ++i)
            d[i] = table[s[i]];
    }
}

void ToByte(const cv::Mat& src, cv::Mat& dst)
{
    cv::Mat source = src;
    if (src.depth() != CV_32F)
        src.convertTo(source, CV_32F);
    dst.create(source.size(), CV_MAKETYPE(CV_8U, source.channels()));
    const int n = source.cols * source.channels();
    for (int r = 0; r < source.rows; ++r) {
        const float* s = source.ptr<float>(r);
        uchar* d = dst.ptr<uchar>(r);
        for (int i = 0; i < n; ++i) {
            double v = s[i] * 255.0 + 0.5;
            // NaN fails both comparisons and would make the cast undefined: treat it as 0.
            if (!(v >= 0.0))
                v = 0.0;
            else if (v > 255.0)
                v = 255.0;
            d[i] = static_cast<uchar>(v);
        }
    }
}

void SmoothGreyForEdges(cv::Mat& grey, float sigma, bool fullAperture)
{
    if (grey.empty())
        return;
    const int apertureW = (grey.cols % 2 == 0) ? grey.cols - 1 : grey.cols;
    const int apertureH = (grey.rows % 2 == 0) ? grey.rows - 1 : grey.rows;
    cv::Size aperture(std::max(apertureW, 1), std::max(apertureH, 1));
    // A non-positive sigma is derived from the aperture, so only a real sigma can be truncated.
    if (!fullAperture && sigma > 0.0f) {
        const int half = static_cast<int>(std::ceil(4.0 * sigma));
        const int k = 2 * half + 1;
        aperture.width = std::min(aperture.width, k);
        aperture.height = std::min(aperture.height, k);
    }
    // Replicated borders: the old smoothing routine extended the image by its edge pixels.
    cv::GaussianBlur(grey, grey, aperture, sigma, sigma, cv::BORDER_REPLICATE);
}

namespace {

// (v - min) / (max - min) in place; an image without range is left as it is.
void RescaleToUnit(cv::Mat& image)
{
    double mn = 0.0, mx = 0.0;
    cv::minMaxLoc(image, &mn, &mx);
    if (!(mx > mn))
        return;
    const float fmin = static_cast<float>(mn);
    const float range = static_cast<float>(mx - mn);
    for (int r = 0; r < image.rows; ++r) {
        float* p = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c)
            p[c] = (p[c] - fmin) / range;
    }
}

// Overall range of a float image with any channel count, per channel into `perChannel` when given.
void FloatRange(const cv::Mat& image, double& mn, double& mx, std::vector<std::pair<double, double>>* perChannel)
{
    if (image.channels() == 1) {
        cv::minMaxLoc(image, &mn, &mx);
        return;
    }
    bool first = true;
    cv::Mat plane;
    for (int k = 0; k < image.channels(); ++k) {
        cv::extractChannel(image, plane, k);
        double a = 0.0, b = 0.0;
        cv::minMaxLoc(plane, &a, &b);
        if (perChannel)
            perChannel->emplace_back(a, b);
        if (first || a < mn)
            mn = a;
        if (first || b > mx)
            mx = b;
        first = false;
    }
}

// Widens the range by (lo, hi) unless they are equal, then scales into 8 bits.
// A range without extent is shown as if it were [0, 1], so a constant image
// keeps its own brightness instead of dividing by zero.
cv::Mat ScaleToByte(const cv::Mat& image, double& mn, double& mx, double lo, double hi)
{
    if (lo != hi) {
        mn = std::min(mn, lo);
        mx = std::max(mx, hi);
    }
    double scale = 255.0;
    double shift = 0.0;
    if (mx > mn) {
        scale = 255.0 / (mx - mn);
        shift = -mn * 255.0 / (mx - mn);
    }
    cv::Mat bytes;
    image.convertTo(bytes, CV_MAKETYPE(CV_8U, image.channels()), scale, shift);
    return bytes;
}

} // namespace

void EdgeStoppingImage(const cv::Mat& src, cv::Mat& out, float sigma, cv::Mat* gradRows, cv::Mat* gradCols)
{
    if (src.empty())
        return;
    cv::Mat bytes;
    if (src.depth() == CV_32F)
        ToByte(src, bytes);
    else
        bytes = src.clone();
    cv::Mat grey;
    if (bytes.channels() == 3)
        cv::cvtColor(bytes, grey, cv::COLOR_BGR2GRAY);
    else
        grey = bytes;
    bytes.release();
    SmoothGreyForEdges(grey, sigma, false);

    const int rows = grey.rows;
    const int cols = grey.cols;
    cv::Mat gr = cv::Mat::zeros(rows, cols, CV_32FC1);
    cv::Mat gc = cv::Mat::zeros(rows, cols, CV_32FC1);
    for (int r = 1; r < rows - 1; ++r) {
        const uchar* t = grey.ptr<uchar>(r - 1);
        const uchar* m = grey.ptr<uchar>(r);
        const uchar* b = grey.ptr<uchar>(r + 1);
        float* pr = gr.ptr<float>(r);
        float* pc = gc.ptr<float>(r);
        for (int c = 1; c < cols - 1; ++c) {
            pr[c] = static_cast<float>(2 * t[c] + t[c - 1] + t[c + 1] - 2 * b[c] - b[c - 1] - b[c + 1]);
            pc[c] = static_cast<float>(2 * (m[c - 1] - m[c + 1]) + t[c - 1] + b[c - 1] - t[c + 1] - b[c + 1]);
        }
    }
    grey.release();
    if (gradRows)
        gr.copyTo(*gradRows);
    if (gradCols)
        gc.copyTo(*gradCols);

    out.create(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
        const float* pr = gr.ptr<float>(r);
        const float* pc = gc.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < cols; ++c)
            o[c] = pr[c] * pr[c] + pc[c] * pc[c];
    }
    // Without any gradient s stays 0 everywhere and the map is 1 everywhere.
    RescaleToUnit(out);
    for (int r = 0; r < rows; ++r) {
        float* o = out.ptr<float>(r);
        for (int c = 0; c < cols; ++c)
            o[c] = 1.0f / (5.0f * o[c] + 1.0f);
    }
    RescaleToUnit(out);
}

void ShowFloatImage(const cv::Mat& image, const std::string& windowName, double lo, double hi)
{
    if (image.empty())
        return;
    double mn = 0.0, mx = 0.0;
    DiagnosticLog() << "ShowFloatImage --- (min, max)=";
    if (image.channels() == 1) {
        FloatRange(image, mn, mx, nullptr);
        DiagnosticLog() << "   (" << mn << ", " << mx << ")" << std::endl;
    } else {
        DiagnosticLog() << std::endl;
        std::vector<std::pair<double, double>> ranges;
        FloatRange(image, mn, mx, &ranges);
        for (size_t k = 0; k < ranges.size(); ++k)
            DiagnosticLog() << "  channel " << (k + 1) << ": (" << ranges[k].first << ", " << ranges[k].second << ")"
                      << std::endl;
    }
    cv::Mat bytes = ScaleToByte(image, mn, mx, lo, hi);
    ShowDebugWindow(windowName, bytes);
}

void SaveFloatImagePNG(const cv::Mat& image, const std::string& fileName, double lo, double hi)
{
    if (image.empty())
        return;
    double mn = 0.0, mx = 0.0;
    FloatRange(image, mn, mx, nullptr);
    cv::Mat bytes = ScaleToByte(image, mn, mx, lo, hi);
    DiagnosticLog() << "SaveFloatImagePNG --- (min, max)=(" << mn << ", " << mx << ")" << std::endl;
    WriteDiagnosticImage(fileName, bytes);
}
