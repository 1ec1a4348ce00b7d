#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "contour/ActiveContour.h"
#include "contour/ContourSettings.h"
#include "imaging/HeapPages.h"
#include "imaging/GeodesicDistance.h"
#include "imaging/ImageHelpers.h"
#include "imaging/OutputFiles.h"
#include "imaging/Rounding.h"
#include "randomwalks/BlobAdapter.h"
#include "randomwalks/RandomWalks.h"
#include "imaging/StageTimes.h"
#include "segment/Gmm.h"
#include "segment/IntImage.h"
#include "segment/ProbableBackground.h"
#include "imaging/DiagnosticLog.h"

namespace {

constexpr uchar kForeground = 64;
constexpr uchar kBackground = 128;
constexpr uchar kHardBoundary = 196;
constexpr uchar kSoftBoundary = 255;
// Where a fresh fit's background paths may also begin: on the frame's edge
// away from the foreground seeds, this far out in prior units. A few
// background clicks reach little of a frame; a region as like the foreground
// as the object and far from those clicks went to the object, while the
// object's own pixels near the edge stay nearer its foreground seeds.
constexpr float kFrameEdgeBackgroundStart = 0.3f;
const char* const kMissingSeedClass = "Segment needs at least one foreground and one background seed.";

// The common range of the two density maps.
struct DensityRange {
    float lo = 0.0f;
    float range = 0.0f;
};

DensityRange RangeOf(const float* b, const float* f, size_t n)
{
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, std::min(b[i], f[i]));
        hi = std::max(hi, std::max(b[i], f[i]));
    }
    return {lo, hi - lo};
}

// The prior of one pair of densities, with the separation |q| of the two models there.
float PriorFromDensities(float b, float f, const DensityRange& d, float& separation)
{
    // Both models flat over the frame tell nothing: every pixel is undecided.
    const float nb = d.range > 0.0f ? (b - d.lo) / d.range : 0.0f;
    const float nf = d.range > 0.0f ? (f - d.lo) / d.range : 0.0f;
    const float x = -std::log(static_cast<float>(nb + 1e-20f));
    const float y = -std::log(static_cast<float>(nf + 1e-20f));
    const float total = x + y;
    if (!(total > 0.0f)) {
        // Both densities at the frame's maximum: no preference either way.
        separation = 0.0f;
        return 0.5f;
    }
    separation = std::fabs(static_cast<float>((y - x) / total));
    return x / total;
}

// Runs body(r) for every row r in parallel blocks; the rows must be independent.
template <typename Body>
void ForRows(int rows, Body&& body)
{
    tbb::parallel_for(tbb::blocked_range<int>(0, rows, 16), [&](const tbb::blocked_range<int>& part) {
        for (int r = part.begin(); r < part.end(); ++r)
            body(r);
    });
}

template <typename Body>
void ParallelOver(size_t n, Body&& body)
{
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& part) {
        for (size_t k = part.begin(); k < part.end(); ++k)
            body(k);
    });
}

} // namespace

cv::Mat CRandomWalks::HardConstraintMap() const
{
    // Certain foreground where alpha reached 1, certain background below 0.02, free elsewhere.
    const cv::Size size = m_alphaMap.size();
    cv::Mat hard(size, CV_32FC1);
    for (int r = 0; r < size.height; ++r) {
        const float* a = m_alphaMap.ptr<float>(r);
        float* h = hard.ptr<float>(r);
        for (int c = 0; c < size.width; ++c)
            h[c] = a[c] >= 1.0f ? 1.0f : (a[c] < 0.02f ? 0.0f : 0.5f);
    }
    return hard;
}

