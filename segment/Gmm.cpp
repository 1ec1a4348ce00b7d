/*
 * Models foreground and background colours as weighted Gaussian components and rates pixels
 * against them. BuildGmms starts with one component per class and keeps splitting the one with the
 * widest spread; LearnGmms instead reassigns pixels to the components of models that are already
 * fitted, then refits them once. Both collect sums in GmmAccumulator and turn them into components
 * with Fit. SeedModelProbability leads from a seed map through BuildGmms to a foreground
 * probability per pixel and a separation score. In the label images 255 is foreground, 0 is
 * background, and pixels with other values take no part in the fit.
 */
#include "segment/Gmm.h"

#include "segment/ProbableBackground.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "imaging/DebugWindows.h"
#include "imaging/ImageHelpers.h"
#include "imaging/DiagnosticLog.h"

// Colours arrive in (B, G, R) order while the matrices are indexed (R, G, B):
// matrix index k belongs to colour element 2 - k.
static inline float MatrixElement(const float c[3], int k)
{
    return c[2 - k];
}

// A count of zero leaves the pointer null, which Probability answers with 0.
CGmm::CGmm(unsigned componentCount)
    : m_count(componentCount), m_components(componentCount > 0 ? new GmmComponent[componentCount] : nullptr)
{
}

void CGmm::Assign(const CGmm& other)
{
    if (this == &other)
        return;
    // Storage is replaced only when the counts differ; the components are then copied one by one,
    // so the two models share no memory.
    if (m_count != other.m_count) {
        m_count = other.m_count;
        m_components.reset(m_count > 0 ? new GmmComponent[m_count] : nullptr);
    }
    for (unsigned i = 0; i < m_count; ++i)
        m_components[i] = other.m_components[i];
}

// Gaussian density without the constant factor of the normal distribution. That factor is the same
// for each component, so comparisons and normalised values do not change. With determinant 1 and d
// = 4 the exponent is -2 and the result about 0.135.
float CGmm::ComponentProbability(unsigned i, const float c[3]) const
{
    const GmmComponent& g = m_components[i];
    // Written as negated comparisons so that NaN is turned away too. A component that Fit left
    // empty has weight 0 and stops here, before its other fields are read.
    if (!(g.weight > 0.0f) || !(g.determinant > 0.0f))
        return 0.0f;
    // The differences are taken in matrix order, x0 from colour element 2, to match the rows and
    // columns of the inverse.
    const float x0 = c[2] - g.mean[2];
    const float x1 = c[1] - g.mean[1];
    const float x2 = c[0] - g.mean[0];
    const float d = x0 * (g.inverse[0][0] * x0 + g.inverse[0][1] * x1 + g.inverse[0][2] * x2)
                  + x1 * (g.inverse[1][0] * x0 + g.inverse[1][1] * x1 + g.inverse[1][2] * x2)
                  + x2 * (g.inverse[2][0] * x0 + g.inverse[2][1] * x1 + g.inverse[2][2] * x2);
    const float exponent = -0.5f * d;
    // Below this expf underflows to 0 anyway, through its slow error-reporting path.
    if (exponent < -104.0f)
        return 0.0f;
    return (1.0f / std::sqrt(g.determinant)) * std::exp(exponent);
}

float CGmm::Probability(const float c[3]) const
{
    if (!m_components)
        return 0.0f;
    float sum = 0.0f;
    for (unsigned i = 0; i < m_count; ++i)
        sum += ComponentProbability(i, c) * m_components[i].weight;
    return sum;
}

// Compares plain densities without the component weights. The strict test keeps the lowest index
// on a tie, and a colour so far off that each density is 0 goes to component 0.
unsigned CGmm::MostLikelyComponent(const float c[3]) const
{
    unsigned best = 0;
    float max = 0.0f;
    for (unsigned i = 0; i < m_count; ++i) {
        const float p = ComponentProbability(i, c);
        if (p > max) {
            max = p;
            best = i;
        }
    }
    return best;
}

