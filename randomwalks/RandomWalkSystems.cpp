#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <system_error>


#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "imaging/ConjugateGradient.h"
#include "imaging/HeapPages.h"
#include "imaging/ImageHelpers.h"
#include "imaging/SparseCholesky.h"
#include "imaging/SparseMatrix.h"
#include "imaging/StageTimes.h"
#include "randomwalks/LaplacianSolveCache.h"
#include "randomwalks/RandomWalks.h"
#include "imaging/DiagnosticLog.h"

namespace {

constexpr uchar kForeground = 64;
constexpr uchar kBackground = 128;
constexpr uchar kHardBoundary = 196;
constexpr uchar kSoftBoundary = 255;
constexpr double kWeightFloor = 0.00001;

bool IsSeed(uchar code)
{
    return code == kForeground || code == kBackground || code == kHardBoundary;
}

// The 4-neighbours in the fixed visiting order right, down, left, up.
constexpr int kRowStep[4] = {0, 1, 0, -1};
constexpr int kColStep[4] = {1, 0, -1, 0};

bool Inside(int r, int c, int height, int width)
{
    return r >= 0 && r < height && c >= 0 && c < width;
}

// "results" is never created by the program; the user makes it to get the file.
void SaveAlphaIfResultsFolder(const cv::Mat& alpha)
{
    std::error_code ec;
    if (std::filesystem::is_directory("results", ec))
        SaveFloatImagePNG(alpha, "results/alpha.png", 0, 0);
}


// Pixels of the unknowns, by number, from a numbering in m_unknownIndex form.
std::vector<int32_t> PixelsOfUnknowns(const std::vector<int32_t>& unknownIndex, const cv::Mat& seedMap, int unknowns,
                                      int offset)
{
    std::vector<int32_t> pixels(static_cast<size_t>(unknowns));
    const size_t total = seedMap.total();
    for (size_t p = 0; p < total; ++p)
        if (!IsSeed(seedMap.data[p]))
            pixels[static_cast<size_t>(unknownIndex[p] - offset)] = static_cast<int32_t>(p);
    return pixels;
}

// After added strokes the new unknowns are a subset of the previous ones.
// The default then factors again with the previous ordering restricted to them;
// the warm conjugate gradient is kept for comparison (bench/random_walks.cpp):
// a stroke refits the colour models, which changes every edge weight, and the
// previous factor preconditions the new system too weakly to win. It stops at
// a relative residual that leaves alpha far inside 1e-5 of the direct
// solution and falls back to a factorisation when it does not get there.
constexpr double kWarmTolerance = 1e-9;
// Factors beyond this size (frames of a megapixel and more) are preceded by
// giving the heap's free memory back.
constexpr double kReleaseHeapBeforeFactor = 256.0 * 1024.0 * 1024.0;
constexpr int kWarmMaxIterations = 30;

// Where each image row's entries start in the lower triangle of the unknowns'
// system (numbered row-major): unknown i's column holds its right and lower
// neighbours (the higher numbers) and its diagonal, in that order. Counted per
// row first, so that rows can then be written in parallel into their places.
std::vector<size_t> LaplacianRowStarts(const cv::Mat& seedMap)
{
    const int width = seedMap.cols;
    const int height = seedMap.rows;
    const auto unknownAt = [&](size_t p) { return !IsSeed(seedMap.data[p]); };
    std::vector<size_t> rowStart(static_cast<size_t>(height) + 1, 0);
    tbb::parallel_for(0, height, [&](int r) {
        size_t count = 0;
        for (int c = 0; c < width; ++c) {
            const size_t p = static_cast<size_t>(r) * width + c;
            if (!unknownAt(p))
                continue;
            count += 1 + (c + 1 < width && unknownAt(p + 1)) + (r + 1 < height && unknownAt(p + width));
        }
        rowStart[static_cast<size_t>(r) + 1] = count;
    });
    for (int r = 0; r < height; ++r)
        rowStart[static_cast<size_t>(r) + 1] += rowStart[static_cast<size_t>(r)];
    if (rowStart[static_cast<size_t>(height)] > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    return rowStart;
}

void ShapeLowerTriangle(CompressedColumnMatrix& M, int n, size_t entries)
{
    M.m = n;
    M.n = n;
    M.flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER;
    M.colptr.assign(static_cast<size_t>(n) + 1, static_cast<int>(entries));
    M.rowind.resize(entries);
    M.values.resize(entries);
}

// The analysis of the unknowns' system made from the seeds alone: the pattern
// is the one AssembleLaplacianBlock writes, entry for entry, with zeros for
// numbers, so the ordering and structure come out the same.
PreparedAnalysis AnalyseSeedPattern(const cv::Mat& seedMap, double memoryBudgetBytes)
{
    PreparedAnalysis prepared;
    try {
        const int width = seedMap.cols;
        const int height = seedMap.rows;
        const size_t pixels = seedMap.total();
        std::vector<int32_t> number(pixels, -1);
        for (size_t p = 0; p < pixels; ++p)
            if (!IsSeed(seedMap.data[p])) {
                number[p] = static_cast<int32_t>(prepared.pixels.size());
                prepared.pixels.push_back(static_cast<int32_t>(p));
            }
        const int n = static_cast<int>(prepared.pixels.size());
        if (n == 0)
            return prepared;
        const std::vector<size_t> rowStart = LaplacianRowStarts(seedMap);
        CompressedColumnMatrix M;
        ShapeLowerTriangle(M, n, rowStart[static_cast<size_t>(height)]);
        tbb::parallel_for(0, height, [&](int r) {
            size_t at = rowStart[static_cast<size_t>(r)];
            for (int c = 0; c < width; ++c) {
                const size_t p = static_cast<size_t>(r) * width + c;
                const int i = number[p];
                if (i < 0)
                    continue;
                M.colptr[static_cast<size_t>(i)] = static_cast<int>(at);
                if (c + 1 < width && number[p + 1] >= 0)
                    M.rowind[at++] = number[p + 1];
                if (r + 1 < height && number[p + width] >= 0)
                    M.rowind[at++] = number[p + width];
                M.rowind[at++] = i;
            }
        });
        CholeskyOptions options;
        options.memoryBudgetBytes = memoryBudgetBytes;
        prepared.code = CholeskyAnalyze(M, prepared.factor, options);
    } catch (const std::bad_alloc&) {
        prepared.factor.reset();
        prepared.code = kSolverNoMemory;
    }
    return prepared;
}

// One unknown pixel (r, c) of the random walk: its seeded neighbours' pull is
// added to bi, each unknown neighbour is handed to link(k, its number, the
// edge weight) for direction k, and the diagonal is returned. Every assembly
// goes through here, so they all sum in the same order, to the bit.
template <typename Link>
double AssembleUnknownPixel(const CRandomWalks& rw, bool storedDistances, bool priorTerm, int r, int c, double& bi,
                            Link&& link)
{
    const int width = rw.m_seedMap.cols;
    const int height = rw.m_seedMap.rows;
    const size_t p = static_cast<size_t>(r) * width + c;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int rq = r + kRowStep[k];
        const int cq = c + kColStep[k];
        if (!Inside(rq, cq, height, width))
            continue;
        const size_t q = static_cast<size_t>(rq) * width + cq;
        double d;
        if (storedDistances) {
            // Each edge's distance is stored once, at its left or upper pixel.
            switch (k) {
            case 0: d = rw.m_edgeDistance[2 * p]; break;
            case 1: d = rw.m_edgeDistance[2 * p + 1]; break;
            case 2: d = rw.m_edgeDistance[2 * q]; break;
            default: d = rw.m_edgeDistance[2 * q + 1]; break;
            }
        } else {
            d = rw.CalcEdgeWeight(r, c, rq, cq);
        }
        const double w = std::exp(-rw.m_betaEff * d) + kWeightFloor;
        sum += w;
        const uchar lq = rw.m_seedMap.data[q];
        if (lq == kForeground)
            bi += w;
        else if (lq == kHardBoundary)
            bi += 0.5 * w;
        else if (lq != kBackground)
            link(k, rw.m_unknownIndex[q], w);
    }
    const double s = rw.rwTuning[1];
    const double gamma = rw.m_gamma;
    const bool soft = rw.m_seedMap.data[p] == kSoftBoundary;
    if (priorTerm) {
        const float prior = rw.m_prior.ptr<float>(r)[c];
        if (soft) {
            bi += gamma * prior + 0.5 * s;
            return gamma + sum + s;
        }
        bi += gamma * prior;
        return gamma + sum;
    }
    if (soft) {
        bi += 0.5 * s;
        return sum + s;
    }
    return sum;
}

bool IsRefusal(int code)
{
    return code == kSolverOverBudget || code == kSolverNoMemory;
}

// Each previous unknown's number among the unknowns `embed` was made for, or
// -1 where it is one no longer.
std::vector<int32_t> NewNumbers(const std::vector<int32_t>& embed, size_t previousCount)
{
    std::vector<int32_t> newNumber(previousCount, -1);
    for (size_t i = 0; i < embed.size(); ++i)
        newNumber[static_cast<size_t>(embed[i])] = static_cast<int32_t>(i);
    return newNumber;
}

// The system of the unknowns M (lower triangle) placed among the previous
// unknowns, which they are a part of: `embed` gives each unknown's previous
// number, increasing with it. A previous unknown that is a seed now gets a
// column of its own, a one on the diagonal. The pattern is then part of the
// one the previous factor was analysed for, and since the held rows meet no
// other, the unknowns' values are M's solution.
void HoldNewSeeds(const CompressedColumnMatrix& M, const std::vector<double>& b, const std::vector<int32_t>& embed,
                  int wideN, CompressedColumnMatrix& held, std::vector<double>& heldRhs)
{
    const std::vector<int32_t> narrow = NewNumbers(embed, static_cast<size_t>(wideN));
    held.m = wideN;
    held.n = wideN;
    held.flags = M.flags;
    held.colptr.resize(static_cast<size_t>(wideN) + 1);
    int at = 0;
    for (int k = 0; k < wideN; ++k) {
        held.colptr[k] = at;
        const int i = narrow[k];
        at += i < 0 ? 1 : M.colptr[i + 1] - M.colptr[i];
    }
    held.colptr[wideN] = at;
    held.rowind.resize(static_cast<size_t>(at));
    held.values.resize(static_cast<size_t>(at));
    heldRhs.assign(static_cast<size_t>(wideN), 0.0);
    tbb::parallel_for(tbb::blocked_range<int>(0, wideN, 4096), [&](const tbb::blocked_range<int>& range) {
        for (int k = range.begin(); k < range.end(); ++k) {
            const int i = narrow[k];
            int to = held.colptr[k];
            if (i < 0) {
                held.rowind[to] = k;
                held.values[to] = 1.0;
                continue;
            }
            heldRhs[k] = b[i];
            for (int e = M.colptr[i]; e < M.colptr[i + 1]; ++e, ++to) {
                held.rowind[to] = embed[M.rowind[e]];
                held.values[to] = M.values[e];
            }
        }
    });
}

} // namespace