cv::Mat CRandomWalks::RefinementEdgeWeights(const cv::Mat& edgeStopping, float score) const
{
    const cv::Size size = m_colorImage.size();
    cv::Mat g = cv::Mat::zeros(size, CV_32FC1);
    if (accurateMode == 0)
        EdgeStoppingImage(m_prior, g, 1.0f);
    // Each pixel on its own, rows in parallel; the smallest weight per row, then over the rows.
    std::vector<float> rowMin(static_cast<size_t>(size.height));
    ForRows(size.height, [&](int r) {
        const float* sr = edgeStopping.ptr<float>(r);
        float* gr = g.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) {
            float v;
            if (accurateMode == 0) {
                v = gr[c] > 0.85f ? 1.0f : gr[c];
                if (score >= 0.5f)
                    v = 0.85f * sr[c] + 0.15f * v;
                else
                    v = (1.0f - score / 4.0f) * sr[c] + (score / 4.0f) * v;
            } else {
                v = sr[c] <= 0.0001f ? 0.0001f : (sr[c] > 1.0f ? 1.0f : sr[c]);
            }
            if (v > 0.98f)
                v = 1.0f;
            else if (v <= 0.92f)
                v = 0.05f * v;
            gr[c] = v;
        }
        rowMin[static_cast<size_t>(r)] = size.width > 0 ? *std::min_element(gr, gr + size.width) : 0.0f;
    });
    const float m = size.height > 0 ? *std::min_element(rowMin.begin(), rowMin.end()) : 0.0f;
    ForRows(size.height, [&](int r) {
        const uchar* sd = m_seedMap.ptr<uchar>(r);
        float* gr = g.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) {
            if (sd[c] == kHardBoundary)
                gr[c] = m * m * m;
            else if (sd[c] == kSoftBoundary)
                gr[c] = gr[c] * m * m;
        }
    });
    return g;
}

const cv::Mat& CRandomWalks::FrameEdgeStopping()
{
    if (m_edgeStopping.size() != m_colorImage.size() || m_edgeStopping.type() != CV_32FC1)
        EdgeStoppingImage(m_colorImage, m_edgeStopping, 1.0f);
    return m_edgeStopping;
}

bool CRandomWalks::HasBothSeedClasses() const
{
    bool foreground = false;
    bool background = false;
    const size_t pixels = m_seedMap.total();
    for (size_t p = 0; p < pixels && !(foreground && background); ++p) {
        foreground |= m_seedMap.data[p] == kForeground;
        background |= m_seedMap.data[p] == kBackground;
    }
    return foreground && background;
}

void CRandomWalks::FillForegroundPreview(cv::Mat& preview) const
{
    preview.create(m_colorImage.size(), CV_8UC3);
    ForRows(m_colorImage.rows, [&](int r) {
        const float* color = m_colorImage.ptr<float>(r);
        const uchar* mask = m_mask.ptr<uchar>(r);
        uchar* out = preview.ptr<uchar>(r);
        for (int c = 0; c < m_colorImage.cols; ++c, color += 3, out += 3) {
            for (int k = 0; k < 3; ++k)
                out[k] = mask[c] == 255 ? static_cast<uchar>(RoundHalfAway(color[k] * 255.0f)) : 128;
        }
    });
}