void GmmAccumulator::Add(const float c[3])
{
    ++count;
    // The sums stay in colour order while the products below are in matrix order; Fit relies on
    // this when it combines them.
    for (int k = 0; k < 3; ++k)
        sum[k] += c[k];
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            products[j][k] += MatrixElement(c, j) * MatrixElement(c, k);
}

static void PrintRow(const float row[3])
{
    DiagnosticLog() << row[0] << " " << row[1] << " " << row[2] << std::endl;
}

// Turns the sums into mean, covariance, determinant, inverse and weight. The total is the pixel
// count of the whole class, so 30 of 120 pixels give a weight of 0.25.
void GmmAccumulator::Fit(GmmComponent& component, unsigned total, bool withEigen) const
{
    // Returning here avoids a division by zero, also when total is 0. Only the weight is set; the
    // other fields keep their old values.
    if (count == 0) {
        component.weight = 0.0f;
        return;
    }
    const float n = static_cast<float>(count);
    for (int k = 0; k < 3; ++k)
        component.mean[k] = sum[k] / n;

    // Covariance as the mean of the products minus the product of the means, which needs just one
    // pass over the pixels.
    float(&a)[3][3] = component.covariance;
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            a[j][k] = products[j][k] / n - MatrixElement(component.mean, j) * MatrixElement(component.mean, k);
    // Keeps the matrix invertible when the pixels have a single colour: a zero covariance gets a
    // determinant of about 1e-12 instead of 0.
    for (int k = 0; k < 3; ++k)
        a[k][k] += 0.0001f;

    // Cofactors; the adjugate is their transpose.
    const float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const float c01 = -(a[1][0] * a[2][2] - a[1][2] * a[2][0]);
    const float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const float c10 = -(a[0][1] * a[2][2] - a[0][2] * a[2][1]);
    const float c11 = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    const float c12 = -(a[0][0] * a[2][1] - a[0][1] * a[2][0]);
    const float c20 = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    const float c21 = -(a[0][0] * a[1][2] - a[0][2] * a[1][0]);
    const float c22 = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    // Expansion along the first row, reusing the cofactors needed for the inverse.
    const float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    component.determinant = det;
    float(&inv)[3][3] = component.inverse;
    inv[0][0] = c00 / det;
    inv[0][1] = c10 / det;
    inv[0][2] = c20 / det;
    inv[1][0] = c01 / det;
    inv[1][1] = c11 / det;
    inv[1][2] = c21 / det;
    inv[2][0] = c02 / det;
    inv[2][1] = c12 / det;
    inv[2][2] = c22 / det;

    for (int j = 0; j < 3; ++j)
        PrintRow(a[j]);
    DiagnosticLog() << det << std::endl;
    for (int j = 0; j < 3; ++j)
        PrintRow(inv[j]);

    component.weight = n / static_cast<float>(total);

    // Only splitting needs the axes, so LearnGmms passes false and leaves the old ones in place. A
    // covariance matrix is symmetric with no negative eigenvalues, so its singular values and left
    // vectors serve as eigenvalues and eigenvectors.
    if (withEigen) {
        cv::Mat source(3, 3, CV_32F, &a[0][0]);
        cv::Mat values, left, rightT;
        // OpenCV returns the singular values in descending order and U's columns as the vectors.
        cv::SVD::compute(source, values, left, rightT);
        for (int k = 0; k < 3; ++k) {
            component.eigenvalues[k] = values.at<float>(k);
            for (int j = 0; j < 3; ++j)
                component.eigenvectors[j][k] = left.at<float>(j, k);
        }
    }
}

// e . c with e in matrix order.
static inline float Project(const float e[3], const float c[3])
{
    return e[0] * MatrixElement(c, 0) + e[1] * MatrixElement(c, 1) + e[2] * MatrixElement(c, 2);
}

