#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "contour/ReusedContourArrays.h"
#include "imaging/DistinctColours.h"
#include "imaging/StageTimes.h"
#include "segment/SegmentParams.h"
#include "segment/IntImage.h"
#include "segment/Segment.h"

class CGmm;
class ContourArrayAllocator;
class SparseMatrix;
struct CompressedColumnMatrix;
struct LaplacianSolveCache;

// How the accurate mode solves the unknowns' Laplacian block. Every way gives
// the same alpha to well below 1e-5; they differ in what they reuse.
enum class AccurateSolve {
    Auto,               // keep the analysis while the unknowns stay or only lose pixels to added strokes
    Fresh,              // a new ordering, analysis and factorisation on every press (the reference)
    KeptAnalysis,       // after added strokes: the previous analysis, each new seed a row of its own, then factor
    RestrictedOrdering, // after added strokes: the previous ordering without the new seeds, then factor
    WarmIterative,      // after added strokes: conjugate gradient from the previous alpha, previous factor as preconditioner
    NormalEquations,    // the factorisation of A A^T that the accurate mode once used, for comparison
};

// The one message of a run refused for want of memory.
inline constexpr const char* kAccurateTooLarge =
    "frame too large for accurate mode at this memory budget; use fast mode or a smaller frame";

// Random-walks segmenter: a geodesic distance over a colour prior (fast mode)
// or a random walk on the 4-connected pixel graph solved with a sparse
// Cholesky factorisation (accurate mode), both refined by the active contour.
//
// The members are public so that the operations of this subsystem, spread over
// several source files, and their tests can reach them; nothing outside the
// subsystem reads more than m_alphaMap and m_mask.
class CRandomWalks : public CSegment {
public:
    CRandomWalks(const cv::Mat& frame, SegmentParams params);
    ~CRandomWalks() override;

    void Segment(bool incremental) override;
    void SegmentVariant(bool incremental) override;
    void RefineBoundary() override;
    void SetSeeds(const cv::Mat& seedImage) override;
    void SetParameters(const SegmentParams& params) override;
    void ApplySoftBoundary(const std::vector<Point2D>& points) override;
    void ApplyHardBoundary() override;
    ColourModels FinalColourModels() const override { return m_finalModels; }

    // The score report file, rewritten by every BuildColorPrior; "example1.txt"
    // in the working directory unless changed.
    void SetScoreReportPath(const std::string& path) { m_scoreReportPath = path; }
    // Stage times of each later run go into `times` (for the benchmarks); null records none.
    void RecordStageTimes(StageTimes* times) { m_stageTimes = times; }
    // Where the active contour takes its working arrays from; null is the heap.
    void SetContourAllocator(ContourArrayAllocator* allocator) { m_contourAllocator = allocator; }
    const std::string& ScoreReportPath() const { return m_scoreReportPath; }

    // --- Edge weights and distance images ---
    double ColorDistance(int r1, int c1, int r2, int c2) const;
    double CalcEdgeWeight(int r1, int c1, int r2, int c2) const;
    // Normalised colour distances of every pixel to its right and lower neighbour.
    void CalcPixelValueDistanceImage();
    // The same for the squared differences of a one-channel float map (m_prior),
    // into m_priorDistance.
    void CalcPixelValueDistanceImage(const cv::Mat& prior);
    void CalcEdgeDistanceImage();

    // --- Random-walk systems ---
    int SolveBlockSystem();
    int SolveUnknownSystem(bool incremental);
    int SolvePriorSystem(bool incremental);
    int GrowSeedsAndSolve(bool incremental);
    // Grows class `code` (64 or 128) from `pixel` into `grown` (a seed map copy),
    // marking `visited`; an explicit stack, so a region may cover the frame.
    void GrowSeedRegion(int pixel, uint8_t code, cv::Mat& grown, cv::Mat& visited) const;
    // Numbers the pixels that are not seeds 0..U-1 in row-major order into
    // m_unknownIndex; returns U.
    int NumberUnknownsRowMajor();
    // The random walk over the unknowns: distances from m_edgeDistance or from
    // CalcEdgeWeight, soft-boundary pixels pulled towards 0.5, and with
    // `priorTerm` every unknown tied to its prior with weight m_gamma.
    void AssembleUnknownSystem(bool storedDistances, bool priorTerm, SparseMatrix& A, std::vector<double>& b);
    // The same system's lower triangle written straight into the solver's
    // form, rows in parallel; the unknowns must be numbered row-major and b
    // sized to them. The same numbers as AssembleUnknownSystem, to the bit.
    void AssembleLaplacianBlock(bool storedDistances, bool priorTerm, CompressedColumnMatrix& lower,
                                std::vector<double>& b);
    // Starts the analysis of this press's system from the seeds on a thread of
    // its own, when the press would analyse afresh; the solve takes it up.
    void PrepareAnalysis();
    // Runs `work` with its parallel loops on one core while that analysis is
    // still going, as it is. The analysis is the press's longer branch, and a
    // third busy thread on two cores would only slow it down.
    void BesideAnalysis(const std::function<void()>& work) const;
    // Factors C once, solves C x = b, frees the factor; returns the solve's code.
    int SolveSparseSystem(SparseMatrix& C, std::vector<double>& x, const std::vector<double>& b);
    // Solves the unknowns' system given by its lower triangle `lower` (a
    // triangular SparseMatrix: row i holds the columns >= i) and b, reusing
    // what the previous press left (see AccurateSolve); `pixelOfUnknown` maps
    // each unknown's number to its pixel. x comes in as the start value and is
    // overwritten only by a successful solve. Returns the solver's code:
    // kSolverOverBudget or kSolverNoMemory mean the run must be refused.
    // The matrix's rows are released once handed over to the solver. The
    // factorisation and solving timing lines are printed when asked.
    int SolveLaplacianBlock(SparseMatrix& lower, const std::vector<double>& b, std::vector<double>& x,
                            std::vector<int32_t> pixelOfUnknown, bool timingLines);
    // The same with the lower triangle in the solver's compressed-column form.
    int SolveLaplacianBlock(const CompressedColumnMatrix& lower, const std::vector<double>& b, std::vector<double>& x,
                            std::vector<int32_t> pixelOfUnknown, bool timingLines);
    // Forgets what earlier presses left for reuse.
    void DropSolveCache();
    void ReleaseFactorValues();
    void AlphaToMask();

