/*
 * Segments a frame by iterating a label map u, clamped to 0..1, under the pull of a per-pixel
 * region term r and an edge weight w. The inputs are checked and copied into nine column-major
 * work arrays. r is then built from the colour models, blended with the probability map and
 * overridden by the band, the hard constraints and the strokes, in that order. Each outer round
 * sweeps u in diagonal order until it settles, then runs a shrink step that updates dx, dy, bx and
 * by and measures the change. Several arrays double as scratch before the loop, so the order of
 * the setup steps matters.
 */
#include "contour/ActiveContour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "contour/DiagonalSweep.h"
#include "contour/RegionTerm.h"
#include "contour/SplitBregman.h"
#include "contour/StrokeConstraints.h"
#include "segment/Gmm.h"
#include "segment/RunProgress.h"
#include "imaging/DiagnosticLog.h"

// The heap version ignores the index and leaves the memory uninitialised. It pairs with the free()
// in Release, so a subclass that gets its memory elsewhere must override both.
float* ContourArrayAllocator::Allocate(int, std::size_t count)
{
    return static_cast<float*>(std::malloc(count * sizeof(float)));
}

void ContourArrayAllocator::Release(float* array)
{
    std::free(array);
}

static void PrintLine(const char* text)
{
    DiagnosticLog() << text << std::flush;
}

static double ClockMilliseconds()
{
    // Where clock() counts processor time, as on POSIX, the work of parallel threads adds up, so
    // the reported time can exceed the elapsed time.
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

static bool FloatMapFits(const cv::Mat& image, const cv::Size& size)
{
    return image.type() == CV_32FC1 && image.size() == size;
}

static bool OptionalFloatMapFits(const cv::Mat& image, const cv::Size& size)
{
    return image.empty() || FloatMapFits(image, size);
}

static bool InputsFit(const cv::Mat& frame, const cv::Mat& probability, const cv::Mat& edgeWeight,
                      const cv::Mat& seedImage, const cv::Mat& initialMask, const cv::Mat& hardConstraints,
                      const cv::Mat& band, int mode)
{
    if (frame.empty() || (frame.depth() != CV_32F && frame.depth() != CV_8U)
        || (frame.channels() != 1 && frame.channels() != 3))
        return false;
    const cv::Size size = frame.size();
    // The edge weight and the hard constraints are mandatory: an empty image has size 0 x 0 and
    // fails the size test, while the optional maps may be empty.
    if (!FloatMapFits(edgeWeight, size) || !FloatMapFits(hardConstraints, size)
        || !OptionalFloatMapFits(probability, size) || !OptionalFloatMapFits(initialMask, size))
        return false;
    // The band and the seed image are read only when re-refining.
    if (mode == 1) {
        if (!OptionalFloatMapFits(band, size))
            return false;
        if (!seedImage.empty() && (seedImage.type() != CV_8UC1 || seedImage.size() != size))
            return false;
    }
    return true;
}

// Row-major image into a column-major array of the same size.
static void ToColumns(const cv::Mat& image, float* columns)
{
    // A matrix of nx rows by ny columns over the buffer puts pixel (x, y) at x * ny + y; with ny =
    // 4, pixel (2, 1) lands at 9. Its size and type already match the transposed result, so
    // transpose writes into the buffer instead of allocating a new one.
    cv::Mat view(image.cols, image.rows, CV_32FC1, columns);
    cv::transpose(image, view);
}

static void FromColumns(const float* columns, int nx, int ny, cv::Mat& image)
{
    cv::Mat view(nx, ny, CV_32FC1, const_cast<float*>(columns));
    cv::transpose(view, image);
}

// No interior to iterate on: the starting labelling goes out as it is, with the
// hard constraints applied, and without any auxiliary gradient.
static void PassThrough(const cv::Mat& probability, const cv::Mat& initialMask, const cv::Mat& hardConstraints,
                        int mode, const cv::Size& size, cv::Mat& uOut, cv::Mat& dxOut, cv::Mat& dyOut)
{
    // Both starting images are cloned because the loop below writes into u, and a plain Mat
    // assignment would share the caller's pixels.
    cv::Mat u;
    if (mode == 0 && !probability.empty())
        u = probability.clone();
    else if (!initialMask.empty())
        u = initialMask.clone();
    else
        u = cv::Mat::zeros(size, CV_32FC1);
    for (int y = 0; y < size.height; ++y) {
        float* p = u.ptr<float>(y);
        const float* h = hardConstraints.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            // Exactly 1 and exactly 0 force the label; another value leaves the pixel free, and it
            // is merely clamped.
            if (h[x] == 1.0f)
                p[x] = 1.0f;
            else if (h[x] == 0.0f)
                p[x] = 0.0f;
            p[x] = std::min(std::max(p[x], 0.0f), 1.0f);
        }
    }
    u.copyTo(uOut);
    dxOut.create(size, CV_32FC1);
    dxOut.setTo(0);
    dyOut.create(size, CV_32FC1);
    dyOut.setTo(0);
}