void CRandomWalks::RefuseForMemory()
{
    m_refusal = kAccurateTooLarge;
    DiagnosticLog() << m_refusal << std::endl;
}

void CRandomWalks::DropSolveCache()
{
    m_solveCache.reset();
}

void CRandomWalks::ReleaseFactorValues()
{
    // The next press reads only the previous analysis, unless it warms an
    // iterative solve with the previous factor; the numbers are the largest
    // block of memory and would otherwise overlap the new system's.
    if (m_solveCache && m_solveCache->factor && accurateSolve != AccurateSolve::WarmIterative)
        CholeskyDropValues(*m_solveCache->factor);
}

void CRandomWalks::AlphaToMask()
{
    for (int r = 0; r < m_alphaMap.rows; ++r) {
        const float* a = m_alphaMap.ptr<float>(r);
        uchar* m = m_mask.ptr<uchar>(r);
        for (int c = 0; c < m_alphaMap.cols; ++c)
            m[c] = a[c] >= 0.5f ? 255 : 0;
    }
}

void CRandomWalks::WriteAlpha(const std::vector<double>& x, int offset)
{
    const int width = m_seedMap.cols;
    for (int r = 0; r < m_seedMap.rows; ++r) {
        const uchar* s = m_seedMap.ptr<uchar>(r);
        float* a = m_alphaMap.ptr<float>(r);
        for (int c = 0; c < width; ++c) {
            switch (s[c]) {
            case kForeground: a[c] = 1.0f; break;
            case kBackground: a[c] = 0.0f; break;
            case kHardBoundary: a[c] = 0.5f; break;
            default:
                a[c] = static_cast<float>(x[m_unknownIndex[static_cast<size_t>(r) * width + c] - offset]);
                break;
            }
        }
    }
    AlphaToMask();
}

