#include "grabcut/GrabCut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "segment/ProbableBackground.h"
#include "segment/Stroke.h"
#include "contour/ActiveContour.h"
#include "contour/ContourSettings.h"
#include "imaging/HeapPages.h"
#include "imaging/DebugWindows.h"
#include "imaging/ImageHelpers.h"
#include "imaging/OutputFiles.h"
#include "imaging/Rounding.h"
#include "imaging/DiagnosticLog.h"

namespace {

const char* const kMissingSeedClass = "Segment needs at least one foreground and one background seed.";

// Neighbour offsets in m_nLinks order: (x-1, y+1), (x, y+1), (x+1, y+1), (x+1, y).
const int kNeighbourDx[4] = {-1, 0, 1, 1};
const int kNeighbourDy[4] = {1, 1, 1, 0};
// The same neighbours as directions of the flow grid.
const int kNeighbourDirection[4] = {5, 6, 7, 4};
static_assert(CGridFlowGraph::DirX(5) == -1 && CGridFlowGraph::DirY(5) == 1 && CGridFlowGraph::DirX(6) == 0
              && CGridFlowGraph::DirY(6) == 1 && CGridFlowGraph::DirX(7) == 1 && CGridFlowGraph::DirY(7) == 1
              && CGridFlowGraph::DirX(4) == 1 && CGridFlowGraph::DirY(4) == 0);

bool HasNeighbour(int d, int x, int y, int width, int height)
{
    const int nx = x + kNeighbourDx[d];
    const int ny = y + kNeighbourDy[d];
    return nx >= 0 && nx < width && ny < height;
}

float SquaredDistance(const float a[3], const float b[3])
{
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
        const float d = a[k] - b[k];
        sum += d * d;
    }
    return sum;
}

// Densities below this count as this small: -log stays finite (about 87), so
// no terminal link is infinite and the printed flow is a real number.
constexpr float kDensityFloor = 1e-38f;

// The two colour costs -log p of a colour under the background and the
// foreground model, finite (the density is floored).
void ColourCosts(const CGmm& background, const CGmm& foreground, const float c[3], float& bgCost, float& fgCost)
{
    bgCost = -std::log(std::max(background.Probability(c), kDensityFloor));
    fgCost = -std::log(std::max(foreground.Probability(c), kDensityFloor));
}

// Terminal links from the costs: a density above 1 gives a negative cost, so
// both are raised by one constant until neither is negative, which leaves the
// minimum cut where it was.
void TerminalLinksFromCosts(float& bgCost, float& fgCost)
{
    const float lowest = std::min(bgCost, fgCost);
    if (lowest < 0) {
        bgCost -= lowest;
        fgCost -= lowest;
    }
}

// Foreground share of two colour costs, a probability in [0, 1]. Costs of one
// sign give X / (X + Y); of opposite signs (one density above 1, the other
// below) that ratio leaves [0, 1], and the side with the lower cost is certain.
float AlphaFromCosts(float backgroundCost, float foregroundCost)
{
    const float total = backgroundCost + foregroundCost;
    if ((backgroundCost < 0) != (foregroundCost < 0) && backgroundCost != 0 && foregroundCost != 0)
        return backgroundCost > foregroundCost ? 1.0f : 0.0f;
    return total != 0 ? backgroundCost / total : 0.5f;
}

// The frame's 8-bit colour back from the [0, 1] working image.
cv::Vec3b FramePixel(const cv::Mat& colorImage, int y, int x)
{
    float c[3] = {0, 0, 0};
    GetPixel(colorImage, y, x, c);
    cv::Vec3b pixel;
    for (int k = 0; k < 3; ++k)
        pixel[k] = static_cast<uchar>(RoundHalfAway(c[k] * 255.0));
    return pixel;
}

[[noreturn]] void InvalidTrimap()
{
    DiagnosticLog() << "Invalid value of m_trimap in CGrabCut::UpdateHardSegmentation(). Exit." << std::endl;
    std::exit(1);
}

} // namespace

