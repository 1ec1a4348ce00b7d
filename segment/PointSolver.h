#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "segment/Stroke.h"

class SparseFactor;

// Moves the points of a closed polyline: fixed points take their displacement,
// anchors are pulled towards their targets and the discrete Laplacian of the
// polyline changes as little as possible. One sparse least-squares system,
// factored once and solved for x and for y.
class CPointSolver {
public:
    // The points are held by reference; Solve rewrites them.
    explicit CPointSolver(std::vector<Point2D>& points);
    ~CPointSolver();
    CPointSolver(const CPointSolver&) = delete;
    CPointSolver& operator=(const CPointSolver&) = delete;

    // Point index -> displacement (dx, dy). Keys outside the polyline are ignored.
    void SetFixedPoints(const std::map<int32_t, Point2D>& displacements);
    // Leaves the points unchanged when the factorisation or a solve fails.
    void Solve();
    // False after a Solve whose factorisation or solve failed.
    bool Succeeded() const { return m_succeeded; }

    int32_t fixedCount = 0;
    std::vector<int32_t> anchorIndices;
    std::vector<Point2D> anchorTargets;
    std::vector<double> weights;   // weight of an anchor's equation, by point index
    std::vector<int32_t> stayFlags; // 1: hold the point at its position, weight 1

private:
    bool IsFixed(int k) const { return m_fixed[k] != 0; }
    // Polylines of one or two points have no shape to keep.
    void SolveWithoutShape();

    std::vector<Point2D>& m_points;
    std::map<int32_t, Point2D> m_displacements;
    std::vector<char> m_fixed;
    std::vector<int> m_unknown; // point index -> unknown number, -1 for a fixed point
    int m_unknownCount = 0;
    bool m_succeeded = true;
};