int CRandomWalks::FactorAndSolve(SparseMatrix& C, std::vector<double>& x, const std::vector<double>& b,
                                 bool timingLines)
{
    // The factorisation itself cannot be interrupted: the cancel is looked at
    // on either side of it. x keeps its start value.
    if (Cancelled())
        return kSolverError;
    CompressedColumnMatrix* M = ToCompressedColumn(C, C.rows);
    std::unique_ptr<SparseFactor> factor;

    const double w0 = StageClock();
    double t0 = ProcessCpuTime();
    const int r1 = CholeskyFactor(*M, factor);
    double t1 = ProcessCpuTime();
    const double w1 = StageClock();
    RecordStage("factorisation", w1 - w0);
    if (timingLines)
        DiagnosticLog() << "Time for factorization (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0
                  << ")" << std::endl;
    if (r1 != 0)
        DiagnosticLog() << "taucs_linsolve error:" << r1 << std::endl;
    ReportFraction(m_progress, 0.8);
    if (Cancelled()) {
        CholeskyFree(factor);
        C.solverCache.reset();
        return kSolverError;
    }

    // Solved into a copy so that a failed solve leaves x at its start value.
    std::vector<double> solution(x.size(), 0.0);
    t0 = ProcessCpuTime();
    const int r2 = factor ? CholeskySolve(*factor, b.data(), solution.data()) : kSolverError;
    t1 = ProcessCpuTime();
    RecordStage("solve", StageClock() - w1);
    if (timingLines)
        DiagnosticLog() << "Time for solving (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")"
                  << std::endl;
    if (r2 != 0)
        DiagnosticLog() << "taucs_linsolve error:" << r2 << std::endl;
    else
        x.swap(solution);

    CholeskyFree(factor);
    C.solverCache.reset();
    return r2;
}

namespace {

const char* PathName(AccurateSolve path)
{
    switch (path) {
    case AccurateSolve::Auto: return "analysis reused";
    case AccurateSolve::RestrictedOrdering: return "previous ordering restricted";
    case AccurateSolve::KeptAnalysis: return "analysis reused, new seeds held";
    case AccurateSolve::WarmIterative: return "iterative";
    default: return "fresh analysis";
    }
}

void PrintTimingLine(const char* what, double t0, double t1)
{
    DiagnosticLog() << "Time for " << what << " (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")"
              << std::endl;
}

} // namespace

