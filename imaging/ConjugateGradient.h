#pragma once

#include <functional>

#include "imaging/SparseCholesky.h"

// y = A x for a symmetric matrix given by its lower triangle in compressed
// columns (the solver's hand-over form); x and y of length n, not overlapping.
void MultiplySymmetricLower(const CompressedColumnMatrix& a, const double* x, double* y);

struct ConjugateGradientResult {
    int iterations = 0;
    double relativeResidual = 0.0; // |b - A x| / |b| at the end
    bool converged = false;
};

// Preconditioned conjugate gradient for A x = b, A symmetric positive
// definite (lower triangle in compressed columns), starting from the x given.
// `precondition(r, z)` applies an approximate inverse of A (z = M^-1 r). Stops
// once |b - A x| <= tolerance * |b| or after maxIterations; x holds the last
// iterate either way.
ConjugateGradientResult PreconditionedConjugateGradient(
    const CompressedColumnMatrix& a, const double* b, double* x,
    const std::function<void(const double* r, double* z)>& precondition, double tolerance, int maxIterations);
