#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "imaging/SparseMatrix.h"

namespace {

using Entries = std::vector<std::pair<int, double>>; // (column, value) in stored order

Entries RowEntries(const SparseMatrix& m, int row)
{
    Entries out;
    const SparseRow& r = m.rowData[row];
    EXPECT_EQ(r.columns.size(), r.values.size());
    for (size_t k = 0; k < r.columns.size(); ++k)
        out.emplace_back(r.columns[k], r.values[k]);
    return out;
}

// Dense (row-major) copy of a sparse matrix; entries of one row with the same
// column would be summed, which the operations under test must never produce.
std::vector<std::vector<double>> Dense(const SparseMatrix& m)
{
    std::vector<std::vector<double>> d(m.rows, std::vector<double>(m.cols, 0.0));
    for (int i = 0; i < m.rows; ++i) {
        const SparseRow& r = m.rowData[i];
        for (size_t k = 0; k < r.columns.size(); ++k)
            d[i][r.columns[k]] += r.values[k];
    }
    return d;
}

void ExpectNoRepeatedColumns(const SparseMatrix& m)
{
    for (int i = 0; i < m.rows; ++i) {
        const SparseRow& r = m.rowData[i];
        for (size_t a = 0; a < r.columns.size(); ++a)
            for (size_t b = a + 1; b < r.columns.size(); ++b)
                EXPECT_NE(r.columns[a], r.columns[b]) << "row " << i;
    }
}

void Fill(SparseMatrix& m, const std::vector<std::vector<double>>& dense)
{
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j)
            if (dense[i][j] != 0.0)
                SetEntry(m, i, j, dense[i][j]);
}

// A 4x3 matrix with an empty row and entries stored out of column order.
void FillSample(SparseMatrix& a)
{
    SetEntry(a, 0, 2, 3.0);
    SetEntry(a, 0, 0, 1.0);
    SetEntry(a, 1, 1, -2.0);
    SetEntry(a, 1, 0, 0.5);
    SetEntry(a, 3, 2, 4.0);
    SetEntry(a, 3, 1, 1.5);
    SetEntry(a, 3, 0, -1.0);
}

// [[4, 1], [1, 3]] as a triangular matrix: only the diagonal and the part right of it.
void FillTriangularTwoByTwo(SparseMatrix& m)
{
    m.triangular = true;
    SetEntry(m, 0, 0, 4.0);
    SetEntry(m, 0, 1, 1.0);
    SetEntry(m, 1, 1, 3.0);
}

} // namespace

// The solver's arrays as plain vectors, to compare with literals.
template <typename Array>
std::vector<typename Array::value_type> Plain(const Array& a)
{
    return {a.begin(), a.end()};
}

TEST(SparseMatrixTest, ConstructionGivesEmptyRowsAndNoCache)
{
    SparseMatrix m(3, 5);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 5);
    EXPECT_FALSE(m.triangular);
    EXPECT_EQ(m.solverCache, nullptr);
    ASSERT_EQ(m.rowData.size(), 3u);
    for (const SparseRow& r : m.rowData)
        EXPECT_TRUE(r.columns.empty() && r.values.empty());
}

TEST(SparseMatrixTest, AddEntryAccumulatesAndSetEntryReplaces)
{
    SparseMatrix m(2, 8);
    AddEntry(m, 1, 5, 1.0);
    AddEntry(m, 1, 5, 1.0);
    EXPECT_EQ(RowEntries(m, 1), (Entries{{5, 2.0}}));
    SetEntry(m, 1, 5, 3.0);
    EXPECT_EQ(RowEntries(m, 1), (Entries{{5, 3.0}}));

    // New columns are appended in insertion order; the other row is untouched.
    SetEntry(m, 1, 2, 7.0);
    AddEntry(m, 1, 0, -1.0);
    AddEntry(m, 1, 2, 0.5);
    EXPECT_EQ(RowEntries(m, 1), (Entries{{5, 3.0}, {2, 7.5}, {0, -1.0}}));
    EXPECT_TRUE(RowEntries(m, 0).empty());
}

TEST(SparseMatrixTest, RowWritesIgnoreTriangularFlag)
{
    // Filtering is the job of the matrix operations, not of the row writes.
    SparseMatrix m(3, 3);
    m.triangular = true;
    AddEntry(m, 2, 0, 1.0);
    SetEntry(m, 2, 1, 2.0);
    EXPECT_EQ(RowEntries(m, 2), (Entries{{0, 1.0}, {1, 2.0}}));
}