int CRandomWalks::SolveLaplacianBlock(SparseMatrix& lower, const std::vector<double>& b, std::vector<double>& x,
                                      std::vector<int32_t> pixelOfUnknown, bool timingLines)
{
    if (lower.rows == 0)
        return kSolverSuccess;
    if (Cancelled())
        return kSolverError;
    const double h0 = StageClock();
    ToCompressedColumn(lower, lower.rows);
    // The row lists are several times the size of the hand-over copy.
    std::vector<SparseRow>().swap(lower.rowData);
    RecordStage("handOver", StageClock() - h0);
    return SolveLaplacianBlock(*lower.solverCache, b, x, std::move(pixelOfUnknown), timingLines);
}

int CRandomWalks::SolveLaplacianBlock(const CompressedColumnMatrix& M, const std::vector<double>& b,
                                      std::vector<double>& x, std::vector<int32_t> pixelOfUnknown, bool timingLines)
{
    const int n = M.n;
    if (n == 0)
        return kSolverSuccess;
    // A cancelled run keeps x at its start value; the run is dropped whole, so
    // the error code only ends the solve early.
    if (Cancelled())
        return kSolverError;

    if (!m_solveCache)
        m_solveCache = std::make_unique<LaplacianSolveCache>();
    LaplacianSolveCache& cache = *m_solveCache;
    const size_t pixels = m_seedMap.total();
    const bool sameFrame = cache.rows == m_seedMap.rows && cache.cols == m_seedMap.cols &&
                           cache.model == rwModel && cache.factor != nullptr;
    if (!sameFrame) {
        cache.factor.reset();
        cache.factorPixels.clear();
        cache.solutionByPixel.clear();
    }

    // Which path: the factor's unknowns unchanged, or only fewer of them
    // (strokes added); then `embed` gives each unknown's number in the factor.
    std::vector<int32_t> embed;
    bool same = false;
    bool subset = false;
    if (sameFrame && accurateSolve != AccurateSolve::Fresh) {
        same = cache.factorPixels == pixelOfUnknown;
        if (!same && pixelOfUnknown.size() < cache.factorPixels.size()) {
            std::vector<int32_t> oldNumber(pixels, -1);
            for (size_t k = 0; k < cache.factorPixels.size(); ++k)
                oldNumber[static_cast<size_t>(cache.factorPixels[k])] = static_cast<int32_t>(k);
            embed.resize(static_cast<size_t>(n));
            subset = true;
            for (int i = 0; i < n && subset; ++i) {
                embed[i] = oldNumber[static_cast<size_t>(pixelOfUnknown[i])];
                subset = embed[i] >= 0;
            }
        }
    }
    AccurateSolve path = AccurateSolve::Fresh;
    if (same)
        path = AccurateSolve::Auto;
    else if (subset)
        path = accurateSolve == AccurateSolve::Auto ? AccurateSolve::KeptAnalysis : accurateSolve;

    CholeskyOptions options;
    options.memoryBudgetBytes = memoryBudgetBytes;
    std::vector<double> solution(static_cast<size_t>(n), 0.0);
    int code = kSolverSuccess;

    if (path == AccurateSolve::WarmIterative) {
        const double s0 = StageClock();
        const double t0 = ProcessCpuTime();
        for (int i = 0; i < n; ++i) {
            const double previous = cache.solutionByPixel[static_cast<size_t>(pixelOfUnknown[i])];
            solution[i] = std::isnan(previous) ? x[i] : previous;
        }
        // M^-1 = R (L_old L_old^T)^-1 R^T: the new unknowns embedded among the old ones.
        const SparseFactor& previousFactor = *cache.factor;
        std::vector<double> wide(cache.factorPixels.size(), 0.0);
        std::vector<double> wideOut(cache.factorPixels.size(), 0.0);
        bool preconditionFailed = false;
        const auto precondition = [&](const double* r, double* z) {
            for (int i = 0; i < n; ++i)
                wide[embed[i]] = r[i];
            if (CholeskySolve(previousFactor, wide.data(), wideOut.data()) != kSolverSuccess)
                preconditionFailed = true;
            for (int i = 0; i < n; ++i)
                z[i] = wideOut[embed[i]];
        };
        const ConjugateGradientResult cg = PreconditionedConjugateGradient(
            M, b.data(), solution.data(), precondition, kWarmTolerance, kWarmMaxIterations);
        const double t1 = ProcessCpuTime();
        RecordStage("solve", StageClock() - s0);
        DiagnosticLog() << "Accurate solve: iterative, " << cg.iterations << " iterations, relative residual "
                  << cg.relativeResidual << (cg.converged && !preconditionFailed ? "" : ", not converged") << std::endl;
        if (timingLines)
            PrintTimingLine("solving", t0, t1);
        if (!cg.converged || preconditionFailed) {
            // A factorisation with the previous ordering is the way left.
            path = AccurateSolve::RestrictedOrdering;
            std::fill(solution.begin(), solution.end(), 0.0);
        }
    }

    if (path != AccurateSolve::WarmIterative) {
        const double a0 = StageClock();
        const double t0 = ProcessCpuTime();
        std::unique_ptr<SparseFactor> factor;
        bool preparedUsed = false;
        // The system the factor is made for: M, or M among the previous unknowns.
        const CompressedColumnMatrix* system = &M;
        const double* rhs = b.data();
        CompressedColumnMatrix held;
        std::vector<double> heldRhs;
        if (path == AccurateSolve::Auto) {
            factor = std::move(cache.factor);
        } else if (path == AccurateSolve::KeptAnalysis) {
            HoldNewSeeds(M, b, embed, CholeskyDimension(*cache.factor), held, heldRhs);
            system = &held;
            rhs = heldRhs.data();
            factor = std::move(cache.factor);
        } else {
            std::vector<int> ordering;
            if (path == AccurateSolve::RestrictedOrdering) {
                // The old elimination order with the new seeds left out, in new numbers.
                const std::vector<int32_t> newNumber = NewNumbers(embed, cache.factorPixels.size());
                for (const int k : CholeskyOrdering(*cache.factor))
                    if (newNumber[k] >= 0)
                        ordering.push_back(newNumber[k]);
            }
            // The previous factor goes before the new one is made: both may be large.
            cache.factor.reset();
            if (cache.prepared.valid()) {
                PreparedAnalysis prepared = cache.prepared.get();
                if (ordering.empty() && prepared.code == kSolverSuccess && prepared.pixels == pixelOfUnknown) {
                    factor = std::move(prepared.factor);
                    preparedUsed = true;
                }
            }
            if (!factor)
                code = CholeskyAnalyze(M, factor, options, ordering.empty() ? nullptr : &ordering);
        }
        const double a1 = StageClock();
        RecordStage("analysis", a1 - a0);
        DiagnosticLog() << "Accurate solve: " << PathName(path) << (preparedUsed ? ", made from the seeds beside the colour models" : "")
                        << std::endl;
        // A factor of this size is the press's peak; the heap's free memory
        // would only add to it.
        if (code == kSolverSuccess && GetAnalysisStats(*factor).bytes > kReleaseHeapBeforeFactor)
            ReleaseFreeHeap();
        if (code == kSolverSuccess)
            code = CholeskyRefactor(*system, *factor, options);
        const double t1 = ProcessCpuTime();
        const double f1 = StageClock();
        RecordStage("factorisation", f1 - a1);
        if (timingLines)
            PrintTimingLine("factorization", t0, t1);
        if (code != kSolverSuccess) {
            DiagnosticLog() << "taucs_linsolve error:" << code << std::endl;
            DropSolveCache();
            return code;
        }
        // The factorisation cannot be interrupted: the cancel is looked at on either side of it.
        ReportFraction(m_progress, 0.8);
        if (Cancelled()) {
            DropSolveCache();
            return kSolverError;
        }
        const double t2 = ProcessCpuTime();
        if (system == &M) {
            code = CholeskySolve(*factor, rhs, solution.data());
        } else {
            std::vector<double> wide(static_cast<size_t>(system->n), 0.0);
            code = CholeskySolve(*factor, rhs, wide.data());
            for (int i = 0; i < n; ++i)
                solution[i] = wide[static_cast<size_t>(embed[i])];
        }
        const double t3 = ProcessCpuTime();
        RecordStage("solve", StageClock() - f1);
        if (timingLines)
            PrintTimingLine("solving", t2, t3);
        if (code != kSolverSuccess) {
            DiagnosticLog() << "taucs_linsolve error:" << code << std::endl;
            DropSolveCache();
            return code;
        }
        cache.factor = std::move(factor);
        // A held-seeds factor still belongs to the previous unknowns.
        if (system == &M) {
            cache.factorPixels = std::move(pixelOfUnknown);
            pixelOfUnknown.clear();
        }
    }

    cache.rows = m_seedMap.rows;
    cache.cols = m_seedMap.cols;
    cache.model = rwModel;
    cache.solutionByPixel.assign(pixels, std::numeric_limits<double>::quiet_NaN());
    const std::vector<int32_t>& numbered = pixelOfUnknown.empty() ? cache.factorPixels : pixelOfUnknown;
    for (int i = 0; i < n; ++i)
        cache.solutionByPixel[static_cast<size_t>(numbered[i])] = solution[i];
    x.swap(solution);
    return kSolverSuccess;
}