// The index j in 0 .. min(i, K - 1) with the largest principal singular value; ties keep the lowest.
static unsigned NextSplit(const CGmm& model, unsigned i)
{
    // After step i the components 0 to i exist, but a class with fewer components stops at K - 1.
    // K must be at least 1, or the unsigned subtraction wraps; BuildGmms checks that first.
    const unsigned last = std::min(i, model.GetComponentCount() - 1);
    unsigned best = 0;
    for (unsigned j = 1; j <= last; ++j)
        if (model[j].eigenvalues[0] > model[best].eigenvalues[0])
            best = j;
    return best;
}

static bool SameSize(const cv::Mat& image, const IntImage& labels)
{
    // The storage length is compared as well, because the fitting code indexes data by flat pixel
    // position.
    return labels.width == image.cols && labels.height == image.rows
        && labels.data.size() == static_cast<size_t>(image.cols) * image.rows;
}

// The pixels labelled 255 or 0, in row-major order: the fit visits only them,
// in the order a scan of the frame would, so its sums are a scan's.
static std::vector<int32_t> LabelledPixels(const IntImage& labels)
{
    std::vector<int32_t> pixels;
    for (size_t p = 0; p < labels.data.size(); ++p)
        if (labels.data[p] == 255 || labels.data[p] == 0)
            pixels.push_back(static_cast<int32_t>(p));
    return pixels;
}

// Fits both models from scratch by repeated splitting and leaves each labelled pixel's component
// in components. An empty model, an empty image or labels of another size make it return with
// nothing changed.
void BuildGmms(CGmm& background, CGmm& foreground, IntImage& components,
               const cv::Mat& colorImage, const IntImage& labels)
{
    const unsigned kB = background.GetComponentCount();
    const unsigned kF = foreground.GetComponentCount();
    if (kB == 0 || kF == 0 || colorImage.empty() || !SameSize(colorImage, labels))
        return;
    const int width = colorImage.cols;
    const int height = colorImage.rows;
    components = IntImage(width, height, 0);

    const std::vector<int32_t> labelled = LabelledPixels(labels);
    // Every labelled pixel starts in component 0 of its class.
    std::vector<GmmAccumulator> accB(kB), accF(kF);
    unsigned nB = 0, nF = 0;
    float c[3];
    for (const int32_t p : labelled) {
        // Recovers row and column from the flat index: with width 100, p = 250 is row 2, column
        // 50.
        const int y = p / width;
        ReadColour(colorImage, y, p - y * width, c);
        if (labels.data[p] == 255) {
            accF[0].Add(c);
            ++nF;
        } else {
            accB[0].Add(c);
            ++nB;
        }
    }
    // The axes are needed at once, as the first split cuts component 0 along them.
    accB[0].Fit(background[0], nB, true);
    accF[0].Fit(foreground[0], nF, true);

    unsigned splitB = 0, splitF = 0;
    const unsigned steps = std::max(kB, kF);
    for (unsigned i = 1; i < steps; ++i) {
        // The classes may differ in size: with 3 background and 5 foreground components, the
        // background splits in steps 1 and 2 and the foreground in steps 1 to 4.
        const bool withB = i < kB;
        const bool withF = i < kF;
        float eB[3] = {0, 0, 0}, eF[3] = {0, 0, 0};
        float tB = 0.0f, tF = 0.0f;
        if (withB) {
            // Just the component being split is emptied. Its pixels are shared out between it and
            // component i, so the sums of the others stay valid and two refits per class are
            // enough.
            accB[splitB] = GmmAccumulator();
            for (int k = 0; k < 3; ++k)
                eB[k] = background[splitB].eigenvectors[k][0];
            // The cut is the plane through the mean, at right angles to the main axis. If the axis
            // is (1, 0, 0), which is red, and the mean red is 0.4, a pixel with red 0.6 moves to
            // component i and one with 0.4 stays.
            tB = Project(eB, background[splitB].mean);
        }
        if (withF) {
            accF[splitF] = GmmAccumulator();
            for (int k = 0; k < 3; ++k)
                eF[k] = foreground[splitF].eigenvectors[k][0];
            tF = Project(eF, foreground[splitF].mean);
        }
        for (const int32_t p : labelled) {
            const int32_t label = labels.data[p];
            int32_t& index = components.data[p];
            // Component numbers are counted per class, so the label has to be tested with the
            // index: component 1 of one class is unrelated to component 1 of the other.
            if (label == 255 && withF && index == static_cast<int32_t>(splitF)) {
                const int y = p / width;
                ReadColour(colorImage, y, p - y * width, c);
                if (Project(eF, c) > tF) {
                    index = static_cast<int32_t>(i);
                    accF[i].Add(c);
                } else {
                    accF[splitF].Add(c);
                }
            } else if (label == 0 && withB && index == static_cast<int32_t>(splitB)) {
                const int y = p / width;
                ReadColour(colorImage, y, p - y * width, c);
                if (Project(eB, c) > tB) {
                    index = static_cast<int32_t>(i);
                    accB[i].Add(c);
                } else {
                    accB[splitB].Add(c);
                }
            }
        }
        if (withB) {
            accB[splitB].Fit(background[splitB], nB, true);
            accB[i].Fit(background[i], nB, true);
        }
        if (withF) {
            accF[splitF].Fit(foreground[splitF], nF, true);
            accF[i].Fit(foreground[i], nF, true);
        }
        // Chosen after the refits, since they change the spread of the two components just
        // divided.
        splitB = NextSplit(background, i);
        splitF = NextSplit(foreground, i);
    }
}

