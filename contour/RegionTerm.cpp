#include "contour/RegionTerm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <iostream>

#include "imaging/ImageHelpers.h"
#include "segment/Gmm.h"

float CalcRegionTerm(const cv::Mat& frame, int ny, float* r, const CGmm& backgroundModel,
                     const CGmm& foregroundModel, float* densityB, float* densityF)
{
    const int nx = frame.cols;
    const size_t count = static_cast<size_t>(nx) * ny;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    float c[3];
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            ReadColour(frame, y, x, c);
            const size_t i = static_cast<size_t>(x) * ny + y;
            const float pB = backgroundModel.Probability(c);
            const float pF = foregroundModel.Probability(c);
            densityB[i] = pB;
            densityF[i] = pF;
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
        for (size_t i = 0; i < count; ++i) {
            const float argB = (densityB[i] - lo) / range + 1e-20f;
            const float argF = (densityF[i] - lo) / range + 1e-20f;
            const float lb = -std::log(argB);
            const float lf = -std::log(argF);
            const float total = lb + lf;
            // Both at the common maximum: the models agree there.
            const float q = total != 0.0f ? (lf - lb) / total : 0.0f;
            sum += std::fabs(q);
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
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    std::cout << "KL-divergence between foreground and background GMMs is " << mean << std::endl;
    return static_cast<float>(mean);
}
