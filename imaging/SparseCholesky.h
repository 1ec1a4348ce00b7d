#pragma once

#include <memory>
#include <vector>

#include "imaging/LargeBlocks.h"

// Flag values of the compressed-column hand-over.
constexpr int TAUCS_LOWER = 1;
constexpr int TAUCS_TRIANGULAR = 4;
constexpr int TAUCS_SYMMETRIC = 8;
constexpr int TAUCS_DOUBLE = 2048;

// Compressed-column matrix: n columns, m rows; column j holds entries
// colptr[j] .. colptr[j+1]-1 of rowind/values (row indices need not be sorted).
// A frame's system is tens of megabytes written once per press: its arrays
// live in large blocks, whose huge pages spare a page fault per 4 KB.
struct CompressedColumnMatrix {
    template <typename T>
    using Array = std::vector<T, LargeBlockAllocator<T>>;
    int m = 0;
    int n = 0;
    int flags = 0;
    Array<int> colptr;
    Array<int> rowind;
    Array<double> values;
};

// Result codes of the factor and solve calls.
constexpr int kSolverSuccess = 0;
constexpr int kSolverError = -1;          // bad input or internal failure
constexpr int kSolverNoMemory = -2;
constexpr int kSolverNotPositiveDefinite = -3;
constexpr int kSolverOverBudget = -4;     // the analysed factor would not fit the memory budget

class SparseFactor; // an LL^T factor, opaque

// Lets callers hold std::unique_ptr<SparseFactor> while the type stays incomplete.
template <>
struct std::default_delete<SparseFactor> {
    void operator()(SparseFactor* factor) const;
};

// Fill-reducing orderings of the factorisation.
constexpr int kOrderingAuto = 0;     // AMD, then METIS when AMD fills in badly
constexpr int kOrderingAmd = 1;
constexpr int kOrderingMetis = 2;
constexpr int kOrderingNestedDissection = 3; // CHOLMOD's own nested dissection over METIS

// How the factorisation runs; the defaults are the fastest measured on
// grid Laplacians (see bench/sparse_cholesky.cpp).
struct CholeskyOptions {
    int ordering = kOrderingAmd;
    bool supernodal = true;
    bool log = true; // summary lines on standard output
    // The numeric factorisation is refused (kSolverOverBudget) when the
    // analysis estimates more bytes than this; 0 means no limit.
    double memoryBudgetBytes = 0.0;
    // A supernodal factor of at least this many columns is cut near the top of
    // its elimination tree into two parts factored beside each other, when a
    // balanced cut exists (see SubtreeSplit.h). The result does not depend on
    // the number of threads, only on this setting.
    int splitMinimumColumns = 40000;
};

// Factors a symmetric positive-definite matrix given by its lower triangle
// (flags with TAUCS_SYMMETRIC | TAUCS_LOWER) as LL^T. The solver's log goes to
// standard output. Returns kSolverSuccess or one of the error codes above.
// On failure `factor` still holds an object, without a usable factor, so that
// CholeskySolve on it returns an error code instead of touching a null pointer.
int CholeskyFactor(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor);
int CholeskyFactor(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor,
                   const CholeskyOptions& options);
// The two halves of CholeskyFactor. The analysis picks the fill-reducing
// ordering (or takes `ordering`, a permutation of 0..n-1, instead) and lays out
// the factor's structure; the refactorisation computes the numbers, and may be
// repeated for any matrix with the pattern that was analysed. A failed
// refactorisation leaves the factor unusable until the next successful one.
int CholeskyAnalyze(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor,
                    const CholeskyOptions& options, const std::vector<int>* ordering = nullptr);
int CholeskyRefactor(const CompressedColumnMatrix& a, SparseFactor& factor, const CholeskyOptions& options);
// Frees the factor's numbers and keeps its analysis (ordering and structure),
// so that a refactorisation or a restricted ordering can still use it while
// the memory of the numbers is given back before the next system is built.
// Solving needs a refactorisation afterwards.
void CholeskyDropValues(SparseFactor& factor);
// The fill-reducing permutation of an analysed factor: entry k is the column of
// A that became column k of L. Empty before an analysis.
std::vector<int> CholeskyOrdering(const SparseFactor& factor);
int CholeskyDimension(const SparseFactor& factor);
// Solves A x = b with an existing factor (x and b of length n); reusable for many right-hand sides.
int CholeskySolve(const SparseFactor& factor, const double* b, double* x);
void CholeskyFree(std::unique_ptr<SparseFactor>& factor);

// Size of a successful factor: stored entries of L, the flop count of the
// factorisation and the bytes it takes at its peak (all 0 for a failed one).
struct CholeskyStats {
    double nonZeros = 0.0;
    double flops = 0.0;
    double bytes = 0.0;
};
CholeskyStats GetCholeskyStats(const SparseFactor& factor);
// The same figures as estimated by the analysis, before any numbers exist.
CholeskyStats GetAnalysisStats(const SparseFactor& factor);

// Threads of the BLAS that the supernodal factorisation calls; one place for
// the whole program, since the BLAS keeps one process-wide setting. Without a
// threaded BLAS (the reference one) nothing changes and BlasThreads() is 1.
// The program starts with one thread unless OPENBLAS_NUM_THREADS (or
// OMP_NUM_THREADS) says otherwise.
void SetBlasThreads(int threads);
int BlasThreads();

// Process CPU time (user plus system), in seconds.
double ProcessCpuTime();