float CRandomWalks::BuildColorPrior(CGmm& background, CGmm& foreground, ModelDensities* densities,
                                    bool refitToRoughCut)
{
    const int width = m_colorImage.cols;
    const int height = m_colorImage.rows;

    IntImage labels(width, height, 20);
    for (int r = 0; r < height; ++r) {
        const uchar* s = m_seedMap.ptr<uchar>(r);
        for (int c = 0; c < width; ++c) {
            if (s[c] == kForeground)
                labels.at(r, c) = 255;
            else if (s[c] == kBackground)
                labels.at(r, c) = 0;
        }
    }
    // Fitted afresh to a few clicks, the models explain few of the frame's
    // colours, and a colour that neither explains is left to ties. The
    // background model also learns from the frame's border.
    if (!m_carried)
        AddProbableBackground(m_seedMap, kForeground, kBackground, kProbableBackgroundBorder,
                              kProbableBackgroundMargin, labels);
    IntImage components(width, height);
    // Models carried from the frame before are refitted to these seeds from
    // their own components (one step, like a GrabCut pass) instead of being
    // split afresh: the object's colours keep their place between frames.
    if (m_carried) {
        background.Assign(*m_carried.background);
        foreground.Assign(*m_carried.foreground);
        LearnGmms(background, foreground, components, m_colorImage, labels);
    } else {
        BuildGmms(background, foreground, components, m_colorImage, labels);
        if (refitToRoughCut && !m_isRoughCut)
            RefitToRoughCut(background, foreground, components);
    }
    {
        auto b = std::make_shared<CGmm>(background.GetComponentCount());
        auto f = std::make_shared<CGmm>(foreground.GetComponentCount());
        b->Assign(background);
        f->Assign(foreground);
        m_finalModels = {b, f};
    }

    // The frame's colours are numbered once and kept for every press on it. On
    // an accurate mode's first press the numbering runs beside the analysis
    // of the seeds, which takes longer.
    if (!m_frameColoursTried) {
        m_frameColoursTried = true;
        m_frameColours.Build(m_colorImage);
    }
    if (m_prior.size() != m_colorImage.size() || m_prior.type() != CV_32FC1)
        m_prior = cv::Mat::zeros(m_colorImage.size(), CV_32FC1);
    // The densities and each pixel's separation live in the frame's scratch
    // block while it is free. Each pixel's separation is stored, then summed in
    // row-major order, so that the score does not depend on the threads.
    float* scratch = FrameScratch();
    const size_t pixels = m_colorImage.total();
    cv::Mat lb, lf, separation;
    if (scratch) {
        lb = cv::Mat(m_colorImage.size(), CV_32FC1, scratch);
        lf = cv::Mat(m_colorImage.size(), CV_32FC1, scratch + pixels);
        separation = cv::Mat(m_colorImage.size(), CV_32FC1, scratch + 2 * pixels);
    } else {
        separation.create(m_colorImage.size(), CV_32FC1);
    }
    if (m_frameColours.Size() == m_colorImage.size()) {
        // Every value depends on the colour alone: worked out once per distinct
        // colour, then handed to its pixels. Every colour occurs in some pixel,
        // so the range over colours is the range over pixels.
        const size_t colours = m_frameColours.Count();
        std::vector<float> pb(colours), pf(colours), priorOf(colours), separationOf(colours);
        ParallelOver(colours, [&](size_t k) {
            pb[k] = background.Probability(m_frameColours.Colour(k));
            pf[k] = foreground.Probability(m_frameColours.Colour(k));
        });
        const DensityRange range = RangeOf(pb.data(), pf.data(), colours);
        ParallelOver(colours, [&](size_t k) { priorOf[k] = PriorFromDensities(pb[k], pf[k], range, separationOf[k]); });
        const int32_t* colourOf = m_frameColours.PixelColours();
        ForRows(height, [&](int r) {
            const int32_t* k = colourOf + static_cast<size_t>(r) * width;
            float* prior = m_prior.ptr<float>(r);
            float* q = separation.ptr<float>(r);
            for (int c = 0; c < width; ++c) {
                prior[c] = priorOf[k[c]];
                q[c] = separationOf[k[c]];
            }
        });
        if (densities)
            *densities = {colourOf, std::move(pb), std::move(pf)};
    } else {
        if (!scratch) {
            lb.create(m_colorImage.size(), CV_32FC1);
            lf.create(m_colorImage.size(), CV_32FC1);
        }
        ForRows(height, [&](int r) {
            float* b = lb.ptr<float>(r);
            float* f = lf.ptr<float>(r);
            for (int c = 0; c < width; ++c) {
                float color[3] = {0, 0, 0};
                GetPixel(m_colorImage, r, c, color);
                b[c] = background.Probability(color);
                f[c] = foreground.Probability(color);
            }
        });
        const DensityRange range = RangeOf(lb.ptr<float>(0), lf.ptr<float>(0), pixels);
        ForRows(height, [&](int r) {
            const float* b = lb.ptr<float>(r);
            const float* f = lf.ptr<float>(r);
            float* q = separation.ptr<float>(r);
            float* prior = m_prior.ptr<float>(r);
            for (int c = 0; c < width; ++c)
                prior[c] = PriorFromDensities(b[c], f[c], range, q[c]);
        });
    }
    double sum = 0.0;
    for (int r = 0; r < height; ++r) {
        const float* q = separation.ptr<float>(r);
        for (int c = 0; c < width; ++c)
            sum += q[c];
    }
    const double score = width > 0 && height > 0 ? sum / (static_cast<double>(width) * height) : 0.0;

    std::ostringstream report;
    report << "KL-divergence between foreground and background GMMs is " << score << "\n";
    if (!m_isRoughCut)
        WriteRunText(m_scoreReportPath, report.str());
    return static_cast<float>(score);
}