CGrabCut::CGrabCut(const cv::Mat& frame, SegmentParams params)
    : CSegment(),
      fgCount(params.fgGaussians),
      bgCount(params.bgGaussians),
      m_lambda(params.lambda),
      width(frame.cols),
      height(frame.rows),
      m_trimap(frame.cols, frame.rows, -1),
      m_components(frame.cols, frame.rows, 0),
      m_hardSegmentation(frame.cols, frame.rows, 20),
      m_backgroundGmm(static_cast<unsigned>(params.bgGaussians)),
      m_foregroundGmm(static_cast<unsigned>(params.fgGaussians))
{
    InitImages(frame);
    m_hardCapacity = static_cast<float>(8 * m_lambda + 1);
    ComputeBeta();
    ComputeNLinks();
}

CGrabCut::~CGrabCut() = default;

void CGrabCut::SetParameters(const SegmentParams&)
{
}

void CGrabCut::SegmentVariant(bool incremental)
{
    Segment(incremental);
}

void CGrabCut::SetSeeds(const cv::Mat& seedImage)
{
    DecodeSeeds(seedImage);
    DiagnosticLog() << "Number of seeds: " << std::endl;
    const char* labels[4] = {"  Foreground seeds: ", "  Background seeds: ", "  Hard boundary seeds: ",
                             "  Soft boundary seeds: "};
    for (int k = 0; k < 4; ++k)
        DiagnosticLog() << labels[k] << cv::countNonZero(m_seedMap == kSeedCode[k]) << std::endl;
}

void CGrabCut::ComputeBeta()
{
    float sum = 0;
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float c[3] = {0, 0, 0};
            GetPixel(m_colorImage, y, x, c);
            for (int d = 0; d < 4; ++d) {
                if (!HasNeighbour(d, x, y, width, height))
                    continue;
                float n[3] = {0, 0, 0};
                GetPixel(m_colorImage, y + kNeighbourDy[d], x + kNeighbourDx[d], n);
                sum += SquaredDistance(c, n);
                count++;
            }
        }
    // Without any pair (one pixel) or without any contrast (a flat frame) the
    // contrast factor has nothing to scale: 0 keeps every capacity at lambda / distance
    // instead of 1/0 turning the capacities into NaN.
    if (count == 0 || sum == 0)
        m_beta = 0;
    else
        m_beta = 1.0f / (2.0f * sum / static_cast<float>(count));
}

float CGrabCut::ComputeNLink(int x1, int y1, int x2, int y2) const
{
    float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
    GetPixel(m_colorImage, y1, x1, c1);
    GetPixel(m_colorImage, y2, x2, c2);
    const float contrast = static_cast<float>(std::exp(-m_beta * SquaredDistance(c1, c2)));
    const float distance = static_cast<float>(std::sqrt(static_cast<double>((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2))));
    return static_cast<float>(m_lambda * contrast / distance);
}

void CGrabCut::ComputeNLinks()
{
    m_nLinks.assign(static_cast<size_t>(width) * height, NLinks{{0, 0, 0, 0}});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            NLinks& links = m_nLinks[static_cast<size_t>(y) * width + x];
            for (int d = 0; d < 4; ++d)
                if (HasNeighbour(d, x, y, width, height))
                    links.w[d] = ComputeNLink(x, y, x + kNeighbourDx[d], y + kNeighbourDy[d]);
        }
}