    // --- Segment operation ---
    // Fits the two models, fills m_prior and returns the separation score. When
    // `densities` is given and the models were evaluated per colour of the
    // frame, it receives those densities (valid while the segmenter lives).
    // With `refitToRoughCut`, freshly fitted models are refitted to a rough
    // fast cut of a smaller copy of the frame (RoughCut) before the prior.
    float BuildColorPrior(CGmm& background, CGmm& foreground, ModelDensities* densities = nullptr,
                          bool refitToRoughCut = false);
    // Models fitted to a few clicks know little of the object and its
    // surroundings. A fast cut of the frame shrunk to kRoughCutPixels labels
    // every pixel; the models are then refitted to those labels, seeds kept
    // (one step from where the seeds put them, as in a GrabCut pass), on a
    // grid of the small frame's density. False (models untouched) when the
    // small frame is too small or the rough cut lacks a seed class.
    bool RefitToRoughCut(CGmm& background, CGmm& foreground, IntImage& components);
    // The rough cut's mask (CV_8UC1, the small frame's size); empty when there is none.
    cv::Mat RoughCut();
    // At most this many pixels (a 320 x 250 frame); shrunk by 2 at least.
    static constexpr int kRoughCutPixels = 80000;
    // How many times smaller each side of the rough cut's frame is.
    static int RoughCutFactor(cv::Size frame);
    static constexpr int kRoughCutMinSide = 16;
    void GeodesicAlpha();
    // The fast mode's stretch of a geodesic alpha: confident values move apart,
    // the undecided band 0.45..0.55 stays.
    static float RemapGeodesicAlpha(float a);
    // The active contour's hard constraints from m_alphaMap (1, 0 or 0.5 for free).
    cv::Mat HardConstraintMap() const;
    // The active contour's edge weights from the frame's edge-stopping map, the
    // prior's edges (fast mode) and the boundary seeds.
    cv::Mat RefinementEdgeWeights(const cv::Mat& edgeStopping, float score) const;
    void CleanUpMask();
    // Keeps the seeded foreground pieces, then clears the holes that are large,
    // hold a background seed or whose mean of holeValue over their area is at most 0.4.
    void CleanUpMaskRegions(double minHoleArea, const std::function<double(int)>& holeValue);

    // --- Second segmentation entry ---
    // 0 in the 40 x 40 window around every boundary seed (codes 196, 255), 1
    // elsewhere: the active contour keeps the previous labelling where it is 1.
    static cv::Mat BoundaryStrokeBand(const cv::Mat& seedMap);
    // The clean-up of the second entry: as CleanUpMask, but holes of area below
    // 10 are filled, and a hole's mean is read from m_refinedMap where the band
    // is 1 and from the new labelling where it is 0.
    void CleanUpVariantMask(const cv::Mat& relabelling, const cv::Mat& band);

    // --- Boundary editing ---
    // Outline of the foreground region met first in the middle column between
    // the leftmost and rightmost foreground columns; empty when that column (or
    // the whole mask) holds no foreground.
    static std::vector<Point2D> ExtractContour(const cv::Mat& mask);
    // Boundary pixels of the region holding (x0, y0), in walking order. The
    // walk is bounded, so outlines of one or two pixels end too.
    static std::vector<cv::Point> TraceBoundary(const cv::Mat& image, int x0, int y0);
    // The closed polygon with points inserted wherever two neighbours are 1.9 or more apart.
    static std::vector<cv::Point> DensifyPolygon(const std::vector<cv::Point>& points);
    // m_mask = the filled polygon; also saved as "new_mask.png".
    void FillMaskFromPolygon(const std::vector<cv::Point>& points);
    // Contour in white, hard strokes in yellow and soft strokes in green on black.
    void SaveBoundaryImage(const std::string& name, const std::vector<Point2D>& contour) const;

