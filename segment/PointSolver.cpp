/*
 * Moves the points of a closed outline by linear least squares: each point tries to keep its
 * offset from its two neighbours, while anchors pull points towards targets, stay flags hold
 * points near their present place and fixed points shift by given displacements. SetFixedPoints
 * splits the points into fixed ones and numbered unknowns, and Solve builds its matrix on that
 * numbering. Outlines of one or two points go through SolveWithoutShape instead of the sparse
 * solver.
 */
#include "segment/PointSolver.h"

#include <algorithm>

#include "imaging/SparseCholesky.h"
#include "imaging/SparseMatrix.h"
#include "imaging/DiagnosticLog.h"

CPointSolver::CPointSolver(std::vector<Point2D>& points)
    : m_points(points)
{
    SetFixedPoints({});
}

CPointSolver::~CPointSolver() = default;

// Indices outside the point list are dropped. Free points are numbered in order without gaps,
// because the numbers become matrix rows: with four points and point 1 fixed, m_unknown is {0, -1,
// 1, 2} and m_unknownCount is 3.
void CPointSolver::SetFixedPoints(const std::map<int32_t, Point2D>& displacements)
{
    const int n = static_cast<int>(m_points.size());
    m_displacements.clear();
    for (const auto& [index, offset] : displacements)
        if (index >= 0 && index < n)
            m_displacements[index] = offset;
    m_fixed.assign(n, 0);
    for (const auto& entry : m_displacements)
        m_fixed[entry.first] = 1;
    m_unknown.assign(n, -1);
    m_unknownCount = 0;
    for (int k = 0; k < n; ++k)
        if (!IsFixed(k))
            m_unknown[k] = m_unknownCount++;
}

namespace {

// Weights are looked up by point index, not by position in the anchor list; a point past the end
// of the list weighs 1.
double AnchorWeight(const std::vector<double>& weights, int k)
{
    return k < static_cast<int>(weights.size()) ? weights[k] : 1.0;
}

bool StayFlagged(const std::vector<int32_t>& flags, int k)
{
    return k < static_cast<int>(flags.size()) && flags[k] == 1;
}

} // namespace

void CPointSolver::SolveWithoutShape()
{
    const int n = static_cast<int>(m_points.size());
    // Per free point the least-squares solution of its anchor and stay equations alone.
    std::vector<double> sumX(n, 0.0), sumY(n, 0.0), sumW(n, 0.0);
    const size_t anchors = std::min(anchorIndices.size(), anchorTargets.size());
    for (size_t j = 0; j < anchors; ++j) {
        const int k = anchorIndices[j];
        if (k < 0 || k >= n || IsFixed(k))
            continue;
        // The equation w * x = w * target counts with w * w once squared. A point at x = 0 that
        // stays and has one anchor at 10 with weight 2 lands at (4 * 10 + 0) / (4 + 1) = 8.
        const double w = AnchorWeight(weights, k);
        sumX[k] += w * w * anchorTargets[j].x;
        sumY[k] += w * w * anchorTargets[j].y;
        sumW[k] += w * w;
    }
    for (int k = 0; k < n; ++k) {
        if (IsFixed(k)) {
            const Point2D& d = m_displacements[k];
            m_points[k].x += d.x;
            m_points[k].y += d.y;
            continue;
        }
        if (StayFlagged(stayFlags, k)) {
            sumX[k] += m_points[k].x;
            sumY[k] += m_points[k].y;
            sumW[k] += 1.0;
        }
        // With neither anchor nor stay the sum is zero and the point keeps its position.
        if (sumW[k] > 0.0)
            m_points[k] = {sumX[k] / sumW[k], sumY[k] / sumW[k]};
    }
}

