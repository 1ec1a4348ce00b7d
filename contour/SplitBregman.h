#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "contour/DiagonalSweep.h"

// Building blocks of the split-Bregman active contour. Every array holds nx * ny
// floats stored column by column: pixel (x, y) is element x * ny + y. They need
// nx >= 3 and ny >= 3.

// Blend weight between the colour-model term and the segmenter's probability map.
float BlendWeight(int separationFlag, float separationScore);

// The edge weight w = g * sqrt(g) of an edge-map value g (below 0 counts as 0):
// the contour's total variation is weighted by tau = 1000 * g^(3/4), and
// tau^2 = 10^6 * w is what the shrink step compares against.
float ContourEdgeWeight(float g);

// K = 10^6 / Mu^2: w * K is the square of the shrink threshold tau / Mu.
float ShrinkFactor(float mu);

// Runs body(x) for every column x from `first` to `last` - 1; the columns must be
// independent, as they go in parallel blocks.
template <typename Body>
void ForEachColumn(int first, int last, Body&& body)
{
    tbb::parallel_for(tbb::blocked_range<int>(first, last, 32), [&](const tbb::blocked_range<int>& columns) {
        for (int x = columns.begin(); x < columns.end(); ++x)
            body(x);
    });
}
template <typename Body>
void ForEachColumn(int nx, Body&& body)
{
    ForEachColumn(0, nx, body);
}

// The part of each pixel's Gauss-Seidel update that stays fixed during the inner
// loop: alpha / n - cn * r, with n the pixel's in-image neighbour count and cn
// one of c4, c3, c2. f is in the column order, or with `order` in its diagonal
// order, ready for the sweeps.
void ComputeSweepConstants(const float* dx, const float* dy, const float* bx, const float* by, const float* r,
                           int nx, int ny, float c4, float c3, float c2, float* f,
                           const DiagonalGrid* order = nullptr);

// Shrinks u's forward differences plus b into d with threshold sqrt(w * shrink),
// then updates b. The vector width changes the speed only.
void ShrinkAndUpdate(const float* u, const float* w, float shrink, int nx, int ny,
                     float* dx, float* dy, float* bx, float* by, SweepWidth width = SweepWidth::Widest);

// Between two states of u (column by column): the sum of the squared changes
// and the two sums of squares. Columns are summed in parallel and then added in
// order, so the sums do not depend on the threads.
struct ChangeSums {
    double change = 0.0;
    double oldNorm = 0.0;
    double newNorm = 0.0;
};
ChangeSums SumsOfChange(const float* u, const float* previous, int nx, int ny,
                        SweepWidth width = SweepWidth::Widest);

// After the sweeps, in one pass over the arrays: u's columns out of the sweeps'
// diagonal order (`swept`), the shrink step on them (as ShrinkAndUpdate), and the
// change sums against `columns`, which holds u's previous columns and takes the
// new ones (as SumsOfChange). With `next`, also the sweep constants of the next
// round from the shrunk d and b, in the diagonal order (as ComputeSweepConstants).
// Every value and sum is the same as the separate passes give.
struct NextSweepConstants {
    const float* r;
    float c4, c3, c2;
    float* f;
};
ChangeSums ShrinkFromDiagonals(const float* swept, const DiagonalGrid& grid, const float* w, float shrink, float* dx,
                               float* dy, float* bx, float* by, float* columns,
                               const NextSweepConstants* next = nullptr);
