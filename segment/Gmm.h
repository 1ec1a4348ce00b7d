#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "imaging/ImageHelpers.h"
#include "segment/IntImage.h"

// The colour of pixel (row, col) as the models see it. The frame is normally
// CV_32FC3, which is read directly; anything else goes through GetPixel.
inline void ReadColour(const cv::Mat& image, int row, int col, float c[3])
{
    if (image.type() == CV_32FC3) {
        const float* p = image.ptr<float>(row) + 3 * col;
        c[0] = p[0];
        c[1] = p[1];
        c[2] = p[2];
        return;
    }
    c[0] = c[1] = c[2] = 0.0f;
    GetPixel(image, row, col, c);
}

// One Gaussian of a colour mixture. Colours are (B, G, R) floats in [0, 1];
// the matrices are indexed in (R, G, B) order: row/column k pairs with colour element 2 - k.
struct GmmComponent {
    float mean[3] = {0, 0, 0};
    float covariance[3][3] = {};
    float determinant = 0;
    float inverse[3][3] = {};
    float weight = 0;
    float eigenvalues[3] = {0, 0, 0};
    float eigenvectors[3][3] = {};
};

class CGmm {
public:
    explicit CGmm(unsigned componentCount);
    CGmm(const CGmm&) = delete;
    CGmm& operator=(const CGmm&) = delete;
    // Takes over `other`'s components (and their count).
    void Assign(const CGmm& other);

    unsigned GetComponentCount() const { return m_count; }
    GmmComponent& operator[](unsigned i) { return m_components[i]; }
    const GmmComponent& operator[](unsigned i) const { return m_components[i]; }

    float ComponentProbability(unsigned i, const float c[3]) const;
    float Probability(const float c[3]) const;
    unsigned MostLikelyComponent(const float c[3]) const;

private:
    unsigned m_count;
    std::unique_ptr<GmmComponent[]> m_components;
};

struct GmmAccumulator {
    float sum[3] = {0, 0, 0};
    float products[3][3] = {}; // (R, G, B) order like the component matrices
    unsigned count = 0;

    void Add(const float c[3]);
    // Fits `component` from the samples; `total` is the number of pixels of the class.
    void Fit(GmmComponent& component, unsigned total, bool withEigen) const;
};

// Label image: 255 foreground, 0 background, anything else unlabelled.
void BuildGmms(CGmm& background, CGmm& foreground, IntImage& components,
               const cv::Mat& colorImage, const IntImage& labels);
void LearnGmms(CGmm& background, CGmm& foreground, IntImage& components,
               const cv::Mat& colorImage, const IntImage& labels);
// Fits both models to the seeds and fills `probability` (CV_32FC1, frame size) with
// the seed-model foreground probability; returns the separation score. With
// `borderBackground` the background model also learns a sample of the frame's
// border (AddProbableBackground).
float SeedModelProbability(const cv::Mat& colorImage, const cv::Mat& seedMap, cv::Mat& probability,
                           CGmm& background, CGmm& foreground, bool borderBackground = false);