void CGrabCut::Segment(bool incremental)
{
    PrepareHeapForPress();
    m_refusal.clear();
    // Without one of the classes its colour model is empty and every cost becomes infinite.
    if (m_seedMap.empty() || cv::countNonZero(m_seedMap == kSeedCode[Foreground]) == 0
        || cv::countNonZero(m_seedMap == kSeedCode[Background]) == 0) {
        m_refusal = kMissingSeedClass;
        DiagnosticLog() << m_refusal << std::endl;
        return;
    }

    EnterStage(m_progress, RunStage::ColourModel);
    CGmm seedForeground(5);
    CGmm seedBackground(5);
    m_probabilityImage = cv::Mat::zeros(height, width, CV_32FC1);
    // A fresh fit's models also learn the frame's border as probable background,
    // as the random walks' do: fitted to a few clicks alone they explain few of
    // the frame's colours. Carried models already know the frame's colours.
    const bool freshFit = !m_carried;
    const float score = SeedModelProbability(m_colorImage, m_seedMap, m_probabilityImage, seedBackground,
                                             seedForeground, freshFit);

    if (!incremental) {
        std::fill(m_trimap.data.begin(), m_trimap.data.end(), -1);
        std::fill(m_hardSegmentation.data.begin(), m_hardSegmentation.data.end(), 20);
    }

    for (int y = 0; y < height; ++y) {
        const uchar* seeds = m_seedMap.ptr<uchar>(y);
        for (int x = 0; x < width; ++x) {
            if (seeds[x] == kSeedCode[Background]) {
                m_trimap.at(y, x) = 0;
                m_hardSegmentation.at(y, x) = 0;
            } else if (seeds[x] == kSeedCode[Foreground]) {
                m_trimap.at(y, x) = 1;
                m_hardSegmentation.at(y, x) = 255;
            }
        }
    }

    // Models carried from the frame before are the passes' starting point: each
    // pass refits them to its labels, but from where the object's colours were
    // rather than from a fresh split of seeds that may have drifted.
    if (m_carried) {
        m_backgroundGmm.Assign(*m_carried.background);
        m_foregroundGmm.Assign(*m_carried.foreground);
    } else {
        // The first pass's models learn the border sample too; the cut then
        // labels those pixels like any other.
        if (!incremental)
            AddProbableBackground(m_seedMap, kSeedCode[Foreground], kSeedCode[Background], kProbableBackgroundBorder,
                                  kProbableBackgroundMargin, m_hardSegmentation);
        BuildGmms(m_backgroundGmm, m_foregroundGmm, m_components, m_colorImage, m_hardSegmentation);
    }

    EnterStage(m_progress, RunStage::Solve);
    if (width * height > 0) {
        const bool untilStable = m_passRule == PassRule::UntilStable;
        const int limit = untilStable ? m_maxPasses : std::min(DefaultPasses, m_maxPasses);
        int passes = 0;
        int changed;
        do {
            if (Cancelled())
                return;
            changed = RefineOnce();
            passes++;
            // Until stable the pass count is not known ahead: each pass takes half of what is left.
            ReportFraction(m_progress, untilStable ? 1.0 - std::pow(0.5, passes) : double(passes) / limit);
        } while (changed != 0 && passes < limit);
        if (untilStable)
            DiagnosticLog() << "GrabCut ran " << passes << " passes (until no label changes, at most " << limit << ")"
                      << std::endl;
        else
            DiagnosticLog() << "GrabCut ran " << passes << " passes (" << limit
                      << " passes, fewer when one changes no label)" << std::endl;
        if (untilStable && changed != 0)
            DiagnosticLog() << "GrabCut stopped after " << passes << " passes with labels still changing" << std::endl;
    }
    // The labels hold the cut; the graph is the largest allocation of the run and
    // would otherwise still be held while the contour allocates its arrays.
    m_graph.reset();
    m_previousSourceCost = {};
    m_previousSinkCost = {};
    if (Cancelled())
        return;
    m_modelsFitted = true;

    ComputeAlpha();
    Refine(seedBackground, seedForeground, score);
    if (!Cancelled())
        KeepSeededPieces();
}

