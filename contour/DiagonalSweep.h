#pragma once

#include <cstddef>
#include <vector>

// The Gauss-Seidel sweep of the active contour, stored and run by anti-diagonals.
//
// The sweep visits the interior column by column (x outer, y inner). A pixel's
// update reads its left and upper neighbours after their update and its right
// and lower neighbours before theirs, so every order in which (x, y) follows
// (x - 1, y) and (x, y - 1) gives exactly the same values. Anti-diagonals
// (x + y constant) are such an order, and the pixels of one anti-diagonal do
// not depend on each other: stored one anti-diagonal after another, a sweep
// runs on contiguous vectors.
class DiagonalGrid {
public:
    // nx >= 3 and ny >= 3.
    DiagonalGrid(int nx, int ny);

    int Width() const { return m_nx; }
    int Height() const { return m_ny; }
    // Position of pixel (x, y) in an array of Width() * Height() floats.
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(m_base[x + y] + x); }
    // m_base[d] + x is the position of pixel (x, d - x).
    std::ptrdiff_t Base(int d) const { return m_base[d]; }

private:
    int m_nx;
    int m_ny;
    std::vector<std::ptrdiff_t> m_base;
};

// Column-major (pixel (x, y) at x * ny + y) into the diagonal order and back.
void ToDiagonals(const float* columns, const DiagonalGrid& grid, float* diagonals);
void FromDiagonals(const float* diagonals, const DiagonalGrid& grid, float* columns);
// Only the columns first .. last - 1, into `columns` from its start (pixel (x, y)
// at (x - first) * ny + y); on the calling thread.
void ColumnsFromDiagonals(const float* diagonals, const DiagonalGrid& grid, int first, int last, float* columns);

// One in-place Gauss-Seidel sweep of u = clamp(mean of in-image neighbours + f, 0, 1),
// u and f in the diagonal order: the interior, then the columns 0 and nx - 1, the
// rows 0 and ny - 1 and the four corners, each value exactly as the column-by-column
// order gives it. Returns the sum of the squared changes, added in one fixed
// order whatever the vector width.
enum class SweepWidth {
    Widest, // the widest vectors the processor has
    Narrow, // four floats at a time, as on any x86-64
};
double GaussSeidelSweep(float* u, const float* f, const DiagonalGrid& grid, SweepWidth width = SweepWidth::Widest);