int CRandomWalks::SolveSparseSystem(SparseMatrix& C, std::vector<double>& x, const std::vector<double>& b)
{
    return FactorAndSolve(C, x, b, true);
}

int CRandomWalks::NumberUnknownsRowMajor()
{
    const size_t pixels = m_seedMap.total();
    m_unknownIndex.assign(pixels, -1);
    int unknowns = 0;
    for (size_t p = 0; p < pixels; ++p)
        if (!IsSeed(m_seedMap.data[p]))
            m_unknownIndex[p] = unknowns++;
    return unknowns;
}

void CRandomWalks::SetStartValue(bool incremental, std::vector<double>& x)
{
    if (!incremental)
        return;
    // The previous alpha shows only if the solve fails. m_alphaMap itself stays
    // until the solve has succeeded or failed, so that a refused run leaves it.
    const size_t pixels = m_seedMap.total();
    const float* alpha = reinterpret_cast<const float*>(m_alphaMap.data);
    for (size_t p = 0; p < pixels; ++p)
        if (!IsSeed(m_seedMap.data[p]))
            x[m_unknownIndex[p]] = alpha[p];
}

void CRandomWalks::AssembleUnknownSystem(bool storedDistances, bool priorTerm, SparseMatrix& A,
                                         std::vector<double>& b)
{
    const int width = m_seedMap.cols;
    const int height = m_seedMap.rows;
    // A triangular A gets row i's entries at columns >= i only; since the
    // unknowns are numbered row-major those are the right and lower
    // neighbours', and every pixel writes nothing but its own row and b entry,
    // so rows of the image may be assembled in parallel with the same result.
    const bool lower = A.triangular;
    const auto assembleRow = [&](int r) {
        for (int c = 0; c < width; ++c) {
            const size_t p = static_cast<size_t>(r) * width + c;
            if (IsSeed(m_seedMap.data[p]))
                continue;
            const int i = m_unknownIndex[p];
            const double diagonal =
                AssembleUnknownPixel(*this, storedDistances, priorTerm, r, c, b[i], [&](int, int j, double w) {
                    if (!lower)
                        SetEntry(A, j, i, -w);
                    else if (j > i)
                        SetEntry(A, i, j, -w);
                });
            SetEntry(A, i, i, diagonal);
        }
    };
    if (lower)
        tbb::parallel_for(0, height, assembleRow);
    else
        for (int r = 0; r < height; ++r)
            assembleRow(r);
}