void CRandomWalks::GeodesicAlpha()
{
    const int width = m_seedMap.cols;
    const int height = m_seedMap.rows;
    const float* prior = reinterpret_cast<const float*>(m_prior.data);

    // One shortest-path pass per class; the classes never interact, so the two
    // run side by side. Distances and queues live in the frame's scratch block:
    // two arrays for each distance map, two for each queue.
    static_assert(ReusedContourArrays::kArrays >= 8, "the geodesic passes need eight frame-sized arrays");
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<float> fallback;
    float* scratch = m_seedMap.size() == m_colorImage.size() ? FrameScratch() : nullptr;
    if (!scratch) {
        fallback.resize(8 * pixels);
        scratch = fallback.data();
    }
    double* toForeground = reinterpret_cast<double*>(scratch);
    double* toBackground = reinterpret_cast<double*>(scratch + 2 * pixels);
    int32_t* foregroundQueue = reinterpret_cast<int32_t*>(scratch + 4 * pixels);
    int32_t* backgroundQueue = reinterpret_cast<int32_t*>(scratch + 6 * pixels);
    // Carried models come with the frame before's seeds, which already cover it.
    std::vector<GeodesicSource> backgroundEdge;
    if (!m_carried)
        for (int p : FrameEdgeAwayFromForeground(m_seedMap, kForeground, kBackground, kProbableBackgroundMargin))
            backgroundEdge.push_back({p, kFrameEdgeBackgroundStart});
    tbb::parallel_invoke(
        [&] { GeodesicDistance(prior, width, height, m_seedMap.data, kForeground, toForeground, foregroundQueue); },
        [&] {
            GeodesicDistance(prior, width, height, m_seedMap.data, kBackground, toBackground, backgroundQueue,
                             backgroundEdge);
        });

    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        for (int r = rows.begin(); r < rows.end(); ++r) {
            const uchar* s = m_seedMap.ptr<uchar>(r);
            float* a = m_alphaMap.ptr<float>(r);
            for (int c = 0; c < width; ++c) {
                const size_t p = static_cast<size_t>(r) * width + c;
                if (s[c] == kForeground) {
                    a[c] = 1.0f;
                } else if (s[c] == kBackground) {
                    a[c] = 0.0f;
                } else {
                    const double df = toForeground[p] > 0.0000001 ? toForeground[p] : 0.0000001;
                    const double db = toBackground[p] > 0.0000001 ? toBackground[p] : 0.0000001;
                    a[c] = static_cast<float>(db / (db + df));
                }
            }
        }
    });
}

float CRandomWalks::RemapGeodesicAlpha(float a)
{
    if (a >= 0.55f)
        return static_cast<float>(0.7 + 0.3 * (a - 0.55) / 0.45);
    if (a <= 0.45f)
        return static_cast<float>(0.3 * a / 0.45);
    return a;
}

void CRandomWalks::CleanUpMaskRegions(double minHoleArea, const std::function<double(int)>& holeValue)
{
    const int width = m_mask.cols;
    const int height = m_mask.rows;
    const uchar* seeds = m_seedMap.data;

    // Only foreground pieces that hold a foreground seed survive.
    const std::vector<MaskRegion> pieces = FindMaskRegions(m_mask, 0, 10.0);
    m_mask.setTo(0);
    for (const MaskRegion& piece : pieces) {
        const bool seeded = std::any_of(piece.pixels.begin(), piece.pixels.end(),
                                        [seeds](int p) { return seeds[p] == kForeground; });
        if (seeded)
            for (int p : piece.pixels)
                m_mask.data[p] = 255;
    }

    // Background pieces: large ones and seeded ones stay background; small
    // holes are filled unless their labelling leans to background. Holes below
    // minHoleArea are not even looked at, so they stay foreground.
    const std::vector<MaskRegion> holes = FindMaskRegions(m_mask, 255, minHoleArea);
    m_mask.setTo(255);
    const int limit = (width * height) / 16;
    for (const MaskRegion& hole : holes) {
        bool clear = false;
        if (hole.area >= limit) {
            clear = true;
        } else if (std::any_of(hole.pixels.begin(), hole.pixels.end(),
                               [seeds](int p) { return seeds[p] == kBackground; })) {
            clear = true;
        } else if (hole.area != 0.0) {
            double sum = 0.0;
            for (int p : hole.pixels)
                sum += holeValue(p);
            clear = sum / hole.area <= 0.4;
        }
        if (clear)
            for (int p : hole.pixels)
                m_mask.data[p] = 0;
    }
}

void CRandomWalks::CleanUpMask()
{
    const float* refined = reinterpret_cast<const float*>(m_refinedMap.data);
    CleanUpMaskRegions(0.0, [refined](int p) { return static_cast<double>(refined[p]); });
}

