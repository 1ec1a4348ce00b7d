#pragma once

#include <cholmod.h>

#include <memory>
#include <vector>

#include "imaging/SparseCholesky.h"

// A supernodal factorisation cut near the top of its elimination tree, so that
// it runs on two cores. Below a few top supernodes the tree falls into
// subtrees that share no entry of the matrix; they are dealt into two parts of
// about equal work. Each part is factored by itself together with the top
// columns (a principal submatrix, so positive definite), on a core of its own.
// The top's own system, the Schur complement of both parts, is small and dense:
// T = P0 + P1 - S, where S is the top's block of the matrix and Pb the product
// of part b's trailing factor block with its transpose (S minus part b's
// contribution). A solve runs the parts' forward and backward substitutions
// beside each other and T's in between.
class SubtreeSplit {
    // Frame-sized arrays, touched on every press: huge pages spare their faults.
    template <typename T>
    using Array = CompressedColumnMatrix::Array<T>;

public:
    SubtreeSplit() = default;
    ~SubtreeSplit();
    SubtreeSplit(const SubtreeSplit&) = delete;
    SubtreeSplit& operator=(const SubtreeSplit&) = delete;

    // Plans the cut from the fill-reducing `ordering` of `a` (entry k is the
    // column of A eliminated k-th), the factor's column counts in that order
    // and its elimination tree (`parent`, worked out here when null), then
    // analyses the two parts. Null when no cut pays (a small system, no
    // balanced cut below a small top), when the factor (estimated at
    // `factorBytes`) is too large to carry the parts' extra memory, or when the
    // parts' analysis fails.
    static std::unique_ptr<SubtreeSplit> Make(const CompressedColumnMatrix& a, const int* ordering, const int* parent,
                                              const int* columnCounts, const CholeskyOptions& options,
                                              double factorBytes);
    // What the numeric factorisation of both parts will hold at its peak.
    double EstimatedBytes() const;

    // Computes the numbers for a matrix whose pattern lies within the analysed
    // one. Returns kSolverSuccess or a solver code.
    int Factor(const CompressedColumnMatrix& a);
    int Solve(const double* b, double* x) const;
    void DropValues();
    int TopColumns() const { return m_top; }

private:
    struct Part {
        Part();
        ~Part();
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;
        mutable cholmod_common common;
        cholmod_factor* factor = nullptr;
        // Columns of A in the part's order: its subtrees' columns, then the top.
        Array<int> columns;
        // The trailing top x top block of the part's factor, dense, column-major.
        Array<double> trailing;
        // Its product with its transpose, upper triangle in reversed order.
        Array<double> product;
        mutable cholmod_dense* x = nullptr;
        mutable cholmod_dense* y = nullptr;
        mutable cholmod_dense* e = nullptr;
        mutable Array<double> rhs;
    };

    // The part's own system, lower triangle in its order: with the natural
    // ordering CHOLMOD then factors it in place, without a permuted copy.
    bool BuildPartMatrix(const CompressedColumnMatrix& a, int part, CompressedColumnMatrix& local) const;
    int LocalIndex(int column, int part) const;
    int FactorPart(const CompressedColumnMatrix& a, int part);
    bool ForwardPart(const double* b, int part, double* contribution) const;
    bool BackwardPart(const double* top, int part, double* x) const;

    int m_n = 0;
    int m_top = 0;
    // Per column of A: its part (0, 1, or 2 for the top) and its place in it.
    Array<signed char> m_label;
    Array<int> m_place;
    std::vector<int> m_topColumns;
    Part m_parts[2];
    // Cholesky factor of the top's Schur complement, lower, column-major.
    Array<double> m_schur;
    bool m_valid = false;
};
