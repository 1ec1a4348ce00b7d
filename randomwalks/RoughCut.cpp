#include <memory>

#include <opencv2/imgproc.hpp>

#include "imaging/DiagnosticLog.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Gmm.h"

namespace {

constexpr uchar kForeground = 64;
constexpr uchar kBackground = 128;
constexpr int32_t kUnlabelled = 20;

} // namespace

int CRandomWalks::RoughCutFactor(cv::Size frame)
{
    // The smallest shrink from 2 on that brings the frame within the rough
    // cut's pixels, so that its cost stays that of a small frame at any size.
    int factor = 2;
    while (static_cast<double>(frame.width / factor) * (frame.height / factor) > kRoughCutPixels)
        ++factor;
    return factor;
}

cv::Mat CRandomWalks::RoughCut()
{
    const int factor = RoughCutFactor(m_colorImage.size());
    const cv::Size small(m_colorImage.cols / factor, m_colorImage.rows / factor);
    if (small.width < kRoughCutMinSide || small.height < kRoughCutMinSide || m_seedMap.size() != m_colorImage.size())
        return {};
    if (!m_roughCut) {
        cv::Mat shrunk, frame;
        cv::resize(m_colorImage, shrunk, small, 0, 0, cv::INTER_AREA);
        shrunk.convertTo(frame, CV_8UC3, 255.0);
        SegmentParams params;
        params.method = 1;
        params.rwModel = rwModel;
        params.edgeWeightType = edgeWeightType;
        params.priorScale = priorScale;
        params.beta = beta;
        for (int i = 0; i < 6; ++i)
            params.rwTuning[i] = rwTuning[i];
        params.accurateMode = 0;
        m_roughCut = std::make_unique<CRandomWalks>(frame, params);
        m_roughCut->m_isRoughCut = true;
    }

    // A small pixel is a seed of a class when any pixel of its cell is and
    // none is of the other class: a click survives the shrinking, a cell
    // across a foreground and a background seed is left to the cut.
    cv::Mat& seeds = m_roughCut->m_seedMap;
    cv::Mat classes = cv::Mat::zeros(small, CV_8UC1);
    for (int r = 0; r < small.height * factor; ++r) {
        const uchar* s = m_seedMap.ptr<uchar>(r);
        uchar* cell = classes.ptr<uchar>(r / factor);
        for (int c = 0; c < small.width * factor; ++c) {
            if (s[c] == kForeground)
                cell[c / factor] |= 1;
            else if (s[c] == kBackground)
                cell[c / factor] |= 2;
        }
    }
    for (int r = 0; r < small.height; ++r) {
        const uchar* cell = classes.ptr<uchar>(r);
        uchar* s = seeds.ptr<uchar>(r);
        for (int c = 0; c < small.width; ++c)
            s[c] = cell[c] == 1 ? kForeground : (cell[c] == 2 ? kBackground : 0);
    }
    if (!m_roughCut->HasBothSeedClasses())
        return {};
    {
        const DiagnosticLogMute mute;
        m_roughCut->Segment(false);
    }
    if (!m_roughCut->RefusalMessage().empty())
        return {};
    return m_roughCut->m_mask;
}

bool CRandomWalks::RefitToRoughCut(CGmm& background, CGmm& foreground, IntImage& components)
{
    // A run cancelled by now stops after the models anyway.
    if (Cancelled())
        return false;
    const cv::Mat rough = RoughCut();
    if (rough.empty())
        return false;
    const int factor = RoughCutFactor(m_colorImage.size());
    const int width = m_colorImage.cols;
    const int height = m_colorImage.rows;
    // Seeds keep their class; the rest is labelled by the rough cut on a grid
    // one cell apart, so the refit costs what the small frame would.
    IntImage labels(width, height, kUnlabelled);
    for (int r = 0; r < height; ++r) {
        const uchar* s = m_seedMap.ptr<uchar>(r);
        const uchar* cut = rough.ptr<uchar>(std::min(r / factor, rough.rows - 1));
        const bool gridRow = r % factor == factor / 2;
        for (int c = 0; c < width; ++c) {
            if (s[c] == kForeground)
                labels.at(r, c) = 255;
            else if (s[c] == kBackground)
                labels.at(r, c) = 0;
            else if (gridRow && c % factor == factor / 2)
                labels.at(r, c) = cut[std::min(c / factor, rough.cols - 1)] == 255 ? 255 : 0;
        }
    }
    LearnGmms(background, foreground, components, m_colorImage, labels);
    return true;
}
