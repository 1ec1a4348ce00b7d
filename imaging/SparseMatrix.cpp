/*
 * Builds and combines sparse matrices held as one growable entry list per row, then packs them for
 * the Cholesky solver. Products and transposes are written through AddEntry, which accumulates, or
 * SetEntry, which overwrites; both search the row first, so a column appears at most once in a
 * row. Destinations are never cleared, so earlier entries stay unless overwritten.
 */
#include "imaging/SparseMatrix.h"

#include <cassert>

SparseMatrix::SparseMatrix(int rows, int cols)
    : cols(cols), rows(rows), rowData(rows > 0 ? rows : 0)
{
}

// The search is linear in the row's length, which suits short rows. The triangular flag is not
// consulted here; callers in this file test it first.
void AddEntry(SparseMatrix& m, int row, int col, double v)
{
    assert(row >= 0 && row < m.rows);
    SparseRow& r = m.rowData[row];
    const size_t count = r.columns.size();
    for (size_t k = 0; k < count; ++k) {
        if (r.columns[k] == col) {
            r.values[k] += v;
            return;
        }
    }
    r.columns.push_back(col);
    r.values.push_back(v);
}

void SetEntry(SparseMatrix& m, int row, int col, double v)
{
    assert(row >= 0 && row < m.rows);
    SparseRow& r = m.rowData[row];
    const size_t count = r.columns.size();
    for (size_t k = 0; k < count; ++k) {
        if (r.columns[k] == col) {
            r.values[k] = v;
            return;
        }
    }
    r.columns.push_back(col);
    r.values.push_back(v);
}

// Computes y = a * x. x needs a value for each column stored in a, and must not be the same vector
// as y, since y[i] is written while later rows still read x.
void Multiply(const SparseMatrix& a, const std::vector<double>& x, std::vector<double>& y)
{
    // A short y would be written past its end; a longer one keeps its tail.
    if (y.size() < static_cast<size_t>(a.rows))
        y.resize(a.rows);
    for (int i = 0; i < a.rows; ++i) {
        const SparseRow& r = a.rowData[i];
        double sum = 0.0;
        const size_t count = r.columns.size();
        for (size_t k = 0; k < count; ++k)
            sum += r.values[k] * x[r.columns[k]];
        y[i] = sum;
    }
}

void Transpose(const SparseMatrix& a, SparseMatrix& t)
{
    for (int i = 0; i < a.rows; ++i) {
        const SparseRow& r = a.rowData[i];
        const size_t count = r.columns.size();
        for (size_t k = 0; k < count; ++k) {
            const int c = r.columns[k];
            // Entry (i, c) lands at (c, i), so a triangular t keeps it only when its new column i
            // is at least its new row c.
            if (!t.triangular || i >= c)
                SetEntry(t, c, i, r.values[k]);
        }
    }
}

void MultiplyTransposed(const SparseMatrix& a, const std::vector<double>& x, std::vector<double>& y)
{
    SparseMatrix t(a.cols, a.rows);
    Transpose(a, t);
    Multiply(t, x, y);
}

void AddScaledRow(SparseMatrix& c, int i, double s, const SparseMatrix& b, int k)
{
    const SparseRow& r = b.rowData[k];
    const size_t count = r.columns.size();
    for (size_t e = 0; e < count; ++e) {
        const int col = r.columns[e];
        if (!c.triangular || col >= i)
            AddEntry(c, i, col, s * r.values[e]);
    }
}

// Adds a * aᵀ to c: row i gains a(i, k) times row k of the transpose, for each stored k.
// Transposing first makes column k of a readable as one row.
void MultiplyByTranspose(const SparseMatrix& a, SparseMatrix& c)
{
    SparseMatrix t(a.cols, a.rows);
    Transpose(a, t);
    for (int i = 0; i < a.rows; ++i) {
        const SparseRow& r = a.rowData[i];
        const size_t count = r.columns.size();
        for (size_t k = 0; k < count; ++k)
            AddScaledRow(c, i, r.values[k], t, r.columns[k]);
    }
}

void ExtractBlock(const SparseMatrix& s, int firstRow, int rowCount, int firstCol, int colCount, SparseMatrix& d)
{
    for (int i = 0; i < rowCount; ++i) {
        const SparseRow& r = s.rowData[firstRow + i];
        const size_t count = r.columns.size();
        for (size_t k = 0; k < count; ++k) {
            const int c = r.columns[k];
            // With firstCol 2 and colCount 3, columns 2 to 4 pass and become 0 to 2.
            if (c < firstCol || c >= firstCol + colCount)
                continue;
            if (!d.triangular || c - firstCol >= i)
                SetEntry(d, i, c - firstCol, r.values[k]);
        }
    }
}

CompressedColumnMatrix* ToCompressedColumn(SparseMatrix& s, int m)
{
    // Frees the previous conversion before building the next, so pointers returned earlier become
    // invalid. The matrix owns the result.
    s.solverCache.reset();

    size_t total = 0;
    for (const SparseRow& r : s.rowData)
        total += r.columns.size();

    auto cc = std::make_unique<CompressedColumnMatrix>();
    cc->m = m;
    cc->n = s.rows;
    cc->flags = TAUCS_DOUBLE;
    if (s.triangular)
        cc->flags |= TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER;
    cc->colptr.reserve(s.rowData.size() + 1);
    cc->rowind.reserve(total);
    cc->values.reserve(total);

    // Rows with 2, 0 and 3 entries give colptr 0, 2, 2, 5. Indices within a column keep insertion
    // order, not sorted order.
    cc->colptr.push_back(0);
    for (const SparseRow& r : s.rowData) {
        cc->rowind.insert(cc->rowind.end(), r.columns.begin(), r.columns.end());
        cc->values.insert(cc->values.end(), r.values.begin(), r.values.end());
        cc->colptr.push_back(static_cast<int>(cc->rowind.size()));
    }

    s.solverCache = std::move(cc);
    return s.solverCache.get();
}
