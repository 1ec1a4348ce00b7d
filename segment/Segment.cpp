/*
 * Gives segmenters their common image handling: allocating the four images, decoding a coloured
 * seed picture into one-byte codes, and splitting a result into two layers. InitImages belongs
 * first in a subclass, because DecodeSeeds clips to the seed map it finds and ComposeLayers needs
 * colour image and mask to agree in size. The boundary hooks do nothing here beyond one log line.
 */
#include "segment/Segment.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "imaging/ImageHelpers.h"
#include "imaging/Rounding.h"
#include "imaging/DiagnosticLog.h"

CSegment::CSegment() = default;

CSegment::~CSegment() = default;

void CSegment::RefineBoundary()
{
}

void CSegment::ApplySoftBoundary(const std::vector<Point2D>& points)
{
    DiagnosticLog() << points.size() << std::endl;
}

void CSegment::ApplyHardBoundary()
{
}

void CSegment::InitImages(const cv::Mat& frame)
{
    const cv::Size size = frame.size();
    m_colorImage = cv::Mat::zeros(size, CV_32FC3);
    m_seedMap = cv::Mat::zeros(size, CV_8UC1);
    m_alphaMap = cv::Mat::zeros(size, CV_32FC1);
    m_mask = cv::Mat::zeros(size, CV_8UC1);
    // An empty frame leaves the four images empty as well.
    if (!frame.empty())
        ToFloat(frame, m_colorImage);
}

void CSegment::DecodeSeeds(const cv::Mat& seedImage)
{
    // Clearing the old codes first makes strokes missing from the new picture vanish from the map;
    // a picture of another type therefore leaves it all zero.
    if (m_seedMap.empty())
        m_seedMap = cv::Mat::zeros(seedImage.size(), CV_8UC1);
    else
        m_seedMap.setTo(0);
    if (seedImage.type() != CV_8UC3)
        return;
    // Only the overlap is decoded, so a seed image of another size cannot make
    // the map disagree in size with the segmenter's other images.
    const int rows = std::min(seedImage.rows, m_seedMap.rows);
    const int cols = std::min(seedImage.cols, m_seedMap.cols);
    for (int r = 0; r < rows; ++r) {
        const uchar* s = seedImage.ptr<uchar>(r);
        uchar* d = m_seedMap.ptr<uchar>(r);
        for (int c = 0; c < cols; ++c, s += 3) {
            const uchar b = s[0], g = s[1], red = s[2];
            // Matches are exact: a blended (0, 0, 254) gets no code, and eraser black stays 0.
            if (b == 0 && g == 0 && red == 255)
                d[c] = kSeedCode[Foreground];
            else if (b == 255 && g == 0 && red == 0)
                d[c] = kSeedCode[Background];
            else if (b == 0 && g == 255 && red == 255)
                d[c] = kSeedCode[HardBoundary];
            else if (b == 0 && g == 255 && red == 0)
                d[c] = kSeedCode[SoftBoundary];
        }
    }
}

void ComposeLayers(const CSegment& segmenter, cv::Mat& foreground, cv::Mat& background)
{
    const cv::Mat& color = segmenter.m_colorImage;
    const cv::Mat& mask = segmenter.m_mask;
    // On a mismatch the outputs keep whatever they held.
    if (color.type() != CV_32FC3 || mask.type() != CV_8UC1 || color.size() != mask.size())
        return;
    foreground.create(color.size(), CV_8UC3);
    background.create(color.size(), CV_8UC3);
    // Every pixel on its own: rows in parallel.
    tbb::parallel_for(tbb::blocked_range<int>(0, color.rows, 16), [&](const tbb::blocked_range<int>& rows) {
        for (int r = rows.begin(); r < rows.end(); ++r) {
            const float* c = color.ptr<float>(r);
            const uchar* m = mask.ptr<uchar>(r);
            uchar* f = foreground.ptr<uchar>(r);
            uchar* b = background.ptr<uchar>(r);
            for (int x = 0; x < color.cols; ++x, c += 3, f += 3, b += 3) {
                uchar pixel[3];
                // Colours outside 0..1 are clamped: 1.2 * 255 = 306 is stored as 255.
                for (int k = 0; k < 3; ++k)
                    pixel[k] = cv::saturate_cast<uchar>(RoundHalfAway(c[k] * 255.0));
                for (int k = 0; k < 3; ++k) {
                    // A mask value between 0 and 255 gets the fill colour in both layers.
                    f[k] = m[x] == 255 ? pixel[k] : 255;
                    b[k] = m[x] == 0 ? pixel[k] : 128;
                }
            }
        }
    });
}
