#include <algorithm>
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "context/Stroke.h"
#include "contour/ActiveContour.h"
#include "imaging/ImageHelpers.h"
#include "randomwalks/BlobAdapter.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Gmm.h"

namespace {

// Half the side of the window around a boundary seed that the second entry may relabel.
constexpr int kWindowHalf = 20;

} // namespace

cv::Mat CRandomWalks::BoundaryStrokeBand(const cv::Mat& seedMap)
{
    cv::Mat band(seedMap.size(), CV_32FC1, cv::Scalar(1.0f));
    const cv::Rect frame(0, 0, seedMap.cols, seedMap.rows);
    for (int r = 0; r < seedMap.rows; ++r) {
        const uchar* s = seedMap.ptr<uchar>(r);
        for (int c = 0; c < seedMap.cols; ++c) {
            if (s[c] != kSeedCode[HardBoundary] && s[c] != kSeedCode[SoftBoundary])
                continue;
            const cv::Rect window = cv::Rect(c - kWindowHalf, r - kWindowHalf, 2 * kWindowHalf, 2 * kWindowHalf) & frame;
            band(window).setTo(0.0f);
        }
    }
    return band;
}

void CRandomWalks::CleanUpVariantMask(const cv::Mat& relabelling, const cv::Mat& band)
{
    const int width = m_mask.cols;
    const int height = m_mask.rows;
    const uchar* seeds = m_seedMap.data;

    const std::vector<MaskRegion> pieces = FindMaskRegions(m_mask, 0, 10.0);
    m_mask.setTo(0);
    for (const MaskRegion& piece : pieces) {
        const bool seeded = std::any_of(piece.pixels.begin(), piece.pixels.end(),
                                        [seeds](int p) { return seeds[p] == kSeedCode[Foreground]; });
        if (seeded)
            for (int p : piece.pixels)
                m_mask.data[p] = 255;
    }

    // Holes of area below 10 are dropped here, so they stay foreground whatever they hold.
    const std::vector<MaskRegion> holes = FindMaskRegions(m_mask, 255, 10.0);
    m_mask.setTo(255);
    const int limit = (width * height) / 16;
    const float* previous = reinterpret_cast<const float*>(m_refinedMap.data);
    const float* current = reinterpret_cast<const float*>(relabelling.data);
    const float* near = reinterpret_cast<const float*>(band.data);
    for (const MaskRegion& hole : holes) {
        bool clear = false;
        if (hole.area >= limit) {
            clear = true;
        } else if (std::any_of(hole.pixels.begin(), hole.pixels.end(),
                               [seeds](int p) { return seeds[p] == kSeedCode[Background]; })) {
            clear = true;
        } else if (hole.area != 0.0) {
            // The previous labelling away from the boundary strokes, the new one near them.
            double sum = 0.0;
            for (int p : hole.pixels)
                sum += near[p] > 0.0f ? previous[p] : current[p];
            clear = sum / hole.area <= 0.4;
        }
        if (clear)
            for (int p : hole.pixels)
                m_mask.data[p] = 0;
    }
}

void CRandomWalks::SegmentVariant(bool incremental)
{
    m_refusal.clear();
    // Without both classes one colour model is empty and the prior turns to NaN.
    if (!HasBothSeedClasses()) {
        m_refusal = "Segment needs at least one foreground and one background seed.";
        std::cout << m_refusal << std::endl;
        return;
    }

    const cv::Size size = m_colorImage.size();
    CGmm background(5);
    CGmm foreground(5);
    const float score = BuildColorPrior(background, foreground);

    cv::Mat s = cv::Mat::zeros(size, CV_32FC1);
    EdgeStoppingImage(m_colorImage, s, 1.0f);
    const float lambda = accurateMode != 0 ? 200.0f : 50.0f;

    const cv::Mat hard = HardConstraintMap();

    const cv::Mat g = RefinementEdgeWeights(s, score);
    const cv::Mat band = BoundaryStrokeBand(m_seedMap);

    cv::Mat relabelling = cv::Mat::zeros(size, CV_32FC1);
    cv::Mat dx = cv::Mat::zeros(size, CV_32FC1);
    cv::Mat dy = cv::Mat::zeros(size, CV_32FC1);
    if (!ActiveContourSegmentation(m_colorImage, m_alphaMap, g, m_seedMap, m_refinedMap, relabelling, dx, dy,
                                   lambda, 10000.0f, background, foreground, hard, band, 1, accurateMode, 0.0f)) {
        // No new labelling: keep the mask of the last Segment rather than an empty one.
        std::cout << "The active contour did not run: the mask is left unchanged." << std::endl;
        return;
    }

    for (int r = 0; r < size.height; ++r) {
        const float* u = relabelling.ptr<float>(r);
        uchar* mk = m_mask.ptr<uchar>(r);
        for (int c = 0; c < size.width; ++c)
            mk[c] = u[c] >= 0.5f ? 255 : 0;
    }
    CleanUpVariantMask(relabelling, band);

    cv::Mat preview;
    FillForegroundPreview(preview);
    cv::imwrite("refined_foreground.bmp", preview);
}