void CGrabCut::KeepSeededPieces()
{
    if (m_mask.empty())
        return;
    cv::Mat pieces;
    const int count = cv::connectedComponents(m_mask, pieces, 8, CV_32S);
    std::vector<char> seeded(static_cast<size_t>(count), 0);
    for (int y = 0; y < height; ++y) {
        const int* piece = pieces.ptr<int>(y);
        const uchar* seeds = m_seedMap.ptr<uchar>(y);
        for (int x = 0; x < width; ++x)
            if (seeds[x] == kSeedCode[Foreground])
                seeded[static_cast<size_t>(piece[x])] = 1;
    }
    for (int y = 0; y < height; ++y) {
        const int* piece = pieces.ptr<int>(y);
        uchar* mask = m_mask.ptr<uchar>(y);
        for (int x = 0; x < width; ++x)
            if (mask[x] != 0 && !seeded[static_cast<size_t>(piece[x])])
                mask[x] = 0;
    }
}

ColourModels CGrabCut::FinalColourModels() const
{
    if (!m_modelsFitted)
        return {};
    auto background = std::make_shared<CGmm>(m_backgroundGmm.GetComponentCount());
    auto foreground = std::make_shared<CGmm>(m_foregroundGmm.GetComponentCount());
    background->Assign(m_backgroundGmm);
    foreground->Assign(m_foregroundGmm);
    return {background, foreground};
}

int CGrabCut::RefineOnce()
{
    LearnGmms(m_backgroundGmm, m_foregroundGmm, m_components, m_colorImage, m_hardSegmentation);
    BuildGraph();
    const float flow = m_graph ? m_graph->MaxFlow() : 0.0f;
    const int changed = UpdateHardSegmentation();
    DiagnosticLog() << changed << " pixels changed segmentation (max flow = " << flow << ")" << std::endl;
    return changed;
}

void CGrabCut::BuildGraph()
{
    // A later pass keeps the flow the last one found: only the terminal
    // capacities change, by the difference of the costs, and the cut of the
    // new capacities is searched from there.
    const bool reuse = m_graph && m_reuseFlow;
    if (!m_graph)
        m_graph = std::make_unique<CGridFlowGraph>(width, height);
    else if (!reuse)
        m_graph->Clear();
    if (!reuse)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const NLinks& links = m_nLinks[static_cast<size_t>(y) * width + x];
                for (int d = 0; d < 4; ++d)
                    if (HasNeighbour(d, x, y, width, height))
                        m_graph->SetEdge(x, y, kNeighbourDirection[d], links.w[d], links.w[d]);
            }
    SetTerminalLinks(reuse);
}

void CGrabCut::SetTerminalLinks(bool changesOnly)
{
    const size_t count = static_cast<size_t>(width) * height;
    if (changesOnly) {
        m_previousSourceCost.swap(m_sourceCost);
        m_previousSinkCost.swap(m_sinkCost);
    }
    m_sourceCost.resize(count);
    m_sinkCost.resize(count);
    // The colour costs are the expensive part and independent per pixel.
    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        float c[3];
        for (int y = rows.begin(); y < rows.end(); ++y)
            for (int x = 0; x < width; ++x) {
                if (m_trimap.at(y, x) != -1)
                    continue;
                const size_t i = static_cast<size_t>(y) * width + x;
                ReadColour(m_colorImage, y, x, c);
                ColourCosts(m_backgroundGmm, m_foregroundGmm, c, m_sourceCost[i], m_sinkCost[i]);
                TerminalLinksFromCosts(m_sourceCost[i], m_sinkCost[i]);
            }
    });
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            float source = 0, sink = 0;
            switch (m_trimap.at(y, x)) {
            case -1:
                source = m_sourceCost[i];
                sink = m_sinkCost[i];
                if (changesOnly) {
                    source -= m_previousSourceCost[i];
                    sink -= m_previousSinkCost[i];
                }
                break;
            case 0:
                sink = changesOnly ? 0 : m_hardCapacity;
                break;
            case 1:
                source = changesOnly ? 0 : m_hardCapacity;
                break;
            default:
                InvalidTrimap();
            }
            if (source != 0 || sink != 0)
                m_graph->AddTerminalWeights(x, y, source, sink);
        }
}

