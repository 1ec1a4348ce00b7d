/*
 * Edits the mask through its outline: one region's boundary is traced into a contour, strokes are
 * matched to contour points, a point solver is run on the contour, and the result is rounded,
 * densified and filled back into m_mask. Soft strokes supply anchors and hard strokes supply
 * displacements; both refer to points by contour index, so matching has to come before the contour
 * is moved. Without an outline the edits return before touching the mask. The refill draws a
 * single polygon, so holes and other regions are not carried over.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "imaging/OutputFiles.h"
#include "imaging/Rounding.h"
#include "randomwalks/Correspondences.h"
#include "randomwalks/RandomWalks.h"
#include "segment/PointSolver.h"
#include "imaging/DiagnosticLog.h"

namespace {

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

float Sign(float v)
{
    return static_cast<float>((v > 0.0f) - (v < 0.0f));
}

float Distance(const cv::Point& p, const cv::Point& q)
{
    const float dx = static_cast<float>(q.x - p.x);
    const float dy = static_cast<float>(q.y - p.y);
    return std::sqrt(dx * dx + dy * dy);
}

const char* const kNoOutline = "No foreground outline to edit: the mask is left unchanged.";

} // namespace

// Looks for a start pixel in the column midway between the outermost foreground columns:
// foreground on columns 10 to 20 gives column 15, and its topmost foreground pixel is used. If
// that column is empty, as it can be between two separate pieces, the result is empty.
std::vector<Point2D> CRandomWalks::ExtractContour(const cv::Mat& mask)
{
    std::vector<Point2D> contour;
    if (mask.empty() || mask.type() != CV_8UC1)
        return contour;
    const int width = mask.cols;
    const int height = mask.rows;
    auto columnHasForeground = [&](int c) {
        for (int r = 0; r < height; ++r)
            if (mask.at<uchar>(r, c) != 0)
                return true;
        return false;
    };
    int cl = 0;
    while (cl < width && !columnHasForeground(cl))
        ++cl;
    if (cl == width)
        return contour;
    int cr = width - 1;
    while (cr > cl && !columnHasForeground(cr))
        --cr;
    const int x0 = (cl + cr) / 2;

    // The background frame shifts all coordinates by one, which is why the search starts at row 1
    // and column x0 + 1, and why 1 is subtracted from each traced point.
    cv::Mat padded = cv::Mat::zeros(height + 2, width + 2, CV_8UC1);
    mask.copyTo(padded(cv::Rect(1, 1, width, height)));
    int y0 = 1;
    while (y0 <= height && padded.at<uchar>(y0, x0 + 1) == 0)
        ++y0;
    if (y0 > height)
        return contour;

    const std::vector<cv::Point> outline = TraceBoundary(padded, x0 + 1, y0);
    contour.reserve(outline.size());
    for (const cv::Point& p : outline)
        contour.push_back({static_cast<double>(p.x - 1), static_cast<double>(p.y - 1)});
    return contour;
}

// Walks the boundary in 4-neighbour steps: on a set pixel it turns right, on an unset one it steps
// back to where it came from. Only pixels stepped back to are recorded, so apart from the start
// pixel each has an unset 4-neighbour. From the top middle of a 3 by 3 block the walk goes left,
// down, right and up, and lists 8 pixels without the centre.
std::vector<cv::Point> CRandomWalks::TraceBoundary(const cv::Mat& image, int xs, int ys)
{
    std::vector<cv::Point> outline;
    if (image.empty() || image.depth() != CV_8U || xs < 0 || ys < 0 || xs >= image.cols || ys >= image.rows)
        return outline;
    const int width = image.cols;
    const int height = image.rows;
    const int channels = image.channels();
    // Outside the image counts as background, so a region touching the edge
    // cannot lead the walk out of bounds.
    auto set = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height && image.ptr<uchar>(y)[x * channels] != 0;
    };
    // Lets a pixel enter the outline once only, even where the walk passes along both sides of a
    // one-pixel-wide part.
    std::vector<uchar> visited(static_cast<size_t>(width) * height, 0);
    auto at = [width](int x, int y) { return static_cast<size_t>(y) * width + x; };

    enum Heading { West, North, East, South };
    outline.push_back({xs, ys});
    visited[at(xs, ys)] = 1;
    size_t count = 1;
    // The walk begins as if it had just moved west off the start pixel, so an unset left neighbour
    // sends it straight back to the start.
    int x = xs - 1;
    int y = ys;
    Heading heading = West;
    // A walk of more steps than twice the number of (position, heading) states
    // is going round a cycle that never meets the stop test: outlines of one or
    // two pixels, whose count never exceeds 2.
    const size_t maxSteps = 8 * static_cast<size_t>(width) * height + 8;
    for (size_t step = 0; step < maxSteps; ++step) {
        // The count condition is needed because that first step back already stands on the start
        // pixel, with a count of 1.
        if (x == xs && y == ys && count > 2)
            break;
        if (set(x, y)) {
            switch (heading) {
            case West: --y; heading = North; break;
            case North: ++x; heading = East; break;
            case East: ++y; heading = South; break;
            case South: --x; heading = West; break;
            }
        } else {
            switch (heading) {
            case West: ++x; heading = East; break;
            case North: ++y; heading = South; break;
            case East: --x; heading = West; break;
            case South: --y; heading = North; break;
            }
            // The position can lie outside the image here, for instance when the start is in
            // column 0, so it is checked before it is used as an index.
            if (x >= 0 && y >= 0 && x < width && y < height && visited[at(x, y)] == 0) {
                outline.push_back({x, y});
                visited[at(x, y)] = 1;
                ++count;
            }
        }
    }
    return outline;
}

// Treats the points as a closed polygon and returns each vertex followed by the pixels that bridge
// the gap to the next one. The last vertex is joined to the first through the modulo, and a single
// point is joined to itself at length 0 and simply copied.
std::vector<cv::Point> CRandomWalks::DensifyPolygon(const std::vector<cv::Point>& points)
{
    std::vector<cv::Point> dense;
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Point& p = points[i];
        const cv::Point& q = points[(i + 1) % n];
        dense.push_back(p);
        const float length = Distance(p, q);
        // Touching pixels are at most about 1.41 apart and the next possible distance is 2, so 1.9
        // separates neighbours from gaps.
        if (!(length >= 1.9f))
            continue;
        // A vertical edge has no finite slope and is stepped by row. From y = 2 to y = 5 it adds 3
        // and 4; 5 follows as the next vertex.
        if (p.x == q.x) {
            const int steps = std::abs(q.y - p.y);
            const int sy = Sign(q.y - p.y);
            for (int k = 1; k <= steps - 1; ++k)
                dense.push_back({p.x, p.y + k * sy});
            continue;
        }
        // The slope gives a step of length 1 along the edge. From (0, 0) to (4, 2), l is 0.5 and
        // the step about (0.89, 0.45), which adds (1, 0), (2, 1) and (3, 1); the last is about
        // 1.41 from the end, so the walk stops.
        const float l = std::fabs(static_cast<float>(q.y - p.y) / static_cast<float>(q.x - p.x));
        const float m = std::sqrt(l * l + 1.0f);
        const float ux = 1.0f / m;
        const float uy = l / m;
        const float sx = Sign(static_cast<float>(q.x - p.x));
        const float sy = Sign(static_cast<float>(q.y - p.y));
        // The walk passes within a pixel of q long before this bound.
        const int limit = static_cast<int>(length) + 3;
        for (int v = 1; v <= limit; ++v) {
            const float fx = static_cast<float>(p.x) + static_cast<float>(v) * ux * sx;
            const float fy = static_cast<float>(p.y) + static_cast<float>(v) * uy * sy;
            const cv::Point r(RoundHalfAway(fx), RoundHalfAway(fy));
            dense.push_back(r);
            if (Distance(r, q) < 1.9f)
                break;
        }
    }
    return dense;
}

void CRandomWalks::FillMaskFromPolygon(const std::vector<cv::Point>& points)
{
    // Clearing comes before the test for points, so an empty polygon leaves an all-zero mask.
    m_mask.setTo(0);
    if (!points.empty()) {
        const cv::Point* contours[1] = {points.data()};
        const int counts[1] = {static_cast<int>(points.size())};
        cv::fillPoly(m_mask, contours, counts, 1, cv::Scalar(255), cv::LINE_8, 0);
    }
    WriteDiagnosticImage("new_mask.png", m_mask);
}

// Paints the contour first, then hard strokes, then soft strokes, so the later layer shows where
// they overlap. Contour points outside the image are logged, while stroke points outside it are
// skipped silently.
void CRandomWalks::SaveBoundaryImage(const std::string& name, const std::vector<Point2D>& contour) const
{
    const int width = m_colorImage.cols;
    const int height = m_colorImage.rows;
    cv::Mat image = cv::Mat::zeros(height, width, CV_8UC3);
    auto inside = [&](int c, int r) { return c >= 0 && r >= 0 && c < width && r < height; };
    for (const Point2D& p : contour) {
        const int c = RoundCoordinate(p.x);
        const int r = RoundCoordinate(p.y);
        if (inside(c, r))
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(255, 255, 255);
        else
            DiagnosticLog() << "out of image range: " << r << "," << c << std::endl;
    }
    auto paint = [&](const std::vector<Stroke>& strokes, const cv::Vec3b& colour) {
        for (const Stroke& stroke : strokes)
            for (const Point2D& p : stroke.points) {
                const int c = RoundCoordinate(p.x);
                const int r = RoundCoordinate(p.y);
                if (inside(c, r))
                    image.at<cv::Vec3b>(r, c) = colour;
            }
    };
    paint(m_hardBoundaryStrokes, cv::Vec3b(0, 255, 255));
    paint(m_softBoundaryStrokes, cv::Vec3b(0, 255, 0));
    // Files addressed into a folder ("results") are written only when it exists.
    WriteDiagnosticImage(name, image);
}

// Gives the solver one flag and one weight per contour point: 1 and 0 for a point without a
// constraint, 0 and -1 for a displaced one, 0 and 1 for an anchored one. Displacement keys and
// anchor indices are used unchecked and must lie within 0 to n - 1.
void CRandomWalks::MoveContour(std::vector<Point2D>& contour, const std::map<int32_t, Point2D>& displacements,
                               const std::vector<int32_t>& anchorIndices, const std::vector<Point2D>& anchorTargets)
{
    const size_t n = contour.size();
    CPointSolver solver(contour);
    DiagnosticLog() << "begin laplacian" << std::endl;
    std::vector<int32_t> stayFlags(n, 1);
    std::vector<double> weights(n, 0.0);
    for (const auto& entry : displacements) {
        stayFlags[entry.first] = 0;
        weights[entry.first] = -1.0;
    }
    // Runs after the displacements, so a point that is both displaced and anchored ends with
    // weight 1.
    for (const int32_t k : anchorIndices) {
        stayFlags[k] = 0;
        weights[k] = 1.0;
    }
    solver.fixedCount = static_cast<int32_t>(displacements.size());
    solver.SetFixedPoints(displacements);
    solver.anchorIndices = anchorIndices;
    solver.anchorTargets = anchorTargets;
    solver.weights = std::move(weights);
    solver.stayFlags = std::move(stayFlags);
    solver.Solve();
    DiagnosticLog() << "end laplacian" << std::endl;
}

// Neighbouring contour points can round to the same pixel, and such runs are reduced to one point.
// Comparison is with the predecessor only, so a pixel the contour returns to later is kept, and a
// last point equal to the first is harmless because DensifyPolygon adds nothing to an edge of
// length 0.
void CRandomWalks::RebuildMask(const std::vector<Point2D>& contour)
{
    std::vector<cv::Point> rounded;
    rounded.reserve(contour.size());
    cv::Point prev(-1, -1);
    for (const Point2D& p : contour) {
        const cv::Point q(RoundCoordinate(p.x), RoundCoordinate(p.y));
        if (q != prev)
            rounded.push_back(q);
        prev = q;
    }
    FillMaskFromPolygon(DensifyPolygon(rounded));
}

void CRandomWalks::ApplySoftBoundary(const std::vector<Point2D>& points)
{
    if (points.empty()) {
        // A stroke that could not be snapped to a path gives no target.
        DiagnosticLog() << "The soft boundary stroke has no points: the mask is left unchanged." << std::endl;
        return;
    }
    std::vector<Point2D> contour = ExtractContour(m_mask);
    if (contour.empty()) {
        DiagnosticLog() << kNoOutline << std::endl;
        return;
    }
    SaveBoundaryImage("contour1.png", contour);
    std::vector<int32_t> anchorIndices;
    std::vector<Point2D> anchorTargets;
    MatchSoftStroke(contour, points, anchorIndices, anchorTargets);
    // The empty map gives a fixed count of 0, so anchors are the only constraints.
    MoveContour(contour, {}, anchorIndices, anchorTargets);
    SaveBoundaryImage("contour2.png", contour);
    RebuildMask(contour);
}

void CRandomWalks::ApplyHardBoundary()
{
    std::vector<Point2D> contour = ExtractContour(m_mask);
    if (contour.empty()) {
        DiagnosticLog() << kNoOutline << std::endl;
        return;
    }
    SaveBoundaryImage("contour1.png", contour);
    const std::map<int32_t, Point2D> displacements = MatchHardStrokes(contour, m_hardBoundaryStrokes);
    // The reverse of the soft case: displacements are the only constraints, and no weight is set
    // to 1.
    MoveContour(contour, displacements, {}, {});
    SaveBoundaryImage("contour2.png", contour);
    RebuildMask(contour);
}

void CRandomWalks::RefineBoundary()
{
    std::vector<Point2D> contour = ExtractContour(m_mask);
    if (contour.empty()) {
        DiagnosticLog() << kNoOutline << std::endl;
        return;
    }
    SaveBoundaryImage("results/tmp.png", contour);
    std::vector<int32_t> anchorIndices;
    std::vector<Point2D> anchorTargets;
    MatchSoftStrokes(contour, m_softBoundaryStrokes, anchorIndices, anchorTargets);
    // Both kinds of stroke are matched to the same unmoved contour, so their indices agree and one
    // solve can take them together.
    const std::map<int32_t, Point2D> displacements = MatchHardStrokes(contour, m_hardBoundaryStrokes);
    MoveContour(contour, displacements, anchorIndices, anchorTargets);
    SaveBoundaryImage("results/tmp-1.png", contour);
    RebuildMask(contour);
}
