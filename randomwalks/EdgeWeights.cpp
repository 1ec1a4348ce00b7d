#include <algorithm>
#include <cmath>
#include <iostream>

#include "randomwalks/RandomWalks.h"

namespace {

// Brings the non-border entries to [0, 1] after printing the extremes. When
// every entry is equal there is no contrast to stretch: all become 0, so the
// weights stay finite and every edge is equally cheap.
void NormaliseDistances(std::vector<float>& d, int width, int height, float lo, float hi)
{
    std::cout << "In CalcPixelValueDistanceImage() : " << lo << " " << hi << std::endl;
    const bool flat = !(hi > lo);
    const float range = hi - lo;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const size_t k = 2 * (static_cast<size_t>(r) * width + c);
            if (c < width - 1)
                d[k] = flat ? 0.0f : (d[k] - lo) / range;
            if (r < height - 1)
                d[k + 1] = flat ? 0.0f : (d[k + 1] - lo) / range;
        }
    }
}

void EnsureDistanceArray(std::vector<float>& d, int width, int height)
{
    if (d.empty())
        d.assign(2 * static_cast<size_t>(width) * height, 0.0f);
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
        std::cout << "Invalid edge weight method in CRandomWalks::CalcEdgeWeight. Return." << std::endl;
        return 0.0;
    }
}

void CRandomWalks::CalcPixelValueDistanceImage()
{
    const int width = m_colorImage.cols;
    const int height = m_colorImage.rows;
    EnsureDistanceArray(m_colorDistance, width, height);
    float lo = 100.0f;
    float hi = -100.0f;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const size_t k = 2 * (static_cast<size_t>(r) * width + c);
            if (c < width - 1) {
                const float v = static_cast<float>(ColorDistance(r, c, r, c + 1));
                m_colorDistance[k] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            if (r < height - 1) {
                const float v = static_cast<float>(ColorDistance(r, c, r + 1, c));
                m_colorDistance[k + 1] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    NormaliseDistances(m_colorDistance, width, height, lo, hi);
}

void CRandomWalks::CalcPixelValueDistanceImage(const cv::Mat& prior)
{
    const int width = prior.cols;
    const int height = prior.rows;
    EnsureDistanceArray(m_priorDistance, width, height);
    float lo = 100.0f;
    float hi = -100.0f;
    for (int r = 0; r < height; ++r) {
        const float* row = prior.ptr<float>(r);
        const float* below = r < height - 1 ? prior.ptr<float>(r + 1) : nullptr;
        for (int c = 0; c < width; ++c) {
            const size_t k = 2 * (static_cast<size_t>(r) * width + c);
            if (c < width - 1) {
                const float diff = row[c] - row[c + 1];
                const float v = diff * diff;
                m_priorDistance[k] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            if (below) {
                const float diff = row[c] - below[c];
                const float v = diff * diff;
                m_priorDistance[k + 1] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    NormaliseDistances(m_priorDistance, width, height, lo, hi);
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
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const size_t k = 2 * (static_cast<size_t>(r) * width + c);
            if (c < width - 1) {
                const float e = static_cast<float>(m_gamma * m_priorDistance[k] + (1.0 - m_gamma) * m_colorDistance[k]);
                m_edgeDistance[k] = e;
                sum += e;
                ++count;
            }
            if (r < height - 1) {
                const float e = static_cast<float>(m_gamma * m_priorDistance[k + 1] + (1.0 - m_gamma) * m_colorDistance[k + 1]);
                m_edgeDistance[k + 1] = e;
                sum += e;
                ++count;
            }
        }
    }
    const float mean = count > 0 ? sum / static_cast<float>(count) : 0.0f;
    if (!(mean > 0.0f) || !std::isfinite(mean)) {
        // Every distance is 0 (or there is no edge): the weights do not depend on
        // the contrast, and beta / 0 would poison later operations.
        std::cout << "In CalcEdgeDistanceImage : mean = " << mean << ", beta unchanged = " << m_betaEff << std::endl;
        return;
    }
    std::cout << "In CalcEdgeDistanceImage : mean = " << mean << ", beta = " << 1.0f / mean << std::endl;
    m_betaEff = beta / mean;
}