// One round of reassigning and refitting. The models must already be fitted, as their densities
// decide which component each pixel joins.
void LearnGmms(CGmm& background, CGmm& foreground, IntImage& components,
               const cv::Mat& colorImage, const IntImage& labels)
{
    const unsigned kB = background.GetComponentCount();
    const unsigned kF = foreground.GetComponentCount();
    if (kB == 0 || kF == 0 || colorImage.empty() || !SameSize(colorImage, labels))
        return;
    const int width = colorImage.cols;
    const int height = colorImage.rows;
    // A matching image is kept as it is, and entries of unlabelled pixels are not touched below.
    if (!SameSize(colorImage, components))
        components = IntImage(width, height, 0);

    // Each labelled pixel's most likely component, in parallel (the costly part);
    // the sums then run in pixel order, so one thread and many give equal models.
    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        // Each task has its own colour buffer and writes only to its own rows; the models are just
        // read.
        float c[3];
        for (int y = rows.begin(); y < rows.end(); ++y)
            for (int x = 0; x < width; ++x) {
                const int32_t label = labels.at(y, x);
                if (label != 255 && label != 0)
                    continue;
                ReadColour(colorImage, y, x, c);
                components.at(y, x) = static_cast<int32_t>(
                    label == 255 ? foreground.MostLikelyComponent(c) : background.MostLikelyComponent(c));
            }
    });
    // The sums start after the parallel loop is done, so each pixel is judged by the old models
    // and none by a half-updated one.
    std::vector<GmmAccumulator> accB(kB), accF(kF);
    unsigned nB = 0, nF = 0;
    float c[3];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int32_t label = labels.at(y, x);
            if (label != 255 && label != 0)
                continue;
            ReadColour(colorImage, y, x, c);
            const unsigned index = static_cast<unsigned>(components.at(y, x));
            if (label == 255) {
                accF[index].Add(c);
                ++nF;
            } else {
                accB[index].Add(c);
                ++nB;
            }
        }
    // A class without pixels keeps its former model; calling Fit with empty sums would set its
    // weights to 0.
    if (nB > 0)
        for (unsigned i = 0; i < kB; ++i)
            accB[i].Fit(background[i], nB, false);
    if (nF > 0)
        for (unsigned i = 0; i < kF; ++i)
            accF[i].Fit(foreground[i], nF, false);
}

