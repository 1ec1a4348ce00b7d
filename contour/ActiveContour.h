#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "contour/RegionTerm.h"

class CGmm;
class RunProgress;

// Hands out the contour's working arrays, one call per array (index 0 to
// 8), and takes them back; their contents do not matter, the contour zeroes
// those it needs zeroed. The default uses the heap; a caller can inject one
// that refuses, to check that a run gives up cleanly when memory runs out.
class ContourArrayAllocator {
public:
    virtual ~ContourArrayAllocator() = default;
    // Null when the array cannot be had.
    virtual float* Allocate(int index, std::size_t count);
    virtual void Release(float* array);
};

// Split-Bregman region-based active contour. Returns false, leaving the outputs
// untouched, when it refuses (images of another size than the frame), runs out
// of memory or is cancelled through `progress` (checked every sweep); true when
// uOut/dxOut/dyOut were written. Empty optional images (probability,
// initialMask, seedImage) and a null `progress` stand for "none". `densities`,
// when given, must be those of the two models at `frame`'s colours.
bool ActiveContourSegmentation(const cv::Mat& frame, const cv::Mat& probability, const cv::Mat& edgeWeight,
                               const cv::Mat& seedImage, const cv::Mat& initialMask,
                               cv::Mat& uOut, cv::Mat& dxOut, cv::Mat& dyOut,
                               float lambda, float mu, const CGmm& backgroundModel, const CGmm& foregroundModel,
                               const cv::Mat& hardConstraints, const cv::Mat& band,
                               int mode, int separationFlag, float separationScore,
                               ContourArrayAllocator* allocator = nullptr, RunProgress* progress = nullptr,
                               const ModelDensities& densities = ModelDensities());
