#include "randomwalks/Correspondences.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "imaging/OutputFiles.h"

NearestContourPoint NearestPoint(const Point2D& point, const std::vector<Point2D>& contour)
{
    NearestContourPoint best;
    for (size_t i = 0; i < contour.size(); ++i) {
        const double dx = point.x - contour[i].x;
        const double dy = point.y - contour[i].y;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < best.distance) {
            best.distance = d;
            best.index = static_cast<int32_t>(i);
        }
    }
    return best;
}

void MatchSoftStroke(const std::vector<Point2D>& contour, const std::vector<Point2D>& stroke,
                     std::vector<int32_t>& anchorIndices, std::vector<Point2D>& anchorTargets)
{
    // A stroke without points (no path was found) or an empty contour pairs nothing.
    if (stroke.empty() || contour.empty())
        return;
    const int nC = static_cast<int>(contour.size());
    const int n = static_cast<int>(stroke.size());
    int D = NearestPoint(stroke.front(), contour).index;
    int F = NearestPoint(stroke.back(), contour).index;
    if (D == F) {
        std::cout << "Unknown. " << std::endl;
        return;
    }
    // The stroke replaces the shorter of the two runs between its ends. Walking
    // from D to F whatever the drawing direction would, for a stroke drawn
    // against the contour's orientation, squeeze the whole rest of the outline
    // onto the stroke. The run is still walked in increasing index order, so
    // then it meets the stroke from its last point.
    std::vector<Point2D> reversed;
    const std::vector<Point2D>* ordered = &stroke;
    const int forward = (F - D + nC) % nC + 1;
    const int backward = (D - F + nC) % nC + 1;
    if (backward < forward) {
        std::swap(D, F);
        reversed.assign(stroke.rbegin(), stroke.rend());
        ordered = &reversed;
    }
    const std::vector<Point2D>& points = *ordered;
    const int J = D < F ? F - D + 1 : nC - D + F + 1;
    const double X = static_cast<double>(n - 1) / (J - 1);

    anchorIndices.push_back(D);
    anchorTargets.push_back(points.front());
    double t = 0.0;
    for (int k = 1; k < J; ++k) {
        const int idx = (D + k) % nC;
        t += X;
        if (idx == F) {
            // The run's end is the stroke's end; the summed steps may fall a
            // rounding error short of n - 1 and would land a whole point early.
            anchorIndices.push_back(idx);
            anchorTargets.push_back(points.back());
            break;
        }
        const int i = std::min(static_cast<int>(t), n - 1);
        const double f = t - i;
        const Point2D& p0 = points[i];
        const Point2D& p1 = points[std::min(i + 1, n - 1)];
        anchorIndices.push_back(idx);
        anchorTargets.push_back({p0.x * (1.0 - f) + p1.x * f, p0.y * (1.0 - f) + p1.y * f});
    }
}

void MatchSoftStrokes(const std::vector<Point2D>& contour, const std::vector<Stroke>& strokes,
                      std::vector<int32_t>& anchorIndices, std::vector<Point2D>& anchorTargets)
{
    anchorIndices.clear();
    anchorTargets.clear();
    for (const Stroke& stroke : strokes)
        MatchSoftStroke(contour, stroke.points, anchorIndices, anchorTargets);

    // Written only when the "results" folder exists.
    std::ostringstream file;
    for (size_t k = 0; k < anchorIndices.size(); ++k) {
        const Point2D& c = contour[anchorIndices[k]];
        const Point2D& t = anchorTargets[k];
        std::cout << anchorIndices[k] << " (" << c.x << " " << c.y << ") --- > (" << t.x << " " << t.y << ")"
                  << std::endl;
        file << anchorIndices[k] << " (" << c.x << " " << c.y << ") --- > (" << t.x << " " << t.y << ")\n";
    }
    WriteDiagnosticText("results/corres-soft.txt", file.str());
}

void MatchHardStroke(const std::vector<Point2D>& contour, const std::vector<Point2D>& points,
                     std::map<int32_t, Point2D>& offsets)
{
    if (contour.empty())
        return;
    for (const Point2D& p : points) {
        const int32_t idx = NearestPoint(p, contour).index;
        offsets.emplace(idx, Point2D{p.x - contour[idx].x, p.y - contour[idx].y});
    }
}

std::map<int32_t, Point2D> MatchHardStrokes(const std::vector<Point2D>& contour, const std::vector<Stroke>& strokes)
{
    std::map<int32_t, Point2D> offsets;
    for (const Stroke& stroke : strokes)
        MatchHardStroke(contour, stroke.points, offsets);

    std::ostringstream file;
    for (const auto& [index, d] : offsets) {
        std::cout << index << ": " << d.x << " " << d.y << std::endl;
        file << index << ": " << d.x << " " << d.y << "\n";
    }
    WriteDiagnosticText("results/corres-hard.txt", file.str());
    return offsets;
}