// Writes a foreground probability for each pixel and returns how well the models separate the
// image, from 0 for not at all towards 1.
float SeedModelProbability(const cv::Mat& colorImage, const cv::Mat& seedMap, cv::Mat& probability,
                           CGmm& background, CGmm& foreground, bool borderBackground)
{
    const int width = colorImage.cols;
    const int height = colorImage.rows;
    // The fill value is neither 255 nor 0, so pixels without a seed stay out of the fit.
    IntImage labels(width, height, 20);
    // If the type or size does not match, no pixel is labelled. Models with at least one component
    // each then get zero weights, the densities are all 0, and the output is 0.5 throughout with a
    // score of 0.
    if (seedMap.type() == CV_8UC1 && seedMap.size() == colorImage.size()) {
        for (int y = 0; y < height; ++y) {
            const uchar* s = seedMap.ptr<uchar>(y);
            for (int x = 0; x < width; ++x) {
                if (s[x] == 64)
                    labels.at(y, x) = 255;
                else if (s[x] == 128)
                    labels.at(y, x) = 0;
            }
        }
        if (borderBackground)
            AddProbableBackground(seedMap, 64, 128, kProbableBackgroundBorder, kProbableBackgroundMargin, labels);
    }
    IntImage components(width, height, 0);
    BuildGmms(background, foreground, components, colorImage, labels);

    // The densities are stored for the whole image first, because scaling needs the extremes of
    // both models.
    cv::Mat lb(height, width, CV_32FC1), lf(height, width, CV_32FC1);
    float c[3];
    for (int y = 0; y < height; ++y) {
        float* pb = lb.ptr<float>(y);
        float* pf = lf.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            ReadColour(colorImage, y, x, c);
            pb[x] = background.Probability(c);
            pf[x] = foreground.Probability(c);
        }
    }
    double minB = 0, maxB = 0, minF = 0, maxF = 0;
    cv::minMaxLoc(lb, &minB, &maxB);
    cv::minMaxLoc(lf, &minF, &maxF);
    // One common range for both models keeps their densities comparable; scaling each by its own
    // extremes would lose which of them is larger.
    const float hi = static_cast<float>(std::max(maxB, maxF));
    const float lo = static_cast<float>(std::min(minB, minF));
    const float range = hi - lo;

    probability.create(height, width, CV_32FC1);
    double sum = 0.0;
    for (int y = 0; y < height; ++y) {
        const float* pb = lb.ptr<float>(y);
        const float* pf = lf.ptr<float>(y);
        float* out = probability.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            // Equal extremes, or both densities at the common maximum: the models
            // cannot tell this pixel's side, so it is even and adds no separation.
            if (!(range > 0.0f)) {
                out[x] = 0.5f;
                continue;
            }
            // The small term keeps the logarithm finite at the lowest density, where it gives
            // about 46. At the highest density it vanishes in float rounding, so the argument is
            // exactly 1 and the logarithm 0.
            const float argB = (pb[x] - lo) / range + 1e-20f;
            const float argF = (pf[x] - lo) / range + 1e-20f;
            const float bx = -std::log(argB);
            const float fy = -std::log(argF);
            const float total = bx + fy;
            if (total == 0.0f) {
                out[x] = 0.5f;
                continue;
            }
            // A low background density makes bx large and moves the result towards 1. For argB =
            // 0.1 and argF = 0.5, bx is 2.303 and fy 0.693, so the output is about 0.77 and the
            // pixel adds about 0.54 to the sum.
            out[x] = bx / total;
            sum += static_cast<float>(std::fabs((fy - bx) / total));
        }
    }
    // The mean is over the whole image, so pixels set to 0.5 above lower the score. An empty image
    // gives 0 instead of a division by zero.
    const double score = width > 0 && height > 0 ? sum / (static_cast<double>(width) * height) : 0.0;
    DiagnosticLog() << "KL-divergence between foreground and background GMMs is " << score << std::endl;

    ShowFloatImage(probability, "gmmprobability", 0, 0);
    SaveFloatImagePNG(probability, "gmmprobability.png", 0, 0);
    return static_cast<float>(score);
}
