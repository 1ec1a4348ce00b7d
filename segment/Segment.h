#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "segment/RunProgress.h"
#include "segment/SegmentParams.h"
#include "segment/Stroke.h"

class CGmm;

// The two colour models of a run, carried from one frame of a sequence to the
// next (shared and never changed once made).
struct ColourModels {
    std::shared_ptr<const CGmm> background;
    std::shared_ptr<const CGmm> foreground;
    explicit operator bool() const { return background && foreground; }
};

// The segmenter interface. Subclasses allocate the four images from the frame
// and leave their result in m_alphaMap and m_mask.
class CSegment {
public:
    CSegment();
    virtual ~CSegment();
    CSegment(const CSegment&) = delete;
    CSegment& operator=(const CSegment&) = delete;

    virtual void Segment(bool incremental) = 0;
    virtual void SegmentVariant(bool incremental) = 0;
    virtual void RefineBoundary();
    virtual void SetSeeds(const cv::Mat& seedImage) = 0;
    virtual void SetParameters(const SegmentParams& params) = 0;
    virtual void ApplySoftBoundary(const std::vector<Point2D>& points);
    virtual void ApplyHardBoundary();

    // Why the last Segment call refused to run (for example no foreground seed);
    // empty when it ran. A refused call leaves the results as they were.
    const std::string& RefusalMessage() const { return m_refusal; }

    // The progress and cancel flag of the runs to come; null reports nothing
    // and never cancels. A cancelled Segment returns early with the images in
    // an unfinished state: the caller discards them.
    void SetProgress(RunProgress* progress) { m_progress = progress; }
    RunProgress* Progress() const { return m_progress; }

    // The colour models the last run ended with, for the next frame of a
    // sequence; empty when the segmenter has none or has not run.
    virtual ColourModels FinalColourModels() const { return {}; }
    // Models carried from the frame before: the runs start from them rather
    // than fitting new ones from scratch on the seeds.
    void CarryColourModels(ColourModels models) { m_carried = std::move(models); }

    std::vector<Stroke> m_softBoundaryStrokes;
    std::vector<Stroke> m_hardBoundaryStrokes;
    cv::Mat m_colorImage; // CV_32FC3, frame / 255, B G R
    cv::Mat m_seedMap;    // CV_8UC1 seed codes
    cv::Mat m_alphaMap;   // CV_32FC1 foreground probability
    cv::Mat m_mask;       // CV_8UC1, 255 foreground, 0 background

protected:
    // Allocates the four images with the frame's size, zeroed, and fills m_colorImage.
    void InitImages(const cv::Mat& frame);
    // Decodes the colour seed image into m_seedMap by the seed colour table.
    void DecodeSeeds(const cv::Mat& seedImage);

    bool Cancelled() const { return IsCancelled(m_progress); }

    std::string m_refusal;
    RunProgress* m_progress = nullptr;
    ColourModels m_carried;
};

// Foreground colours on white where m_mask is 255; background colours on grey
// (128) where m_mask is 0. Both outputs are 8-bit, 3 channels, frame size.
void ComposeLayers(const CSegment& segmenter, cv::Mat& foreground, cv::Mat& background);
