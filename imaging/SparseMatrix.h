#pragma once

#include <memory>
#include <vector>

#include "imaging/SparseCholesky.h"

// One row: parallel lists in insertion order.
struct SparseRow {
    std::vector<double> values;
    std::vector<int> columns;
};

// Row-wise sparse matrix of doubles. With `triangular` set the writing operations
// keep only entries with column >= row; the solver reads row i as column i of
// the lower triangle of a symmetric matrix.
class SparseMatrix {
public:
    SparseMatrix(int rows, int cols);
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;

    int cols;
    int rows;
    bool triangular = false;
    std::unique_ptr<CompressedColumnMatrix> solverCache;
    std::vector<SparseRow> rowData;
};

void AddEntry(SparseMatrix& m, int row, int col, double v);
void SetEntry(SparseMatrix& m, int row, int col, double v);
void Multiply(const SparseMatrix& a, const std::vector<double>& x, std::vector<double>& y);
void Transpose(const SparseMatrix& a, SparseMatrix& t);
void MultiplyTransposed(const SparseMatrix& a, const std::vector<double>& x, std::vector<double>& y);
void AddScaledRow(SparseMatrix& c, int i, double s, const SparseMatrix& b, int k);
void MultiplyByTranspose(const SparseMatrix& a, SparseMatrix& c);
void ExtractBlock(const SparseMatrix& s, int firstRow, int rowCount, int firstCol, int colCount, SparseMatrix& d);
// Converts into the solver's compressed-column form (row i becomes column i),
// stores it in s.solverCache (replacing any previous one) and returns it.
CompressedColumnMatrix* ToCompressedColumn(SparseMatrix& s, int m);
