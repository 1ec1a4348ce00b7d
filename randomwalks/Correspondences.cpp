#include "randomwalks/Correspondences.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "imaging/OutputFiles.h"
#include "imaging/DiagnosticLog.h"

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

namespace {

// Contour indices of the run a stroke follows: the first and last stroke
// points' places on the contour, as the stroke walks it, and whether the walk
// goes forwards. Each stroke point's nearest contour point is followed step by
// step; a step that jumps further round the outline than the stroke step could
// explain is the nearest point changing sides of a thin part (a stroke along a
// neck whose end is nearer the far side), and the walk goes on as if the step
// had been zero. The piece of the stroke between such jumps with the most
// points fixes where on the contour the walk lies.
struct StrokeRun {
    int first;
    int last;
    bool forwards;
};

StrokeRun FollowStroke(const std::vector<Point2D>& contour, const std::vector<Point2D>& stroke)
{
    const int nC = static_cast<int>(contour.size());
    const int n = static_cast<int>(stroke.size());
    std::vector<int> nearest(n);
    for (int k = 0; k < n; ++k)
        nearest[k] = NearestPoint(stroke[k], contour).index;

    std::vector<long> position(n, 0); // unwrapped walk along the contour
    int pieceStart = 0, bestStart = 0, bestLength = 1;
    for (int k = 1; k < n; ++k) {
        int step = ((nearest[k] - nearest[k - 1]) % nC + nC) % nC;
        if (step > nC / 2)
            step -= nC;
        const double dx = stroke[k].x - stroke[k - 1].x;
        const double dy = stroke[k].y - stroke[k - 1].y;
        // Outline points are at most a pixel apart, so an honest step moves the
        // nearest point by about the stroke step; corners add a few points.
        const double reach = 3.0 * std::sqrt(dx * dx + dy * dy) + 8.0;
        if (std::abs(step) > reach) {
            step = 0;
            pieceStart = k;
        }
        position[k] = position[k - 1] + step;
        if (k - pieceStart + 1 > bestLength) {
            bestLength = k - pieceStart + 1;
            bestStart = pieceStart;
        }
    }
    const auto place = [&](int k) {
        const long p = nearest[bestStart] + position[k] - position[bestStart];
        return static_cast<int>((p % nC + nC) % nC);
    };
    return {place(0), place(n - 1), position[n - 1] > 0};
}

} // namespace

void MatchSoftStroke(const std::vector<Point2D>& contour, const std::vector<Point2D>& stroke,
                     std::vector<int32_t>& anchorIndices, std::vector<Point2D>& anchorTargets)
{
    // A stroke without points (no path was found) or an empty contour pairs nothing.
    if (stroke.empty() || contour.empty())
        return;
    const int nC = static_cast<int>(contour.size());
    const int n = static_cast<int>(stroke.size());
    const StrokeRun run = FollowStroke(contour, stroke);
    int D = run.first;
    int F = run.last;
    if (D == F) {
        DiagnosticLog() << "Unknown. " << std::endl;
        return;
    }
    // The run is walked in increasing index order: a stroke drawn against the
    // contour's orientation meets it from its last point.
    std::vector<Point2D> reversed;
    const std::vector<Point2D>* ordered = &stroke;
    if (!run.forwards) {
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
        DiagnosticLog() << anchorIndices[k] << " (" << c.x << " " << c.y << ") --- > (" << t.x << " " << t.y << ")"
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
        DiagnosticLog() << index << ": " << d.x << " " << d.y << std::endl;
        file << index << ": " << d.x << " " << d.y << "\n";
    }
    WriteDiagnosticText("results/corres-hard.txt", file.str());
    return offsets;
}