int CGrabCut::UpdateHardSegmentation()
{
    int changed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int32_t label;
            switch (m_trimap.at(y, x)) {
            case 0:
                label = 0;
                break;
            case 1:
                label = 255;
                break;
            case -1:
                label = m_graph && m_graph->WhatSegment(x, y) == CGridFlowGraph::Source
                            ? 255
                            : 0;
                break;
            default:
                InvalidTrimap();
            }
            int32_t& current = m_hardSegmentation.at(y, x);
            if (current != label)
                changed++;
            current = label;
        }
    return changed;
}

void CGrabCut::ComputeAlpha()
{
    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        float c[3];
        for (int y = rows.begin(); y < rows.end(); ++y) {
            float* alpha = m_alphaMap.ptr<float>(y);
            for (int x = 0; x < width; ++x) {
                ReadColour(m_colorImage, y, x, c);
                float X, Y;
                ColourCosts(m_backgroundGmm, m_foregroundGmm, c, X, Y);
                alpha[x] = AlphaFromCosts(X, Y);
            }
        }
    });
    SaveFloatImagePNG(m_alphaMap, "alpha1.png", 0, 0);

    double lo = 0, hi = 0;
    if (!m_alphaMap.empty())
        cv::minMaxLoc(m_alphaMap, &lo, &hi);
    DiagnosticLog() << "alpha map (min, max) = (" << lo << ", " << hi << ")" << std::endl;

    for (int y = 0; y < height; ++y) {
        float* alpha = m_alphaMap.ptr<float>(y);
        uchar* mask = m_mask.ptr<uchar>(y);
        for (int x = 0; x < width; ++x) {
            if (m_trimap.at(y, x) == 1)
                alpha[x] = 1;
            else if (m_trimap.at(y, x) == 0)
                alpha[x] = 0;
            mask[x] = static_cast<uchar>(m_hardSegmentation.at(y, x));
        }
    }
}

// The thresholds here and in the edge map compare in double: the floats nearest
// 0.6, 0.85, 0.92 and 0.98 lie above them and would land on the wrong side.
cv::Mat CGrabCut::BuildInitMap(cv::Mat& before) const
{
    cv::Mat init(height, width, CV_32FC1);
    before.create(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        const uchar* mask = m_mask.ptr<uchar>(y);
        const float* p = m_probabilityImage.ptr<float>(y);
        float* out = init.ptr<float>(y);
        cv::Vec3b* pixel = before.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            if (mask[x] == 255) {
                out[x] = p[x] >= 0.4 ? 0.9f : 0.5f;
                pixel[x] = FramePixel(m_colorImage, y, x);
            } else {
                out[x] = p[x] <= 0.6 ? 0.1f : 0.5f;
                pixel[x] = cv::Vec3b(128, 128, 128);
            }
        }
    }
    return init;
}

cv::Mat CGrabCut::CombineEdgeMaps(const cv::Mat& g1, cv::Mat& g2, float score, const cv::Mat& seedMap)
{
    cv::Mat g(g1.size(), CV_32FC1);
    for (int y = 0; y < g1.rows; ++y) {
        const float* a = g1.ptr<float>(y);
        float* b = g2.ptr<float>(y);
        float* out = g.ptr<float>(y);
        for (int x = 0; x < g1.cols; ++x) {
            if (b[x] > 0.85)
                b[x] = 1;
            float v;
            if (score >= 0.5f)
                v = 0.85f * a[x] + 0.15f * b[x];
            else
                v = (1 - 0.25f * score) * a[x] + 0.25f * score * b[x];
            if (v > 0.98)
                v = 1;
            else if (v <= 0.92)
                v = 0.05f * v;
            out[x] = v;
        }
    }
    double m = 0;
    if (!g.empty())
        cv::minMaxLoc(g, &m, nullptr);
    const float lowest = static_cast<float>(m);
    for (int y = 0; y < g.rows; ++y) {
        const uchar* seeds = seedMap.ptr<uchar>(y);
        float* out = g.ptr<float>(y);
        for (int x = 0; x < g.cols; ++x) {
            if (seeds[x] == kSeedCode[HardBoundary])
                out[x] = lowest * lowest * lowest;
            else if (seeds[x] == kSeedCode[SoftBoundary])
                out[x] = out[x] * lowest * lowest;
        }
    }
    return g;
}

