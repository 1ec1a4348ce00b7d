#pragma once

#include <memory>
#include <vector>

// Flag values of the compressed-column hand-over.
constexpr int TAUCS_LOWER = 1;
constexpr int TAUCS_TRIANGULAR = 4;
constexpr int TAUCS_SYMMETRIC = 8;
constexpr int TAUCS_DOUBLE = 2048;

// Compressed-column matrix: n columns, m rows; column j holds entries
// colptr[j] .. colptr[j+1]-1 of rowind/values (row indices need not be sorted).
struct CompressedColumnMatrix {
    int m = 0;
    int n = 0;
    int flags = 0;
    std::vector<int> colptr;
    std::vector<int> rowind;
    std::vector<double> values;
};

// Result codes of the factor and solve calls.
constexpr int kSolverSuccess = 0;
constexpr int kSolverError = -1;          // bad input or internal failure
constexpr int kSolverNoMemory = -2;
constexpr int kSolverNotPositiveDefinite = -3;

class SparseFactor; // an LL^T factor, opaque

// Factors a symmetric positive-definite matrix given by its lower triangle
// (flags with TAUCS_SYMMETRIC | TAUCS_LOWER) as LL^T. The solver's log goes to
// standard output. Returns kSolverSuccess or one of the error codes above.
int CholeskyFactor(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor);
// Solves A x = b with an existing factor (x and b of length n); reusable for many right-hand sides.
int CholeskySolve(const SparseFactor& factor, const double* b, double* x);
void CholeskyFree(std::unique_ptr<SparseFactor>& factor);

// Process CPU time (user plus system), in seconds.
double ProcessCpuTime();