TEST(SparseMatrixTest, MultiplyUsesStoredEntriesInOrder)
{
    SparseMatrix a(4, 3);
    FillSample(a);
    std::vector<double> x{2.0, -1.0, 0.5};
    std::vector<double> y(4, 99.0); // row 2 is empty: its stale value must go
    Multiply(a, x, y);
    EXPECT_EQ(y, (std::vector<double>{3.5, 3.0, 0.0, -1.5}));

    // Summation follows the entries' stored order: (1e16 + 1) - 1e16 is 0 in
    // doubles, while other orders give 1.
    SparseMatrix b(1, 3);
    SetEntry(b, 0, 0, 1e16);
    SetEntry(b, 0, 1, 1.0);
    SetEntry(b, 0, 2, -1e16);
    std::vector<double> ones(3, 1.0), out(1, 5.0);
    Multiply(b, ones, out);
    EXPECT_EQ(out[0], 0.0);

    // A short output is grown rather than written past its end.
    std::vector<double> shortY;
    Multiply(a, x, shortY);
    EXPECT_EQ(shortY, (std::vector<double>{3.5, 3.0, 0.0, -1.5}));
}

TEST(SparseMatrixTest, MultiplyDoesNotMirrorTriangularMatrix)
{
    SparseMatrix m(2, 2);
    FillTriangularTwoByTwo(m);
    std::vector<double> y;
    Multiply(m, {1.0, 1.0}, y);
    EXPECT_EQ(y, (std::vector<double>{5.0, 3.0}));
}

TEST(SparseMatrixTest, TransposeIntoPlainAndTriangular)
{
    const double a = 1.5, b = -2.0, c = 4.0;
    SparseMatrix m(2, 3);
    SetEntry(m, 0, 1, a);
    SetEntry(m, 1, 0, b);
    SetEntry(m, 1, 2, c);

    SparseMatrix plain(3, 2);
    Transpose(m, plain);
    EXPECT_EQ(RowEntries(plain, 0), (Entries{{1, b}}));
    EXPECT_EQ(RowEntries(plain, 1), (Entries{{0, a}}));
    EXPECT_EQ(RowEntries(plain, 2), (Entries{{1, c}}));

    SparseMatrix tri(3, 2);
    tri.triangular = true;
    Transpose(m, tri);
    EXPECT_EQ(RowEntries(tri, 0), (Entries{{1, b}}));
    EXPECT_TRUE(RowEntries(tri, 1).empty());
    EXPECT_TRUE(RowEntries(tri, 2).empty());
}

TEST(SparseMatrixTest, TransposeOverwritesCoincidingEntriesAndKeepsOthers)
{
    SparseMatrix m(2, 2);
    SetEntry(m, 0, 1, 5.0);
    SparseMatrix t(2, 2);
    SetEntry(t, 1, 0, 100.0); // coincides with the transposed (0,1)
    SetEntry(t, 0, 0, 7.0);   // not touched by the transpose
    Transpose(m, t);
    EXPECT_EQ(RowEntries(t, 0), (Entries{{0, 7.0}}));
    EXPECT_EQ(RowEntries(t, 1), (Entries{{0, 5.0}}));
}

TEST(SparseMatrixTest, MultiplyTransposedMatchesDense)
{
    SparseMatrix a(4, 3);
    FillSample(a);
    const std::vector<double> x{1.0, -2.0, 3.0, 0.25};
    std::vector<double> y(3, 42.0);
    MultiplyTransposed(a, x, y);
    const auto d = Dense(a);
    ASSERT_EQ(y.size(), 3u);
    for (int j = 0; j < 3; ++j) {
        double expected = 0.0;
        for (int i = 0; i < 4; ++i)
            expected += d[i][j] * x[i];
        EXPECT_DOUBLE_EQ(y[j], expected) << "column " << j;
    }
}

TEST(SparseMatrixTest, AddScaledRowPlainAndTriangular)
{
    SparseMatrix b(1, 4);
    SetEntry(b, 0, 3, 1.0);
    SetEntry(b, 0, 0, 2.0);
    SetEntry(b, 0, 2, -1.0);

    struct Case {
        bool triangular;
        Entries expected; // row 2 of C after the call
    };
    const Case cases[] = {
        {false, {{2, 4.0}, {3, 3.0}, {0, 6.0}}},
        {true, {{2, 4.0}, {3, 3.0}}}, // column 0 lies left of the diagonal
    };
    for (const Case& tc : cases) {
        SparseMatrix c(4, 4);
        c.triangular = tc.triangular;
        SetEntry(c, 2, 2, 7.0);
        AddScaledRow(c, 2, 3.0, b, 0);
        EXPECT_EQ(RowEntries(c, 2), tc.expected) << "triangular " << tc.triangular;
    }
}

TEST(SparseMatrixTest, MultiplyByTransposeOfOneRow)
{
    SparseMatrix a(1, 2);
    SetEntry(a, 0, 0, 1.0);
    SetEntry(a, 0, 1, 2.0);
    SparseMatrix c(1, 1);
    MultiplyByTranspose(a, c);
    EXPECT_EQ(RowEntries(c, 0), (Entries{{0, 5.0}}));
}

