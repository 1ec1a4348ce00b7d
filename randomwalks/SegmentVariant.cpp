/*
 * Re-segments an image that already has a refined labelling, changing it near the boundary seeds.
 * SegmentVariant checks the seeds, gets a colour prior from two five-component models, turns it
 * into edge weights and runs the active contour, whose result goes to m_mask and then through the
 * clean-up. BoundaryStrokeBand builds the map that the contour and CleanUpVariantMask both take,
 * so the two agree on where the new labelling counts.
 */
#include <utility>


#include "segment/Stroke.h"
#include "contour/ActiveContour.h"
#include "contour/ContourSettings.h"
#include "imaging/ImageHelpers.h"
#include "imaging/OutputFiles.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Gmm.h"
#include "imaging/DiagnosticLog.h"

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
            // The rectangle excludes its right and bottom ends, so the window spans c - 20 to c +
            // 19. Clipping to the frame keeps band(window) valid at the borders: a seed at column
            // 5 clears columns 0 to 24.
            const cv::Rect window = cv::Rect(c - kWindowHalf, r - kWindowHalf, 2 * kWindowHalf, 2 * kWindowHalf) & frame;
            band(window).setTo(0.0f);
        }
    }
    return band;
}

void CRandomWalks::CleanUpVariantMask(const cv::Mat& relabelling, const cv::Mat& band)
{
    // The previous labelling away from the boundary strokes, the new one near them;
    // holes of area below 10 stay foreground whatever they hold.
    const float* previous = reinterpret_cast<const float*>(m_refinedMap.data);
    const float* current = reinterpret_cast<const float*>(relabelling.data);
    const float* near = reinterpret_cast<const float*>(band.data);
    // One flat index p reads all three maps, so they must be continuous float matrices of equal
    // size.
    CleanUpMaskRegions(10.0, [=](int p) { return static_cast<double>(near[p] > 0.0f ? previous[p] : current[p]); });
}

void CRandomWalks::SegmentVariant(bool incremental)
{
    // Cleared first, so that a refusal from an earlier run does not outlive this one.
    m_refusal.clear();
    // Without both classes one colour model is empty and the prior turns to NaN.
    if (!HasBothSeedClasses()) {
        m_refusal = "Segment needs at least one foreground and one background seed.";
        DiagnosticLog() << m_refusal << std::endl;
        return;
    }

    const cv::Size size = m_colorImage.size();
    EnterStage(m_progress, RunStage::ColourModel);
    CGmm background(5);
    CGmm foreground(5);
    ModelDensities densities;
    const float score = BuildColorPrior(background, foreground, &densities);
    if (Cancelled())
        return;

    const cv::Mat& s = FrameEdgeStopping();
    const ContourSettings contour = ContourSettingsFor(ContourCaller::ReRefinement, accurateMode != 0);

    const cv::Mat hard = HardConstraintMap();

    const cv::Mat g = RefinementEdgeWeights(s, score);
    const cv::Mat band = BoundaryStrokeBand(m_seedMap);

    cv::Mat relabelling = cv::Mat::zeros(size, CV_32FC1);
    cv::Mat dx = cv::Mat::zeros(size, CV_32FC1);
    cv::Mat dy = cv::Mat::zeros(size, CV_32FC1);
    EnterStage(m_progress, RunStage::Contour);
    // A false result covers two cases, a cancelled run and a contour that did not run; both return
    // before m_mask is written here.
    if (!ActiveContourSegmentation(m_colorImage, m_alphaMap, g, m_seedMap, m_refinedMap, relabelling, dx, dy,
                                   contour.lambda, contour.mu, background, foreground, hard, band, contour.mode,
                                   contour.separationFlag, 0.0f,
                                   ContourArrays(), m_progress, densities)) {
        if (Cancelled())
            return;
        // No new labelling: keep the mask of the last Segment rather than an empty one.
        DiagnosticLog() << "The active contour did not run: the mask is left unchanged." << std::endl;
        return;
    }

    // The cut is at 0.5 inclusive: 0.5 becomes 255 and 0.49 becomes 0.
    for (int r = 0; r < size.height; ++r) {
        const float* u = relabelling.ptr<float>(r);
        uchar* mk = m_mask.ptr<uchar>(r);
        for (int c = 0; c < size.width; ++c)
            mk[c] = u[c] >= 0.5f ? 255 : 0;
    }
    EnterStage(m_progress, RunStage::CleanUp);
    CleanUpVariantMask(relabelling, band);
    // The mask has been rewritten by now, so a cancel here skips just the preview image.
    if (Cancelled())
        return;

    cv::Mat preview;
    FillForegroundPreview(preview);
    WriteDiagnosticImage("refined_foreground.bmp", preview);
}
