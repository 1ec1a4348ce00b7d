#include "imaging/ImageHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
    tbb::parallel_for(tbb::blocked_range<int>(0, source.rows, 16), [&](const tbb::blocked_range<int>& rows) {
        for (int r = rows.begin(); r < rows.end(); ++r) {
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
    });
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

namespace {

// Runs body(r0, r1) over row ranges in parallel; rows are independent.
template <typename Body>
void ForRowRanges(int rows, Body&& body)
{
    tbb::parallel_for(tbb::blocked_range<int>(0, rows, 16),
                      [&](const tbb::blocked_range<int>& range) { body(range.begin(), range.end()); });
}

// Smallest and largest value of a one-channel float image: the same whatever
// the threads, as minimum and maximum do not depend on the order.
void FloatMinMax(const cv::Mat& image, float& lo, float& hi)
{
    std::vector<float> rowLo(static_cast<size_t>(image.rows)), rowHi(static_cast<size_t>(image.rows));
    ForRowRanges(image.rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const float* p = image.ptr<float>(r);
            float a = p[0], b = p[0];
            for (int c = 1; c < image.cols; ++c) {
                a = std::min(a, p[c]);
                b = std::max(b, p[c]);
            }
            rowLo[r] = a;
            rowHi[r] = b;
        }
    });
    lo = *std::min_element(rowLo.begin(), rowLo.end());
    hi = *std::max_element(rowHi.begin(), rowHi.end());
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
    // Gradients (0 on the border) and their squared magnitude, row by row in
    // parallel; the gradient images only when asked for.
    if (gradRows)
        *gradRows = cv::Mat::zeros(rows, cols, CV_32FC1);
    if (gradCols)
        *gradCols = cv::Mat::zeros(rows, cols, CV_32FC1);
    out.create(rows, cols, CV_32FC1);
    ForRowRanges(rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            float* o = out.ptr<float>(r);
            if (r == 0 || r == rows - 1) {
                std::fill(o, o + cols, 0.0f);
                continue;
            }
            const uchar* t = grey.ptr<uchar>(r - 1);
            const uchar* m = grey.ptr<uchar>(r);
            const uchar* b = grey.ptr<uchar>(r + 1);
            float* pr = gradRows ? gradRows->ptr<float>(r) : nullptr;
            float* pc = gradCols ? gradCols->ptr<float>(r) : nullptr;
            o[0] = 0.0f;
            o[cols - 1] = 0.0f;
            for (int c = 1; c < cols - 1; ++c) {
                const float gr = static_cast<float>(2 * t[c] + t[c - 1] + t[c + 1] - 2 * b[c] - b[c - 1] - b[c + 1]);
                const float gc = static_cast<float>(2 * (m[c - 1] - m[c + 1]) + t[c - 1] + b[c - 1] - t[c + 1] - b[c + 1]);
                o[c] = gr * gr + gc * gc;
                if (pr)
                    pr[c] = gr;
                if (pc)
                    pc[c] = gc;
            }
        }
    });
    grey.release();

    // s rescaled to [0, 1], then 1 / (5 s + 1) rescaled to [0, 1]; without any
    // gradient s stays 0 everywhere and the map is 1 everywhere. A stage
    // without range leaves the values as they are.
    float lo = 0.0f, hi = 0.0f;
    FloatMinMax(out, lo, hi);
    const bool scale = hi > lo;
    // The range taken in double, then rounded to float.
    const float range = static_cast<float>(static_cast<double>(hi) - lo);
    ForRowRanges(rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            float* o = out.ptr<float>(r);
            for (int c = 0; c < cols; ++c) {
                const float v = scale ? (o[c] - lo) / range : o[c];
                o[c] = 1.0f / (5.0f * v + 1.0f);
            }
        }
    });
    FloatMinMax(out, lo, hi);
    if (!(hi > lo))
        return;
    const float range2 = static_cast<float>(static_cast<double>(hi) - lo);
    ForRowRanges(rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            float* o = out.ptr<float>(r);
            for (int c = 0; c < cols; ++c)
                o[c] = (o[c] - lo) / range2;
        }
    });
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
