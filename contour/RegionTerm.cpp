#include "contour/RegionTerm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "imaging/ImageHelpers.h"
#include "segment/Gmm.h"
#include "imaging/DiagnosticLog.h"

namespace {

// The region value of one pair of densities, with |q| for the mean separation.
inline float RegionValue(float pB, float pF, float lo, float range, float& separation)
{
    const float argB = (pB - lo) / range + 1e-20f;
    const float argF = (pF - lo) / range + 1e-20f;
    const float lb = -std::log(argB);
    const float lf = -std::log(argF);
    const float total = lb + lf;
    // Both at the common maximum: the models agree there.
    const float q = total != 0.0f ? (lf - lb) / total : 0.0f;
    separation = std::fabs(q);
    const float d = std::fabs(lb - lf);
    if (d > 0.3f)
        return q;
    if (d > 0.2f)
        return 0.7f * q;
    if (d > 0.08f)
        return 0.4f * q;
    return 0.0f;
}

void WidenRange(const float* b, const float* f, size_t n, float& lo, float& hi)
{
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, std::min(b[i], f[i]));
        hi = std::max(hi, std::max(b[i], f[i]));
    }
}

// Runs body(x, y, i) for every pixel, i = x * ny + y, in blocks of columns in
// parallel: row-major reads and column-major writes both stay in cache.
template <typename Body>
void ForEachPixelByColumnBlocks(int nx, int ny, Body&& body)
{
    constexpr int kBlock = 16;
    tbb::parallel_for(tbb::blocked_range<int>(0, (nx + kBlock - 1) / kBlock), [&](const tbb::blocked_range<int>& blocks) {
        for (int b = blocks.begin(); b < blocks.end(); ++b) {
            const int x1 = std::min(nx, (b + 1) * kBlock);
            for (int y = 0; y < ny; ++y)
                for (int x = b * kBlock; x < x1; ++x)
                    body(x, y, static_cast<size_t>(x) * ny + y);
        }
    });
}

} // namespace

float CalcRegionTerm(const cv::Mat& frame, int ny, float* r, const CGmm& backgroundModel,
                     const CGmm& foregroundModel, float* densityB, float* densityF, const ModelDensities& given)
{
    const int nx = frame.cols;
    const size_t count = static_cast<size_t>(nx) * ny;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    // With the densities per colour, every value depends on the colour alone and
    // is worked out once per colour; every colour occurs in some pixel, so the
    // range over colours is the range over pixels.
    std::vector<float> regionOf, separationOf;
    if (given.Given()) {
        const size_t colours = given.background.size();
        WidenRange(given.background.data(), given.foreground.data(), colours, lo, hi);
        const float range = hi - lo;
        if (range > 0.0f) {
            regionOf.resize(colours);
            separationOf.resize(colours);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, colours), [&](const tbb::blocked_range<size_t>& part) {
                for (size_t k = part.begin(); k < part.end(); ++k)
                    regionOf[k] = RegionValue(given.background[k], given.foreground[k], lo, range, separationOf[k]);
            });
        }
    } else {
        ForEachPixelByColumnBlocks(nx, ny, [&](int x, int y, size_t i) {
            float c[3];
            ReadColour(frame, y, x, c);
            densityB[i] = backgroundModel.Probability(c);
            densityF[i] = foregroundModel.Probability(c);
        });
        WidenRange(densityB, densityF, count, lo, hi);
    }

    double sum = 0.0;
    const float range = hi - lo;
    if (!(range > 0.0f)) {
        // Both models give one and the same density everywhere: no pixel prefers a side.
        for (size_t i = 0; i < count; ++i)
            r[i] = 0.0f;
    } else {
        // Each pixel's |q| goes into densityB, summed afterwards in pixel order so
        // that the mean does not depend on the threads.
        if (given.Given()) {
            ForEachPixelByColumnBlocks(nx, ny, [&](int x, int y, size_t i) {
                const int32_t k = given.pixelColours[static_cast<size_t>(y) * nx + x];
                r[i] = regionOf[k];
                densityB[i] = separationOf[k];
            });
        } else {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& part) {
                for (size_t i = part.begin(); i < part.end(); ++i)
                    r[i] = RegionValue(densityB[i], densityF[i], lo, range, densityB[i]);
            });
        }
        for (size_t i = 0; i < count; ++i)
            sum += densityB[i];
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    DiagnosticLog() << "KL-divergence between foreground and background GMMs is " << mean << std::endl;
    return static_cast<float>(mean);
}
