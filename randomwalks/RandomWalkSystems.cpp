#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>

#include "imaging/ImageHelpers.h"
#include "imaging/SparseCholesky.h"
#include "imaging/SparseMatrix.h"
#include "imaging/StageTimes.h"
#include "randomwalks/RandomWalks.h"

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


} // namespace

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
    CompressedColumnMatrix* M = ToCompressedColumn(C, C.rows);
    std::unique_ptr<SparseFactor> factor;

    const double w0 = StageClock();
    double t0 = ProcessCpuTime();
    const int r1 = CholeskyFactor(*M, factor);
    double t1 = ProcessCpuTime();
    const double w1 = StageClock();
    RecordStage("factorisation", w1 - w0);
    if (timingLines)
        std::cout << "Time for factorization (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0
                  << ")" << std::endl;
    if (r1 != 0)
        std::cout << "taucs_linsolve error:" << r1 << std::endl;

    // Solved into a copy so that a failed solve leaves x at its start value.
    std::vector<double> solution(x.size(), 0.0);
    t0 = ProcessCpuTime();
    const int r2 = factor ? CholeskySolve(*factor, b.data(), solution.data()) : kSolverError;
    t1 = ProcessCpuTime();
    RecordStage("solve", StageClock() - w1);
    if (timingLines)
        std::cout << "Time for solving (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")"
                  << std::endl;
    if (r2 != 0)
        std::cout << "taucs_linsolve error:" << r2 << std::endl;
    else
        x.swap(solution);

    CholeskyFree(factor);
    C.solverCache.reset();
    return r2;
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
    // The previous alpha shows only if the solve fails.
    const size_t pixels = m_seedMap.total();
    const float* alpha = reinterpret_cast<const float*>(m_alphaMap.data);
    for (size_t p = 0; p < pixels; ++p)
        if (!IsSeed(m_seedMap.data[p]))
            x[m_unknownIndex[p]] = alpha[p];
    m_alphaMap.setTo(0);
}

void CRandomWalks::AssembleUnknownSystem(bool storedDistances, bool priorTerm, SparseMatrix& A,
                                         std::vector<double>& b)
{
    const int width = m_seedMap.cols;
    const int height = m_seedMap.rows;
    const double s = rwTuning[1];
    const double gamma = m_gamma;
    for (int r = 0; r < height; ++r) {
        const float* prior = m_prior.ptr<float>(r);
        for (int c = 0; c < width; ++c) {
            const size_t p = static_cast<size_t>(r) * width + c;
            const uchar label = m_seedMap.data[p];
            if (IsSeed(label))
                continue;
            const int i = m_unknownIndex[p];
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
                    case 0: d = m_edgeDistance[2 * p]; break;
                    case 1: d = m_edgeDistance[2 * p + 1]; break;
                    case 2: d = m_edgeDistance[2 * q]; break;
                    default: d = m_edgeDistance[2 * q + 1]; break;
                    }
                } else {
                    d = CalcEdgeWeight(r, c, rq, cq);
                }
                const double w = std::exp(-m_betaEff * d) + kWeightFloor;
                sum += w;
                const uchar lq = m_seedMap.data[q];
                if (lq == kForeground)
                    b[i] += w;
                else if (lq == kHardBoundary)
                    b[i] += 0.5 * w;
                else if (lq != kBackground)
                    SetEntry(A, m_unknownIndex[q], i, -w);
            }
            if (priorTerm) {
                if (label == kSoftBoundary) {
                    SetEntry(A, i, i, gamma + sum + s);
                    b[i] += gamma * prior[c] + 0.5 * s;
                } else {
                    SetEntry(A, i, i, gamma + sum);
                    b[i] += gamma * prior[c];
                }
            } else if (label == kSoftBoundary) {
                SetEntry(A, i, i, sum + s);
                b[i] += 0.5 * s;
            } else {
                SetEntry(A, i, i, sum);
            }
        }
    }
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

    const double w0 = StageClock();
    CalcPixelValueDistanceImage();
    if (edgeWeightType == 2)
        CalcPixelValueDistanceImage(m_prior);
    const bool storedDistances = edgeWeightType >= 0 && edgeWeightType <= 2;
    if (storedDistances)
        CalcEdgeDistanceImage();
    const double w1 = StageClock();
    RecordStage("distanceImages", w1 - w0);

    const int unknowns = NumberUnknownsRowMajor();
    std::cout << "Number of unknowns: " << unknowns << std::endl;

    std::vector<double> x(unknowns, 0.0);
    std::vector<double> b(unknowns, 0.0);
    SparseMatrix A(unknowns, unknowns);
    SetStartValue(incremental, x);
    AssembleUnknownSystem(storedDistances, false, A, b);
    RecordStage("assembly", StageClock() - w1);

    SolveNormalEquations(A, b, x);
    WriteAlpha(x, 0);
    return 0;
}

int CRandomWalks::SolvePriorSystem(bool incremental)
{
    ResetSolveTimes();
    const double w1 = StageClock();

    const int unknowns = NumberUnknownsRowMajor();
    long counts[4];
    CountSeedCodes(counts);
    std::cout << "Number of seeds: " << counts[0] << ", " << counts[1] << ", " << counts[2] << ", " << counts[3]
              << std::endl;
    std::cout << "Number of unknowns: " << unknowns << std::endl;

    std::vector<double> x(unknowns, 0.0);
    std::vector<double> b(unknowns, 0.0);
    SparseMatrix A(unknowns, unknowns);
    SetStartValue(incremental, x);
    AssembleUnknownSystem(false, true, A, b);

    const double t0 = ProcessCpuTime();
    RecordStage("assembly", StageClock() - w1);
    SolveNormalEquations(A, b, x);
    const double t1 = ProcessCpuTime();
    std::cout << "Time (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")" << std::endl;

    WriteAlpha(x, 0);
    SaveAlphaIfResultsFolder(m_alphaMap);
    return 0;
}

int CRandomWalks::SolveBlockSystem()
{
    const int width = m_seedMap.cols;
    const int height = m_seedMap.rows;
    const size_t pixels = static_cast<size_t>(width) * height;

    ResetSolveTimes();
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
        const double n0 = StageClock();
        SparseMatrix Bk(unknowns, seeds);
        SparseMatrix LU(unknowns, unknowns);
        ExtractBlock(A, seeds, unknowns, 0, seeds, Bk);
        ExtractBlock(A, seeds, unknowns, seeds, unknowns, LU);
        SparseMatrix C(unknowns, unknowns);
        C.triangular = true;
        MultiplyByTranspose(LU, C);
        std::vector<double> r(unknowns, 0.0);
        Multiply(Bk, xs, r);
        std::vector<double> rhs(unknowns, 0.0);
        Multiply(LU, r, rhs);
        RecordStage("normalEquations", StageClock() - n0);
        FactorAndSolve(C, x, rhs, false);
    }
    const double t1 = ProcessCpuTime();
    std::cout << "Time (start, end, duration) = (" << t0 << ", " << t1 << ", " << t1 - t0 << ")" << std::endl;

    WriteAlpha(x, seeds);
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