void CGrabCut::Refine(const CGmm& seedBackground, const CGmm& seedForeground, float score)
{
    cv::Mat before;
    cv::Mat init = BuildInitMap(before);
    WriteDiagnosticImage("FG_before_refined.bmp", before);
    ShowFloatImage(init, "init", 0, 0);
    SaveFloatImagePNG(init, "init.png", 0, 0);

    cv::Mat g1, g2;
    EdgeStoppingImage(m_colorImage, g1, 1.0f);
    ShowFloatImage(g1, "image1", 0, 0);
    SaveFloatImagePNG(g1, "sobel1.png", 0, 0);
    EdgeStoppingImage(m_probabilityImage, g2, 1.0f);
    ShowFloatImage(g2, "image2", 0, 0);
    SaveFloatImagePNG(g2, "sobel2.png", 0, 0);

    cv::Mat g = CombineEdgeMaps(g1, g2, score, m_seedMap);
    ShowFloatImage(g, "image2", 0, 0);
    SaveFloatImagePNG(g, "sobel3.png", 0, 0);

    // The user's seeds hold in the contour as they did in the cut: a background
    // click inside a region the cut kept was otherwise smoothed over, so the
    // mask ignored it however often it was repeated.
    cv::Mat hard(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y) {
        const float* in = init.ptr<float>(y);
        const uchar* seeds = m_seedMap.ptr<uchar>(y);
        float* out = hard.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            if (seeds[x] == kSeedCode[Background])
                out[x] = 0.0f;
            else if (seeds[x] == kSeedCode[Foreground])
                out[x] = 1.0f;
            else
                out[x] = in[x] >= 0.8 ? 1.0f : (in[x] < 0.02 ? 0.0f : 0.5f);
        }
    }
    ShowFloatImage(hard, "U1", 0, 0);
    SaveFloatImagePNG(hard, "U1.png", 0, 0);

    cv::Mat u, dx, dy;
    cv::Mat band = cv::Mat::zeros(height, width, CV_32FC1);
    EnterStage(m_progress, RunStage::Contour);
    // A refused contour leaves the graph-cut labels as the mask; a cancelled one the run unfinished.
    const ContourSettings contour = ContourSettingsFor(ContourCaller::GrabCut, true);
    if (!ActiveContourSegmentation(m_colorImage, init, g, m_seedMap, cv::Mat(), u, dx, dy, contour.lambda, contour.mu,
                                   seedBackground, seedForeground, hard, band, contour.mode, contour.separationFlag,
                                   score, nullptr, m_progress))
        return;

    cv::Mat refined(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        const float* in = u.ptr<float>(y);
        uchar* mask = m_mask.ptr<uchar>(y);
        cv::Vec3b* pixel = refined.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            if (in[x] >= 0.5f) {
                mask[x] = 255;
                pixel[x] = FramePixel(m_colorImage, y, x);
            } else {
                mask[x] = 0;
                pixel[x] = cv::Vec3b(255, 255, 255);
            }
        }
    }

    ShowFloatImage(u, "U", 0, 0);
    SaveFloatImagePNG(u, "U.png", 0, 0);
    ShowFloatImage(dx, "Dx", 0, 0);
    SaveFloatImagePNG(dx, "Dx.png", 0, 0);
    ShowFloatImage(dy, "Dy", 0, 0);
    SaveFloatImagePNG(dy, "Dy.png", 0, 0);
    WriteDiagnosticImage("refined_foreground.bmp", refined);
    ShowDebugWindow("Refined foreground", refined);
}
