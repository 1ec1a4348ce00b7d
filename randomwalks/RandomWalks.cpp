/*
 * Sets up the segmenter's state and takes in parameters and seeds; no solving happens here. A new
 * seed image is decoded first, then counted by class for one log line.
 */
#include "randomwalks/RandomWalks.h"


#include "imaging/ImageHelpers.h"
#include "randomwalks/LaplacianSolveCache.h"
#include "imaging/DiagnosticLog.h"

CRandomWalks::CRandomWalks(const cv::Mat& frame, SegmentParams params)
{
    SetParameters(params);
    // Needs SetParameters to have run: it leaves these two alone, so they get their first values
    // here.
    m_gamma = priorScale;
    m_betaEff = beta;

    InitImages(frame);
    m_prior = cv::Mat::zeros(frame.size(), CV_32FC1);
    m_refinedMap = cv::Mat::zeros(frame.size(), CV_32FC1);
}

// Defined here because deleting the unique_ptr to LaplacianSolveCache needs the complete type,
// which the header only forward-declares.
CRandomWalks::~CRandomWalks() = default;

void CRandomWalks::CountSeedCodes(long counts[4]) const
{
    counts[0] = counts[1] = counts[2] = counts[3] = 0;
    for (int r = 0; r < m_seedMap.rows; ++r) {
        const uchar* s = m_seedMap.ptr<uchar>(r);
        for (int c = 0; c < m_seedMap.cols; ++c) {
            switch (s[c]) {
            case 64: ++counts[0]; break;
            case 128: ++counts[1]; break;
            case 196: ++counts[2]; break;
            case 255: ++counts[3]; break;
            // Pixels with other codes are skipped, so the counts may sum to less than the frame.
            default: break;
            }
        }
    }
}

void CRandomWalks::SetSeeds(const cv::Mat& seedImage)
{
    DecodeSeeds(seedImage);

    long counts[4];
    CountSeedCodes(counts);
    DiagnosticLog() << "Number of seeds (F, B, H, S): (" << counts[0] << ", " << counts[1] << ", " << counts[2]
              << ", " << counts[3] << ")" << std::endl;
}

void CRandomWalks::SetParameters(const SegmentParams& params)
{
    // m_gamma and m_betaEff are derived by Segment and CalcEdgeDistanceImage and
    // deliberately survive a parameter change.
    rwModel = params.rwModel;
    edgeWeightType = params.edgeWeightType;
    priorScale = params.priorScale;
    beta = params.beta;
    for (int i = 0; i < 6; ++i)
        rwTuning[i] = params.rwTuning[i];
    accurateMode = params.accurateMode;
    // Computed in double, so 2048 MB becomes 2147483648 without integer overflow; 0 stays 0,
    // meaning no bound.
    memoryBudgetBytes = params.memoryBudgetMB * 1024.0 * 1024.0;
}
