#include "contour/RegionTerm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "imaging/ImageHelpers.h"
#include "segment/Gmm.h"
#include "imaging/DiagnosticLog.h"

float CalcRegionTerm(const cv::Mat& frame, int ny, float* r, const CGmm& backgroundModel,
                     const CGmm& foregroundModel, float* densityB, float* densityF, const ModelDensities& given)
{
    const int nx = frame.cols;
    const size_t count = static_cast<size_t>(nx) * ny;
    // Column blocks in parallel: each pixel's densities depend on its colour alone.
    constexpr int kBlock = 16;
    const bool densitiesGiven = given.Given();
    tbb::parallel_for(tbb::blocked_range<int>(0, (nx + kBlock - 1) / kBlock), [&](const tbb::blocked_range<int>& blocks) {
        float c[3];
        for (int b = blocks.begin(); b < blocks.end(); ++b) {
            const int x1 = std::min(nx, (b + 1) * kBlock);
            for (int y = 0; y < ny; ++y)
                for (int x = b * kBlock; x < x1; ++x) {
                    const size_t i = static_cast<size_t>(x) * ny + y;
                    if (densitiesGiven) {
                        const int32_t k = given.pixelColours[static_cast<size_t>(y) * nx + x];
                        densityB[i] = given.background[k];
                        densityF[i] = given.foreground[k];
                        continue;
                    }
                    ReadColour(frame, y, x, c);
                    densityB[i] = backgroundModel.Probability(c);
                    densityF[i] = foregroundModel.Probability(c);
                }
        }
    });
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < count; ++i) {
        const float pB = densityB[i];
        const float pF = densityF[i];
        lo = std::min(lo, std::min(pB, pF));
        hi = std::max(hi, std::max(pB, pF));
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
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& part) {
            for (size_t i = part.begin(); i < part.end(); ++i) {
                const float argB = (densityB[i] - lo) / range + 1e-20f;
                const float argF = (densityF[i] - lo) / range + 1e-20f;
                const float lb = -std::log(argB);
                const float lf = -std::log(argF);
                const float total = lb + lf;
                // Both at the common maximum: the models agree there.
                const float q = total != 0.0f ? (lf - lb) / total : 0.0f;
                densityB[i] = std::fabs(q);
                const float d = std::fabs(lb - lf);
                float value = 0.0f;
                if (d > 0.3f)
                    value = q;
                else if (d > 0.2f)
                    value = 0.7f * q;
                else if (d > 0.08f)
                    value = 0.4f * q;
                r[i] = value;
            }
        });
        for (size_t i = 0; i < count; ++i)
            sum += densityB[i];
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    DiagnosticLog() << "KL-divergence between foreground and background GMMs is " << mean << std::endl;
    return static_cast<float>(mean);
}