void CRandomWalks::AssembleLaplacianBlock(bool storedDistances, bool priorTerm, CompressedColumnMatrix& M,
                                          std::vector<double>& b)
{
    const int width = m_seedMap.cols;
    const int height = m_seedMap.rows;
    const int n = static_cast<int>(b.size());
    const std::vector<size_t> rowStart = LaplacianRowStarts(m_seedMap);
    ShapeLowerTriangle(M, n, rowStart[static_cast<size_t>(height)]);

    tbb::parallel_for(0, height, [&](int r) {
        size_t at = rowStart[static_cast<size_t>(r)];
        for (int c = 0; c < width; ++c) {
            const size_t p = static_cast<size_t>(r) * width + c;
            if (IsSeed(m_seedMap.data[p]))
                continue;
            const int i = m_unknownIndex[p];
            M.colptr[static_cast<size_t>(i)] = static_cast<int>(at);
            // Right and lower neighbours (k 0 and 1) have the higher numbers.
            const double diagonal =
                AssembleUnknownPixel(*this, storedDistances, priorTerm, r, c, b[i], [&](int k, int j, double w) {
                    if (k < 2) {
                        M.rowind[at] = j;
                        M.values[at] = -w;
                        ++at;
                    }
                });
            M.rowind[at] = i;
            M.values[at] = diagonal;
            ++at;
        }
    });
}

void CRandomWalks::PrepareAnalysis()
{
    // Only a press that would analyse afresh gains: one on the Laplacian block
    // (row-major unknowns) without a factor of this frame and model to build on.
    if (accurateMode == 0 || (rwModel != 1 && rwModel != 2) || accurateSolve == AccurateSolve::NormalEquations)
        return;
    if (!m_solveCache)
        m_solveCache = std::make_unique<LaplacianSolveCache>();
    LaplacianSolveCache& cache = *m_solveCache;
    if (cache.prepared.valid())
        cache.prepared.wait();
    cache.prepared = {};
    const bool buildsOnFactor = cache.rows == m_seedMap.rows && cache.cols == m_seedMap.cols &&
                                cache.model == rwModel && cache.factor != nullptr;
    if (buildsOnFactor && accurateSolve != AccurateSolve::Fresh)
        return;
    // The analysis reads only the seeds: it runs beside the colour models,
    // edge distances and assembly, on a copy that the press cannot change.
    try {
        cache.prepared = std::async(std::launch::async, AnalyseSeedPattern, m_seedMap.clone(), memoryBudgetBytes);
    } catch (const std::system_error&) {
        // No thread to be had: the solve analyses in line, as it would without it.
        cache.prepared = {};
    }
}

void CRandomWalks::BesideAnalysis(const std::function<void()>& work) const
{
    const bool analysing = m_solveCache && m_solveCache->prepared.valid() &&
                           m_solveCache->prepared.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!analysing) {
        work();
        return;
    }
    tbb::task_arena oneCore(1);
    oneCore.execute(work);
}

