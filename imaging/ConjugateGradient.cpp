/*
 * Solves a symmetric system iteratively, using the matrix only through products with its stored
 * lower triangle. The solver carries the residual along with x, so a round costs one matrix
 * product and at most one call of the preconditioner. Its work vectors are local to the call, and
 * x is updated in place.
 */
#include "imaging/ConjugateGradient.h"

#include <cmath>
#include <vector>

namespace {

double Dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

void MultiplySymmetricLower(const CompressedColumnMatrix& a, const double* x, double* y)
{
    for (int i = 0; i < a.n; ++i)
        y[i] = 0.0;
    for (int j = 0; j < a.n; ++j) {
        const double xj = x[j];
        double yj = 0.0;
        for (int k = a.colptr[j]; k < a.colptr[j + 1]; ++k) {
            const int i = a.rowind[k];
            const double v = a.values[k];
            // An entry off the diagonal also stands for its mirror image: a value 2 at row 1,
            // column 0 adds 2 * x[0] to y[1] and 2 * x[1] to y[0]. The diagonal counts once.
            if (i == j) {
                yj += v * xj;
            } else {
                y[i] += v * xj;
                yj += v * x[i];
            }
        }
        // Added, not assigned: earlier columns may already have put their share into y[j].
        y[j] += yj;
    }
}

ConjugateGradientResult PreconditionedConjugateGradient(
    const CompressedColumnMatrix& a, const double* b, double* x,
    const std::function<void(const double* r, double* z)>& precondition, double tolerance, int maxIterations)
{
    ConjugateGradientResult result;
    const size_t n = static_cast<size_t>(a.n);
    std::vector<double> r(n), z(n), p(n), q(n);
    MultiplySymmetricLower(a, x, q.data());
    double bNorm = 0.0;
    for (size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        bNorm += b[i] * b[i];
    }
    bNorm = std::sqrt(bNorm);
    // b = 0 has the solution 0, which a relative residual cannot measure.
    const double scale = bNorm > 0.0 ? bNorm : 1.0;
    double rNorm = std::sqrt(Dot(r, r));
    result.relativeResidual = rNorm / scale;
    if (bNorm == 0.0) {
        for (size_t i = 0; i < n; ++i)
            x[i] = 0.0;
        result.relativeResidual = 0.0;
        result.converged = true;
        return result;
    }
    if (result.relativeResidual <= tolerance) {
        result.converged = true;
        return result;
    }

    precondition(r.data(), z.data());
    p = z;
    double rz = Dot(r, z);
    for (int it = 1; it <= maxIterations; ++it) {
        MultiplySymmetricLower(a, p.data(), q.data());
        // The test below is negated so that a NaN also ends the loop before it reaches x;
        // converged then stays false.
        const double pq = Dot(p, q);
        if (!(pq > 0.0))
            break; // not positive definite, or already exact
        const double alpha = rz / pq;
        for (size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            // Reusing q = A p spares a second product. The residual reported is therefore this
            // updated one, which rounding can part slightly from b - A x.
            r[i] -= alpha * q[i];
        }
        result.iterations = it;
        rNorm = std::sqrt(Dot(r, r));
        result.relativeResidual = rNorm / scale;
        if (result.relativeResidual <= tolerance) {
            result.converged = true;
            break;
        }
        precondition(r.data(), z.data());
        const double rzNext = Dot(r, z);
        // beta needs the old rz, so rz is replaced only afterwards.
        const double beta = rzNext / rz;
        rz = rzNext;
        for (size_t i = 0; i < n; ++i)
            p[i] = z[i] + beta * p[i];
    }
    return result;
}