void CPointSolver::Solve()
{
    m_succeeded = true;
    const int n = static_cast<int>(m_points.size());
    // The point count has changed since the numbering was made. The copy is needed because
    // SetFixedPoints clears m_displacements before it reads its argument.
    if (static_cast<int>(m_fixed.size()) != n) {
        const std::map<int32_t, Point2D> kept = m_displacements;
        SetFixedPoints(kept);
    }
    if (n == 0)
        return;
    if (n < 3) {
        SolveWithoutShape();
        return;
    }
    const int u = m_unknownCount;

    // Equations: n shape, then one per anchor in list order, then the stays.
    // Anchors on fixed or unknown points get no entry (an empty column changes
    // nothing), so bad input cannot index past the unknowns.
    const int a = static_cast<int>(std::min(anchorIndices.size(), anchorTargets.size()));
    int s = 0;
    for (int k = 0; k < n; ++k)
        if (StayFlagged(stayFlags, k) && !IsFixed(k))
            ++s;
    const int equations = n + a + s;

    std::vector<double> delta[2] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    std::vector<double> fixedRhs[2] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    // Rows are unknowns and columns are equations, so M times its transpose gives the normal
    // matrix, and M times b gives the matching right-hand side.
    SparseMatrix M(u, equations);

    for (int e = 0; e < n; ++e) {
        const int prev = (e - 1 + n) % n;
        const int next = (e + 1) % n;
        // Neighbours wrap round at the ends. For x values 0, 4, 2 the middle point gets 2 * 4 - 0
        // - 2 = 6.
        delta[0][e] = 2.0 * m_points[e].x - m_points[prev].x - m_points[next].x;
        delta[1][e] = 2.0 * m_points[e].y - m_points[prev].y - m_points[next].y;
        for (const int k : {prev, next, e}) {
            if (IsFixed(k)) {
                const Point2D& d = m_displacements[k];
                const double px = m_points[k].x + d.x;
                const double py = m_points[k].y + d.y;
                // A fixed point's final position is known, so its term moves to the right-hand
                // side with the sign reversed: 2 becomes -2 * px, and -1 becomes +px.
                if (k == e) {
                    fixedRhs[0][e] -= 2.0 * px;
                    fixedRhs[1][e] -= 2.0 * py;
                } else {
                    fixedRhs[0][e] += px;
                    fixedRhs[1][e] += py;
                }
            } else {
                SetEntry(M, m_unknown[k], e, k == e ? 2.0 : -1.0);
            }
        }
    }

    std::vector<double> b[2] = {std::vector<double>(equations, 0.0), std::vector<double>(equations, 0.0)};
    for (int j = 0; j < a; ++j) {
        const int k = anchorIndices[j];
        if (k < 0 || k >= n || IsFixed(k))
            continue;
        const double w = AnchorWeight(weights, k);
        SetEntry(M, m_unknown[k], n + j, w);
        b[0][n + j] = w * anchorTargets[j].x;
        b[1][n + j] = w * anchorTargets[j].y;
    }
    int equation = n + a;
    for (int k = 0; k < n; ++k) {
        if (!StayFlagged(stayFlags, k) || IsFixed(k))
            continue;
        SetEntry(M, m_unknown[k], equation, 1.0);
        b[0][equation] = m_points[k].x;
        b[1][equation] = m_points[k].y;
        ++equation;
    }
    for (int c = 0; c < 2; ++c)
        for (int e = 0; e < n; ++e)
            b[c][e] = delta[c][e] + fixedRhs[c][e];

    std::vector<double> solution[2] = {std::vector<double>(u, 0.0), std::vector<double>(u, 0.0)};
    if (u > 0) {
        SparseMatrix C(u, u);
        C.triangular = true;
        MultiplyByTranspose(M, C);
        CompressedColumnMatrix* normal = ToCompressedColumn(C, u);

        // Both coordinates share the same matrix, so one factor serves both solves.
        std::unique_ptr<SparseFactor> factor;
        int result = CholeskyFactor(*normal, factor);
        if (result != kSolverSuccess) {
            DiagnosticLog() << "taucs_linsolve error:" << result << std::endl;
            m_succeeded = false;
        }
        for (int c = 0; c < 2; ++c) {
            std::vector<double> atb(u, 0.0);
            Multiply(M, b[c], atb);
            result = factor ? CholeskySolve(*factor, atb.data(), solution[c].data()) : kSolverError;
            if (result != kSolverSuccess) {
                DiagnosticLog() << "taucs_linsolve error:" << result << std::endl;
                m_succeeded = false;
            }
        }
        CholeskyFree(factor);
    }
    // The solution arrays are meaningless after a failure: keep the points.
    if (!m_succeeded)
        return;

    // Displacements stay stored after this, so another Solve shifts the fixed points again.
    for (int i = 0; i < n; ++i) {
        if (IsFixed(i)) {
            const Point2D& d = m_displacements[i];
            m_points[i].x += d.x;
            m_points[i].y += d.y;
        } else {
            m_points[i] = {solution[0][m_unknown[i]], solution[1][m_unknown[i]]};
        }
    }
}