void CRandomWalks::SolveNormalEquations(const SparseMatrix& A, const std::vector<double>& b, std::vector<double>& x)
{
    // A system without unknowns has nothing to factor.
    if (A.rows == 0)
        return;
    const double n0 = StageClock();
    SparseMatrix C(A.rows, A.rows);
    C.triangular = true;
    MultiplyByTranspose(A, C);
    std::vector<double> rhs(A.rows, 0.0);
    Multiply(A, b, rhs);
    RecordStage("normalEquations", StageClock() - n0);
    SolveSparseSystem(C, x, rhs);
}

int CRandomWalks::SolveUnknownSystem(bool incremental)
{
    ResetSolveTimes();
    ReleaseFactorValues();
    try {
        const double w0 = StageClock();
        const bool storedDistances = edgeWeightType >= 0 && edgeWeightType <= 2;
        BesideAnalysis([&] {
            CalcPixelValueDistanceImage();
            if (edgeWeightType == 2)
                CalcPixelValueDistanceImage(m_prior);
            if (storedDistances)
                CalcEdgeDistanceImage();
        });
        const double w1 = StageClock();
        RecordStage("distanceImages", w1 - w0);

        const int unknowns = NumberUnknownsRowMajor();
        DiagnosticLog() << "Number of unknowns: " << unknowns << std::endl;

        std::vector<double> x(unknowns, 0.0);
        std::vector<double> b(unknowns, 0.0);
        SetStartValue(incremental, x);
        if (accurateSolve == AccurateSolve::NormalEquations) {
            SparseMatrix A(unknowns, unknowns);
            AssembleUnknownSystem(storedDistances, false, A, b);
            RecordStage("assembly", StageClock() - w1);
            SolveNormalEquations(A, b, x);
        } else {
            CompressedColumnMatrix lower;
            BesideAnalysis([&] { AssembleLaplacianBlock(storedDistances, false, lower, b); });
            RecordStage("assembly", StageClock() - w1);
            const int code =
                SolveLaplacianBlock(lower, b, x, PixelsOfUnknowns(m_unknownIndex, m_seedMap, unknowns, 0), true);
            if (IsRefusal(code)) {
                RefuseForMemory();
                return -1;
            }
        }
        WriteAlpha(x, 0);
    } catch (const std::bad_alloc&) {
        DropSolveCache();
        RefuseForMemory();
        return -1;
    }
    return 0;
}

int CRandomWalks::SolvePriorSystem(bool incremental)
{
    ResetSolveTimes();
    ReleaseFactorValues();
    try {
        const double w1 = StageClock();

        const int unknowns = NumberUnknownsRowMajor();
        long counts[4];
        CountSeedCodes(counts);
        DiagnosticLog() << "Number of seeds: " << counts[0] << ", " << counts[1] << ", " << counts[2] << ", "
                  << counts[3] << std::endl;
        DiagnosticLog() << "Number of unknowns: " << unknowns << std::endl;

        std::vector<double> x(unknowns, 0.0);
        std::vector<double> b(unknowns, 0.0);
        SetStartValue(incremental, x);
        const bool normal = accurateSolve == AccurateSolve::NormalEquations;
        SparseMatrix A(normal ? unknowns : 0, normal ? unknowns : 0);
        CompressedColumnMatrix lower;
        if (normal)
            AssembleUnknownSystem(false, true, A, b);
        else
            AssembleLaplacianBlock(false, true, lower, b);

        const double t0 = ProcessCpuTime();
        RecordStage("assembly", StageClock() - w1);
        if (normal) {
            SolveNormalEquations(A, b, x);
        } else {
            const int code =
                SolveLaplacianBlock(lower, b, x, PixelsOfUnknowns(m_unknownIndex, m_seedMap, unknowns, 0), true);
            if (IsRefusal(code)) {
                RefuseForMemory();
                return -1;
            }
        }
        const double t1 = ProcessCpuTime();
        DiagnosticLog() << "Time (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")" << std::endl;

        WriteAlpha(x, 0);
    } catch (const std::bad_alloc&) {
        DropSolveCache();
        RefuseForMemory();
        return -1;
    }
    SaveAlphaIfResultsFolder(m_alphaMap);
    return 0;
}