TEST(SparseMatrixTest, MultiplyByTransposeAccumulatesProduct)
{
    SparseMatrix a(4, 3);
    FillSample(a);
    const auto d = Dense(a);

    for (bool triangular : {false, true}) {
        SparseMatrix c(4, 4);
        c.triangular = triangular;
        SetEntry(c, 1, 1, 10.0); // C += A A^T keeps what was there
        MultiplyByTranspose(a, c);
        ExpectNoRepeatedColumns(c);
        const auto got = Dense(c);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                double expected = 0.0;
                for (int k = 0; k < 3; ++k)
                    expected += d[i][k] * d[j][k];
                if (i == 1 && j == 1)
                    expected += 10.0;
                if (triangular && j < i)
                    expected = 0.0;
                EXPECT_DOUBLE_EQ(got[i][j], expected) << "(" << i << "," << j << ") triangular " << triangular;
            }
        }
        // The empty row of A leaves its row of C empty.
        EXPECT_TRUE(RowEntries(c, 2).empty());
    }
}

TEST(SparseMatrixTest, ExtractBlockCopiesWindow)
{
    SparseMatrix s(4, 4);
    Fill(s, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});

    struct Case {
        bool triangular;
        std::vector<std::vector<double>> expected;
    };
    const Case cases[] = {
        {false, {{6, 7, 8}, {10, 11, 12}}},
        {true, {{6, 7, 8}, {0, 11, 12}}}, // block column 0 lies left of block row 1
    };
    for (const Case& tc : cases) {
        SparseMatrix d(2, 3);
        d.triangular = tc.triangular;
        ExtractBlock(s, 1, 2, 1, 3, d);
        EXPECT_EQ(Dense(d), tc.expected) << "triangular " << tc.triangular;
    }

    // A window that reaches past the block's columns only takes the inside.
    SparseMatrix narrow(1, 1);
    ExtractBlock(s, 3, 1, 2, 1, narrow);
    EXPECT_EQ(RowEntries(narrow, 0), (Entries{{0, 15.0}}));
}

TEST(SparseMatrixTest, ExtractBlockWithoutRowsLeavesTargetUnchanged)
{
    SparseMatrix s(2, 2);
    Fill(s, {{1, 2}, {3, 4}});
    for (int rowCount : {0, -1, -5}) {
        SparseMatrix d(2, 2);
        SetEntry(d, 0, 1, 9.0);
        ExtractBlock(s, 0, rowCount, 0, 2, d);
        EXPECT_EQ(RowEntries(d, 0), (Entries{{1, 9.0}})) << rowCount;
        EXPECT_TRUE(RowEntries(d, 1).empty()) << rowCount;
    }
}

TEST(SparseMatrixTest, ToCompressedColumnOfTriangularMatrix)
{
    SparseMatrix s(2, 2);
    FillTriangularTwoByTwo(s);
    CompressedColumnMatrix* cc = ToCompressedColumn(s, 2);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc, s.solverCache.get());
    EXPECT_EQ(cc->m, 2);
    EXPECT_EQ(cc->n, 2);
    EXPECT_EQ(cc->flags, 2061);
    EXPECT_EQ(Plain(cc->colptr), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(Plain(cc->rowind), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(Plain(cc->values), (std::vector<double>{4.0, 1.0, 3.0}));
}

TEST(SparseMatrixTest, ToCompressedColumnKeepsStoredOrderAndReplacesCache)
{
    SparseMatrix s(3, 4);
    SetEntry(s, 0, 3, 1.0);
    SetEntry(s, 0, 1, 2.0);
    SetEntry(s, 2, 0, 3.0); // row 1 stays empty
    CompressedColumnMatrix* first = ToCompressedColumn(s, 4);
    EXPECT_EQ(first->flags, TAUCS_DOUBLE);
    EXPECT_EQ(first->m, 4);
    EXPECT_EQ(first->n, 3);
    EXPECT_EQ(Plain(first->colptr), (std::vector<int>{0, 2, 2, 3}));
    EXPECT_EQ(Plain(first->rowind), (std::vector<int>{3, 1, 0}));
    EXPECT_EQ(Plain(first->values), (std::vector<double>{1.0, 2.0, 3.0}));

    // A later conversion reflects later edits and becomes the cache.
    AddEntry(s, 1, 2, 5.0);
    CompressedColumnMatrix* second = ToCompressedColumn(s, 4);
    EXPECT_EQ(second, s.solverCache.get());
    EXPECT_EQ(Plain(second->colptr), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(Plain(second->rowind), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(Plain(second->values), (std::vector<double>{1.0, 2.0, 5.0, 3.0}));
}