    // Copies of the parameter block's fields.
    int32_t rwModel = 1;
    int32_t edgeWeightType = 2;
    double priorScale = 1.0;
    double beta = 3.0;
    double rwTuning[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int32_t accurateMode = 0;
    // Upper bound of the factor's memory in the accurate mode; a frame whose
    // factor would need more is refused (kAccurateTooLarge). 0: no bound.
    double memoryBudgetBytes = 2048.0 * 1024 * 1024;
    AccurateSolve accurateSolve = AccurateSolve::Auto;

    double m_gamma = 1.0;
    double m_betaEff = 3.0;
    // Pixel index (row * width + col) -> number of its unknown in the current
    // system; dense so that each lookup is O(1). Entries a solve did not number
    // are stale and never read.
    std::vector<int32_t> m_unknownIndex;
    // 2 * width * height floats each, [2p] to the right neighbour, [2p+1] to the
    // lower one; empty until first needed.
    std::vector<float> m_colorDistance;
    std::vector<float> m_priorDistance;
    std::vector<float> m_edgeDistance;
    // The colour models of the last prior, copied for the next frame of a sequence.
    ColourModels m_finalModels;
    cv::Mat m_prior;      // CV_32FC1 foreground probability from the seed colour models
    cv::Mat m_refinedMap; // CV_32FC1 relaxed labelling of the last Segment's active contour


private:
    // Writes m_alphaMap from the seed codes and the solution (x[number - offset]
    // for an unknown), then the mask.
    void WriteAlpha(const std::vector<double>& x, int offset);
    // Pixels of m_seedMap with the codes 64, 128, 196 and 255, in that order.
    void CountSeedCodes(long counts[4]) const;
    // With `incremental`, x of every unknown starts at its current alpha and
    // m_alphaMap is cleared; otherwise x stays 0.
    void SetStartValue(bool incremental, std::vector<double>& x);
    // Solves A x = b through (A A^T) x = A b; nothing when A has no rows.
    void SolveNormalEquations(const SparseMatrix& A, const std::vector<double>& b, std::vector<double>& x);
    // Factor, solve, free; the timing lines only when asked.
    int FactorAndSolve(SparseMatrix& C, std::vector<double>& x, const std::vector<double>& b,
                       bool timingLines);
    // Fills the preview with the frame's colour where m_mask is 255, grey elsewhere.
    void FillForegroundPreview(cv::Mat& preview) const;
    bool HasBothSeedClasses() const;
    // The point solver on the contour with these constraints ("begin/end laplacian").
    void MoveContour(std::vector<Point2D>& contour, const std::map<int32_t, Point2D>& displacements,
                     const std::vector<int32_t>& anchorIndices, const std::vector<Point2D>& anchorTargets);
    // m_mask = the moved contour, rounded, without repeats, densified and filled.
    void RebuildMask(const std::vector<Point2D>& contour);

    // Refuses the run for want of memory: prints the message and sets m_refusal.
    void RefuseForMemory();

    std::unique_ptr<LaplacianSolveCache> m_solveCache;
    // The segmenter of the rough cut's small frame, made at the first press
    // that needs it and kept with its frame caches for the later ones.
    std::unique_ptr<CRandomWalks> m_roughCut;
    // Set on that segmenter: it writes no files and cuts no rougher copy.
    bool m_isRoughCut = false;
    std::string m_scoreReportPath = "example1.txt";
    // The frame's edge-stopping map: it depends on the frame alone, so it is
    // computed by the first press and kept.
    cv::Mat m_edgeStopping;
    // The frame's distinct colours, found by the first press: the colour
    // models are evaluated once per colour rather than once per pixel.
    DistinctColours m_frameColours;
    bool m_frameColoursTried = false;
    // The active contour's working arrays, kept between presses. Before the
    // contour runs, the same block holds the colour densities and the
    // geodesic distances with their queues, so that a press needs no more memory than the
    // contour alone.
    ReusedContourArrays m_contourArrays;
    const cv::Mat& FrameEdgeStopping();
    // ReusedContourArrays::kArrays float arrays of the frame's size; null when
    // memory ran out.
    float* FrameScratch() { return m_contourArrays.Scratch(m_colorImage.total()); }
    ContourArrayAllocator* ContourArrays()
    {
        return m_contourAllocator ? m_contourAllocator : &m_contourArrays;
    }
    ContourArrayAllocator* m_contourAllocator = nullptr;
    StageTimes* m_stageTimes = nullptr;
    void RecordStage(const char* stage, double seconds) const
    {
        if (m_stageTimes)
            m_stageTimes->Set(stage, seconds);
    }
    // The solve stages read 0 until the solve of this run records them.
    void ResetSolveTimes() const
    {
        for (const char* stage : {"distanceImages", "assembly", "normalEquations", "handOver", "analysis", "factorisation", "solve"})
            RecordStage(stage, 0.0);
    }
};