void CRandomWalks::Segment(bool incremental)
{
    PrepareHeapForPress();
    m_refusal.clear();
    // Without both classes one colour model is empty and the prior turns to NaN.
    if (!HasBothSeedClasses()) {
        m_refusal = kMissingSeedClass;
        DiagnosticLog() << m_refusal << std::endl;
        return;
    }

    const cv::Size size = m_colorImage.size();
    double clock = StageClock();
    const auto lap = [&clock]() {
        const double now = StageClock();
        const double elapsed = now - clock;
        clock = now;
        return elapsed;
    };
    PrepareAnalysis();
    EnterStage(m_progress, RunStage::ColourModel);
    CGmm background(5);
    CGmm foreground(5);
    // The contour's region term needs the same densities: evaluated once.
    ModelDensities densities;
    float score = 0.0f;
    // Fresh models are refitted to a rough cut first, in both modes.
    BesideAnalysis([&] { score = BuildColorPrior(background, foreground, &densities, true); });
    RecordStage("colourPrior", lap());
    if (Cancelled())
        return;
    if (edgeWeightType == 2 || edgeWeightType == 5)
        m_gamma = score * priorScale;

    const cv::Mat* stopping = nullptr;
    BesideAnalysis([&] { stopping = &FrameEdgeStopping(); });
    const cv::Mat& s = *stopping;
    cv::Mat preview;
    const double edgeTime = lap();

    EnterStage(m_progress, RunStage::Solve);
    if (accurateMode != 0) {
        switch (rwModel) {
        case 0: SolveBlockSystem(); break;
        case 1: SolveUnknownSystem(incremental); break;
        case 2: SolvePriorSystem(incremental); break;
        case 3: GrowSeedsAndSolve(incremental); break;
        default:
            // Reported as a refusal so that callers do not take the untouched results for a run.
            m_refusal = "Unknown RW model. Return.";
            DiagnosticLog() << m_refusal << std::endl;
            return;
        }
        // A system too large for the memory budget: refused, results as they were.
        if (!m_refusal.empty())
            return;
        FillForegroundPreview(preview);
    } else {
        GeodesicAlpha();
        AlphaToMask();
        FillForegroundPreview(preview);
        // Stretch the confident ends apart; the mask keeps the plain threshold.
        ForRows(size.height, [&](int r) {
            float* a = m_alphaMap.ptr<float>(r);
            for (int c = 0; c < size.width; ++c)
                a[c] = RemapGeodesicAlpha(a[c]);
        });
    }
    RecordStage("firstAlpha", lap());
    if (Cancelled())
        return;
    if (!m_isRoughCut)
        WriteDiagnosticImage("FG_before_refined.bmp", preview);
    preview.release();
    lap();

    {
        // The contour's inputs and unused gradient outputs are gone before the
        // clean-up allocates its regions. The band is read only when re-refining.
        const ContourSettings contour = ContourSettingsFor(ContourCaller::FirstRefinement, accurateMode != 0);
        const cv::Mat hard = HardConstraintMap();
        const cv::Mat g = RefinementEdgeWeights(s, score);
        RecordStage("edgeWeights", edgeTime + lap());

        cv::Mat dx, dy;
        EnterStage(m_progress, RunStage::Contour);
        if (!ActiveContourSegmentation(m_colorImage, m_alphaMap, g, m_seedMap, cv::Mat(), m_refinedMap, dx, dy,
                                       contour.lambda, contour.mu, background, foreground, hard, cv::Mat(),
                                       contour.mode, contour.separationFlag,
                                       score, ContourArrays(), m_progress, densities)) {
            if (Cancelled())
                return;
            // Without a refinement the first alpha itself is the best labelling there is;
            // a stale refined map from an earlier run would not match the new seeds.
            DiagnosticLog() << "The active contour did not run: the mask follows the first alpha." << std::endl;
            m_alphaMap.copyTo(m_refinedMap);
        }
    }
    RecordStage("activeContour", lap());

    EnterStage(m_progress, RunStage::CleanUp);
    for (int r = 0; r < size.height; ++r) {
        const float* u = m_refinedMap.ptr<float>(r);
        uchar* mk = m_mask.ptr<uchar>(r);
        for (int c = 0; c < size.width; ++c)
            mk[c] = u[c] >= 0.5f ? 255 : 0;
    }
    CleanUpMask();
    RecordStage("cleanUp", lap());
    if (Cancelled())
        return;

    if (m_isRoughCut)
        return;
    FillForegroundPreview(preview);
    WriteDiagnosticImage("refined_foreground.bmp", preview);
}
