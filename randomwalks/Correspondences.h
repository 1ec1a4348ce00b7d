#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "segment/Stroke.h"

// The contour point nearest to a point; the first of equally near points wins.
// An empty contour gives index 0 at distance 1e10.
struct NearestContourPoint {
    int32_t index = 0;
    double distance = 1.0e10;
};
NearestContourPoint NearestPoint(const Point2D& point, const std::vector<Point2D>& contour);

// Spreads the contour run that the stroke follows evenly along the stroke,
// appending (contour index, target) pairs in increasing index order. The run is
// found by walking each stroke point's nearest contour point along the stroke,
// so an end that lies nearer the far side of a thin part (a neck) still takes
// the run on the stroke's side, and the walk's direction picks which way round
// the outline the run goes. Prints "Unknown. " and adds nothing when the run has
// no length.
void MatchSoftStroke(const std::vector<Point2D>& contour, const std::vector<Point2D>& points,
                     std::vector<int32_t>& anchorIndices, std::vector<Point2D>& anchorTargets);
// All strokes in order; prints the pairs and writes them to "results/corres-soft.txt"
// when the "results" folder exists.
void MatchSoftStrokes(const std::vector<Point2D>& contour, const std::vector<Stroke>& strokes,
                      std::vector<int32_t>& anchorIndices, std::vector<Point2D>& anchorTargets);

// Every stroke point moves its nearest contour point onto itself; the first
// stroke point that claims a contour point keeps it.
void MatchHardStroke(const std::vector<Point2D>& contour, const std::vector<Point2D>& points,
                     std::map<int32_t, Point2D>& offsets);
// All strokes in order; prints the entries and writes them to "results/corres-hard.txt"
// when the "results" folder exists.
std::map<int32_t, Point2D> MatchHardStrokes(const std::vector<Point2D>& contour, const std::vector<Stroke>& strokes);