int CRandomWalks::SolveBlockSystem()
{
    ResetSolveTimes();
    ReleaseFactorValues();
    try {
        const int width = m_seedMap.cols;
        const int height = m_seedMap.rows;
        const size_t pixels = static_cast<size_t>(width) * height;
        const double w1 = StageClock();

        // Seeds first, then unknowns, both column by column.
        m_unknownIndex.assign(pixels, -1);
        int seeds = 0;
        for (int c = 0; c < width; ++c)
            for (int r = 0; r < height; ++r) {
                const size_t p = static_cast<size_t>(r) * width + c;
                if (IsSeed(m_seedMap.data[p]))
                    m_unknownIndex[p] = seeds++;
            }
        int total = seeds;
        for (int c = 0; c < width; ++c)
            for (int r = 0; r < height; ++r) {
                const size_t p = static_cast<size_t>(r) * width + c;
                if (!IsSeed(m_seedMap.data[p]))
                    m_unknownIndex[p] = total++;
            }
        const int unknowns = total - seeds;

        std::vector<double> xs(seeds, 0.0);
        for (size_t p = 0; p < pixels; ++p) {
            const uchar label = m_seedMap.data[p];
            if (label == kForeground)
                xs[m_unknownIndex[p]] = -1.0;
            else if (label == kHardBoundary)
                xs[m_unknownIndex[p]] = -0.5;
        }
        std::vector<double> x(unknowns, 0.0);
        SparseMatrix A(total, total);

        for (int c = 0; c < width; ++c) {
            for (int r = 0; r < height; ++r) {
                const int i = m_unknownIndex[static_cast<size_t>(r) * width + c];
                double sum = 0.0;
                for (int k = 0; k < 4; ++k) {
                    const int rq = r + kRowStep[k];
                    const int cq = c + kColStep[k];
                    if (!Inside(rq, cq, height, width))
                        continue;
                    const int j = m_unknownIndex[static_cast<size_t>(rq) * width + cq];
                    const double w = std::exp(-m_betaEff * CalcEdgeWeight(rq, cq, r, c)) + kWeightFloor;
                    sum += w;
                    SetEntry(A, j, i, -w);
                }
                SetEntry(A, i, i, sum);
            }
        }

        RecordStage("assembly", StageClock() - w1);
        const double t0 = ProcessCpuTime();
        if (unknowns > 0) {
            // LU x = -Bk (seed values), which xs holds negated.
            SparseMatrix Bk(unknowns, seeds);
            ExtractBlock(A, seeds, unknowns, 0, seeds, Bk);
            std::vector<double> r(unknowns, 0.0);
            Multiply(Bk, xs, r);
            if (accurateSolve == AccurateSolve::NormalEquations) {
                const double n0 = StageClock();
                SparseMatrix LU(unknowns, unknowns);
                ExtractBlock(A, seeds, unknowns, seeds, unknowns, LU);
                SparseMatrix C(unknowns, unknowns);
                C.triangular = true;
                MultiplyByTranspose(LU, C);
                std::vector<double> rhs(unknowns, 0.0);
                Multiply(LU, r, rhs);
                RecordStage("normalEquations", StageClock() - n0);
                FactorAndSolve(C, x, rhs, false);
            } else {
                SparseMatrix lower(unknowns, unknowns);
                lower.triangular = true;
                ExtractBlock(A, seeds, unknowns, seeds, unknowns, lower);
                const int code =
                    SolveLaplacianBlock(lower, r, x, PixelsOfUnknowns(m_unknownIndex, m_seedMap, unknowns, seeds), false);
                if (IsRefusal(code)) {
                    RefuseForMemory();
                    return -1;
                }
            }
        }
        const double t1 = ProcessCpuTime();
        DiagnosticLog() << "Time (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")" << std::endl;

        WriteAlpha(x, seeds);
    } catch (const std::bad_alloc&) {
        DropSolveCache();
        RefuseForMemory();
        return -1;
    }
    SaveAlphaIfResultsFolder(m_alphaMap);
    return 0;
}

void CRandomWalks::GrowSeedRegion(int pixel, uint8_t code, cv::Mat& grown, cv::Mat& visited) const
{
    const int width = grown.cols;
    const int height = grown.rows;
    const double fgThreshold = rwTuning[4];
    const double bgThreshold = rwTuning[5];
    const float* prior = reinterpret_cast<const float*>(m_prior.data);
    uchar* w = grown.data;
    uchar* v = visited.data;

    std::vector<int> stack;
    stack.push_back(pixel);
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int r = p / width;
        const int c = p % width;
        for (int k = 0; k < 4; ++k) {
            const int rq = r + kRowStep[k];
            const int cq = c + kColStep[k];
            if (!Inside(rq, cq, height, width))
                continue;
            const int q = rq * width + cq;
            if (v[q] == 255)
                continue;
            v[q] = 255;
            const bool passes = code == kForeground ? prior[q] > fgThreshold : prior[q] < bgThreshold;
            if (passes && w[q] == 0) {
                w[q] = code;
                stack.push_back(q);
            }
        }
    }
}

int CRandomWalks::GrowSeedsAndSolve(bool incremental)
{
    cv::Mat grown = m_seedMap.clone();
    cv::Mat visited = cv::Mat::zeros(m_seedMap.size(), CV_8UC1);
    const int pixels = m_seedMap.rows * m_seedMap.cols;

    for (int p = 0; p < pixels; ++p)
        if (m_seedMap.data[p] == kForeground) {
            visited.data[p] = 255;
            GrowSeedRegion(p, kForeground, grown, visited);
        }
    visited.setTo(0);
    for (int p = 0; p < pixels; ++p)
        if (m_seedMap.data[p] == kBackground) {
            visited.data[p] = 255;
            GrowSeedRegion(p, kBackground, grown, visited);
        }
    grown.copyTo(m_seedMap);
    return SolveUnknownSystem(incremental);
}