bool ActiveContourSegmentation(const cv::Mat& frame, const cv::Mat& probability, const cv::Mat& edgeWeight,
                               const cv::Mat& seedImage, const cv::Mat& initialMask,
                               cv::Mat& uOut, cv::Mat& dxOut, cv::Mat& dyOut,
                               float lambda, float mu, const CGmm& backgroundModel, const CGmm& foregroundModel,
                               const cv::Mat& hardConstraints, const cv::Mat& band,
                               int mode, int separationFlag, float separationScore,
                               ContourArrayAllocator* allocator, RunProgress* progress, const ModelDensities& densities)
{
    if (!InputsFit(frame, probability, edgeWeight, seedImage, initialMask, hardConstraints, band, mode)) {
        DiagnosticLog() << "Images passed to ActiveContourSegmentation do not match the frame. Return." << std::endl;
        return false;
    }
    const int nx = frame.cols;
    const int ny = frame.rows;
    char line[256];
    // The interior runs from 1 to nx - 2 and from 1 to ny - 2, so 3 is the smallest side that has
    // one.
    if (nx < 3 || ny < 3) {
        std::snprintf(line, sizeof line, "Image too small for Active Contour Segmentation: Ny= %i and Nx= %i\n", ny, nx);
        PrintLine(line);
        PassThrough(probability, initialMask, hardConstraints, mode, frame.size(), uOut, dxOut, dyOut);
        return true;
    }

    const float omega = BlendWeight(separationFlag, separationScore);
    const double start = ClockMilliseconds();

    // Widening nx before the multiplication keeps the product out of int range: 50000 x 50000 is
    // 2.5e9, more than a 32-bit int holds.
    const size_t count = static_cast<size_t>(nx) * ny;
    // The enumerator order is also the index handed to Allocate, from U = 0 to W = 8, so
    // reordering changes which array an injected allocator refuses.
    enum { U, Constants, F, DX, DY, BX, BY, R, W, ArrayCount };
    float* arrays[ArrayCount] = {};
    bool allocated = true;
    ContourArrayAllocator heap;
    ContourArrayAllocator& source = allocator ? *allocator : heap;
    // A failure does not end the loop: the remaining arrays are still requested, and the clean-up
    // below skips the null entries.
    for (int a = 0; a < ArrayCount; ++a) {
        arrays[a] = source.Allocate(a, count);
        if (!arrays[a]) {
            PrintLine("Memory allocation failure\n");
            allocated = false;
        }
    }
    if (!allocated) {
        for (float* array : arrays)
            if (array)
                source.Release(array);
        return false;
    }
    float* u = arrays[U];
    float* constants = arrays[Constants];
    float* f = arrays[F];
    float* dx = arrays[DX];
    float* dy = arrays[DY];
    float* bx = arrays[BX];
    float* by = arrays[BY];
    float* r = arrays[R];
    float* w = arrays[W];

    // The split-Bregman variables start at 0; every other array is written
    // before it is read.
    for (float* zeroed : {dx, dy, bx, by})
        std::memset(zeroed, 0, count * sizeof(float));

    // The per-pixel passes below go column by column in parallel: each pixel's
    // value depends on that pixel alone.
    const auto column = [ny](float* array, int x) { return array + static_cast<size_t>(x) * ny; };
    ToColumns(edgeWeight, w);
    ForEachColumn(nx, [&](int x) {
        float* wc = column(w, x);
        for (int y = 0; y < ny; ++y)
            wc[y] = ContourEdgeWeight(wc[y]);
    });

    // Mode 1 does not start from the probability map even when one is given; there the map enters
    // through the blend into r alone.
    if (mode == 0 && !probability.empty())
        ToColumns(probability, u);
    else if (!initialMask.empty())
        ToColumns(initialMask, u);
    else
        std::memset(u, 0, count * sizeof(float));

    // The constants' array and f serve as scratch until the iteration starts.
    CalcRegionTerm(frame, ny, r, backgroundModel, foregroundModel, constants, f, densities);

    // The extremes per column, then over the columns: the same whatever the threads.
    std::vector<float> columnMin(static_cast<size_t>(nx), 1e10f), columnMax(static_cast<size_t>(nx), -1e10f);
    // The range covers interior pixels only, as does the blend that uses it. Columns 0 and nx - 1
    // keep their starting extremes, and the loop over the columns skips them too.
    ForEachColumn(1, nx - 1, [&](int x) {
        const float* rc = column(r, x);
        float lo = 1e10f, hi = -1e10f;
        for (int y = 1; y <= ny - 2; ++y) {
            lo = std::min(lo, rc[y]);
            hi = std::max(hi, rc[y]);
        }
        columnMin[static_cast<size_t>(x)] = lo;
        columnMax[static_cast<size_t>(x)] = hi;
    });
    float rMin = 1e10f, rMax = -1e10f;
    for (int x = 1; x <= nx - 2; ++x) {
        rMin = std::min(rMin, columnMin[static_cast<size_t>(x)]);
        rMax = std::max(rMax, columnMax[static_cast<size_t>(x)]);
    }
    float spread = rMax - rMin;
    // A flat colour term has no range to scale by: keep Lambda as given and let
    // the probability map decide around the flat value.
    float blendOffset = rMin;
    // With a flat r of 3, spread becomes 1 and the offset 2.5, so probabilities 1, 0.5 and 0 map
    // to 2.5, 3 and 3.5, centred on the flat value.
    if (!(spread > 0.0f)) {
        spread = 1.0f;
        blendOffset = rMin - 0.5f;
    }

    if (!probability.empty()) {
        // u holds the probability map in columns already.
        const float* p = mode == 0 ? u : f;
        if (mode != 0)
            ToColumns(probability, f);
        // The probability is mapped onto r's own range before mixing: 1 gives rMin and 0 gives
        // rMax, since a low r pulls u towards 1. With rMin = -2 and rMax = 6, spread is 8 and p =
        // 0.75 maps to 0; an r of 4 with omega 0.5 then becomes 2.
        ForEachColumn(1, nx - 1, [&](int x) {
            float* rc = column(r, x);
            const float* pc = p + static_cast<size_t>(x) * ny;
            for (int y = 1; y <= ny - 2; ++y)
                rc[y] = (1.0f - omega) * rc[y] + omega * ((1.0f - pc[y]) * spread + blendOffset);
        });
    }
    // Dividing by the spread makes lambda act as if r had a range of 1. The spread is measured
    // before the overrides below, so their values of 50 and 100 do not dilute the weight.
    const float lambdaScaled = lambda / spread;

    // Where the band is positive, r is replaced by a strong pull towards the previous mask: 50
    // towards 0 for values up to 0.5, -50 towards 1 above. Both scratch arrays are overwritten
    // later, so nothing may rely on them after this block.
    if (mode == 1 && !band.empty() && !initialMask.empty()) {
        ToColumns(band, f);
        ToColumns(initialMask, constants);
        for (size_t i = 0; i < count; ++i)
            if (f[i] > 0.0f)
                r[i] = constants[i] <= 0.5f ? 50.0f : -50.0f;
    }

    // These come after the band and are twice as strong, so they win where the two overlap. They
    // remain pulls on u rather than fixed labels: the sweeps still compute such pixels.
    ToColumns(hardConstraints, f);
    ForEachColumn(nx, [&](int x) {
        float* rc = column(r, x);
        const float* hc = f + static_cast<size_t>(x) * ny;
        for (int y = 0; y < ny; ++y) {
            if (hc[y] == 1.0f)
                rc[y] = -100.0f;
            else if (hc[y] == 0.0f)
                rc[y] = 100.0f;
        }
    });

    if (mode == 1 && !seedImage.empty())
        MarkStrokeConstraints(u, nx, ny, r, seedImage);

    std::snprintf(line, sizeof line, "Image size: Ny= %i and Nx= %i\n", ny, nx);
    PrintLine(line);
    std::snprintf(line, sizeof line, "Lambda= %.5f, Mu= %.5f\n", static_cast<double>(lambdaScaled), static_cast<double>(mu));
    PrintLine(line);

    // One constant per neighbour count, matching the averages of the sweep: 4 for interior pixels,
    // 3 along the borders, 2 at the corners. With lambdaScaled = 500 and mu = 10000 they are
    // 0.0125, about 0.0167 and 0.025. mu must not be 0.
    const float c4 = lambdaScaled / (4.0f * mu);
    const float c3 = lambdaScaled / (3.0f * mu);
    const float c2 = lambdaScaled / (2.0f * mu);
    const float shrink = ShrinkFactor(mu);

    // The two starting values differ so that the first test passes. At least one round therefore
    // runs, and the mean printed at the end can divide by k.
    float ePrev = 1e10f;
    float e = 1e11f;
    int k = 0;
    long totalSweeps = 0;
    const double pixels = static_cast<double>(count);
    const DiagonalGrid grid(nx, ny);
    constexpr int kMaxOuterIterations = 30;
    bool cancelled = false;
    // u's array keeps its columns from round to round, f's array holds the values
    // being swept in the diagonal order, and the constants' array what stays
    // fixed during a round's sweeps.
    ToDiagonals(u, grid, f);
    bool constantsReady = false;
    // Every third round (from the second) marks the strokes again before it sweeps.
    const auto marksStrokes = [&](int round) { return mode == 1 && round % 3 == 1 && !seedImage.empty(); };
    // The loop stops when the change ratio itself stops moving between rounds. The negated
    // comparison keeps going on NaN, which arises when two infinite ratios follow each other; the
    // round limit still ends it.
    while (!(std::fabs(e - ePrev) <= 1e-9f) && k < kMaxOuterIterations) {
        ReportFraction(progress, static_cast<double>(k) / kMaxOuterIterations);
        if (marksStrokes(k))
            MarkStrokeConstraints(u, nx, ny, r, seedImage);
        if (!constantsReady)
            ComputeSweepConstants(dx, dy, bx, by, r, nx, ny, c4, c3, c2, constants, &grid);

        int sweeps = 0;
        double m0 = 0.0;
        // Cancellation is polled before each sweep, and the assignment keeps the answer for the
        // tests after the loop.
        while (!(cancelled = IsCancelled(progress))) {
            const double m = GaussSeidelSweep(f, constants, grid) / pixels;
            ++sweeps;
            // The large starting value forces a second sweep, as the first only supplies the
            // reference m0. Sweeping stops once the mean squared change falls to 1% of m0: with m0
            // = 0.04 and m = 0.0003 the criterion is 0.0075. If both are 0 it is NaN, which the
            // negated test also takes as a stop.
            double criterion = 1e10;
            if (sweeps == 1)
                m0 = m;
            else
                criterion = 1.0 - std::fabs(m - m0) / m0;
            if (!(criterion > 0.01) || sweeps >= 50)
                break;
        }
        if (cancelled)
            break;
        totalSweeps += sweeps;

        // The shrink step, the change against u's columns before, and the next
        // round's constants in one pass; a round that marks the strokes first
        // changes r, and makes its constants itself.
        constantsReady = k + 1 < kMaxOuterIterations && !marksStrokes(k + 1);
        const NextSweepConstants next{r, c4, c3, c2, constants};
        const ChangeSums sums =
            ShrinkFromDiagonals(f, grid, w, shrink, dx, dy, bx, by, u, constantsReady ? &next : nullptr);
        ePrev = e;
        // The product of the norms is 0 if either labelling is all zero. A change from or to all
        // zero then counts as infinite, which keeps the outer loop running.
        const double denominator = sums.oldNorm * sums.newNorm;
        // All zero before and after is as settled as it gets.
        if (denominator > 0.0)
            e = static_cast<float>(sums.change / denominator);
        else
            e = sums.change > 0.0 ? std::numeric_limits<float>::infinity() : 0.0f;
        ++k;
    }

    if (cancelled) {
        for (float* array : arrays)
            source.Release(array);
        PrintLine("Active contour cancelled\n");
        return false;
    }

    std::snprintf(line, sizeof line, "number of iterations (outer iterations)= %i\n", k);
    PrintLine(line);
    std::snprintf(line, sizeof line, "mean number of iterations for Gauss-Seidel (inner iterations)= %.1f\n",
                  static_cast<double>(totalSweeps) / k);
    PrintLine(line);

    // The results are read from u, which is in column order; f still holds diagonal order and
    // would come out scrambled here.
    FromColumns(u, nx, ny, uOut);
    FromColumns(dx, nx, ny, dxOut);
    FromColumns(dy, nx, ny, dyOut);
    for (float* array : arrays)
        source.Release(array);

    std::snprintf(line, sizeof line, "\nComputing Time for Active Contour Segmentation= %.4f sec\n \n",
                  (ClockMilliseconds() - start) / 1000.0);
    PrintLine(line);
    return true;
}
