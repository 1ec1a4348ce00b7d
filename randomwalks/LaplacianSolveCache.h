#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "imaging/SparseCholesky.h"

// An analysis made from the seeds alone while the press computes the numbers:
// its factor's structure and the pixels of the unknowns it belongs to.
struct PreparedAnalysis {
    int code = kSolverError;
    std::unique_ptr<SparseFactor> factor;
    std::vector<int32_t> pixels;
};

// What one accurate-mode press leaves for the next: the factor of its system
// (with the analysis, which stays valid while the unknowns stay) and its
// solution, both tied to the pixels that were unknowns.
struct LaplacianSolveCache {
    int rows = 0;
    int cols = 0;
    int model = -1;
    // The unknowns the factor belongs to, by number: their pixels (row * width + col).
    std::vector<int32_t> factorPixels;
    std::unique_ptr<SparseFactor> factor;
    // The last solution, by pixel; NaN where the pixel was not an unknown.
    std::vector<double> solutionByPixel;
    // The press's analysis, if one is under way or done and not yet taken.
    // Declared last: destroying the cache waits for it before the rest goes.
    std::future<PreparedAnalysis> prepared;
};
