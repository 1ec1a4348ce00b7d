#include <algorithm>
#include <cmath>

#include "randomwalks/RandomWalks.h"
#include "imaging/DiagnosticLog.h"

namespace {

void EnsureDistanceArray(std::vector<float>& d, int width, int height)
{
    if (d.empty())
        d.assign(2 * static_cast<size_t>(width) * height, 0.0f);
}

// Calls f(k, r, c, rq, cq) for every entry that has a neighbour, pixel by pixel
// in row-major order, the right entry before the lower one; k is the entry's
// position, (rq, cq) the neighbour. Border entries are skipped.
template <typename F>
void ForEachNeighbourEntry(int width, int height, F&& f)
{
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const size_t k = 2 * (static_cast<size_t>(r) * width + c);
            if (c < width - 1)
                f(k, r, c, r, c + 1);
            if (r < height - 1)
                f(k + 1, r, c, r + 1, c);
        }
    }
}

// Stores distance(r, c, rq, cq) in every entry that has a neighbour, prints the
// extremes and brings the entries to [0, 1]. When every entry is equal there is
// no contrast to stretch: all become 0, so the weights stay finite and every
// edge is equally cheap.
template <typename Distance>
void FillNormalisedDistances(std::vector<float>& d, int width, int height, Distance&& distance)
{
    EnsureDistanceArray(d, width, height);
    float lo = 100.0f;
    float hi = -100.0f;
    ForEachNeighbourEntry(width, height, [&](size_t k, int r, int c, int rq, int cq) {
        const float v = distance(r, c, rq, cq);
        d[k] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    });
    DiagnosticLog() << "In CalcPixelValueDistanceImage() : " << lo << " " << hi << std::endl;
    const bool flat = !(hi > lo);
    const float range = hi - lo;
    ForEachNeighbourEntry(width, height, [&](size_t k, int, int, int, int) {
        d[k] = flat ? 0.0f : (d[k] - lo) / range;
    });
}

} // namespace

double CRandomWalks::ColorDistance(int r1, int c1, int r2, int c2) const
{
    const int channels = m_colorImage.channels();
    const float* p = m_colorImage.ptr<float>(r1) + static_cast<size_t>(c1) * channels;
    const float* q = m_colorImage.ptr<float>(r2) + static_cast<size_t>(c2) * channels;
    double sum = 0.0;
    for (int k = 0; k < channels; ++k) {
        const double diff = static_cast<double>(p[k]) - static_cast<double>(q[k]);
        sum += diff * diff;
    }
    return sum / channels;
}

double CRandomWalks::CalcEdgeWeight(int r1, int c1, int r2, int c2) const
{
    switch (edgeWeightType) {
    case 0:
        return 0.0;
    case 1:
    case 4:
        return ColorDistance(r1, c1, r2, c2);
    case 3: {
        const double d = ColorDistance(r1, c1, r2, c2);
        return (r1 != r2 && c1 != c2) ? d * std::sqrt(2.0) : d;
    }
    case 2:
    case 5: {
        const double d = ColorDistance(r1, c1, r2, c2);
        const double dp = static_cast<double>(m_prior.at<float>(r1, c1)) - static_cast<double>(m_prior.at<float>(r2, c2));
        if (edgeWeightType == 2)
            return (1.0 - m_gamma) * d + m_gamma * dp * dp;
        return (d + m_gamma * dp * dp) / (1.0 + m_gamma);
    }
    default:
        DiagnosticLog() << "Invalid edge weight method in CRandomWalks::CalcEdgeWeight. Return." << std::endl;
        return 0.0;
    }
}

void CRandomWalks::CalcPixelValueDistanceImage()
{
    FillNormalisedDistances(m_colorDistance, m_colorImage.cols, m_colorImage.rows,
                            [this](int r, int c, int rq, int cq) {
                                return static_cast<float>(ColorDistance(r, c, rq, cq));
                            });
}

void CRandomWalks::CalcPixelValueDistanceImage(const cv::Mat& prior)
{
    FillNormalisedDistances(m_priorDistance, prior.cols, prior.rows, [&prior](int r, int c, int rq, int cq) {
        const float diff = prior.at<float>(r, c) - prior.at<float>(rq, cq);
        return diff * diff;
    });
}

void CRandomWalks::CalcEdgeDistanceImage()
{
    const int width = m_colorImage.cols;
    const int height = m_colorImage.rows;
    EnsureDistanceArray(m_edgeDistance, width, height);
    if (edgeWeightType == 0) {
        std::fill(m_edgeDistance.begin(), m_edgeDistance.end(), 1.0f);
        return;
    }
    if (edgeWeightType == 1) {
        EnsureDistanceArray(m_colorDistance, width, height);
        m_edgeDistance = m_colorDistance;
        return;
    }
    EnsureDistanceArray(m_colorDistance, width, height);
    EnsureDistanceArray(m_priorDistance, width, height);

    float sum = 0.0f;
    long count = 0;
    ForEachNeighbourEntry(width, height, [&](size_t k, int, int, int, int) {
        const float e = static_cast<float>(m_gamma * m_priorDistance[k] + (1.0 - m_gamma) * m_colorDistance[k]);
        m_edgeDistance[k] = e;
        sum += e;
        ++count;
    });
    const float mean = count > 0 ? sum / static_cast<float>(count) : 0.0f;
    if (!(mean > 0.0f) || !std::isfinite(mean)) {
        // Every distance is 0 (or there is no edge): the weights do not depend on
        // the contrast, and beta / 0 would poison later operations.
        DiagnosticLog() << "In CalcEdgeDistanceImage : mean = " << mean << ", beta unchanged = " << m_betaEff << std::endl;
        return;
    }
    DiagnosticLog() << "In CalcEdgeDistanceImage : mean = " << mean << ", beta = " << 1.0f / mean << std::endl;
    m_betaEff = beta / mean;
}
