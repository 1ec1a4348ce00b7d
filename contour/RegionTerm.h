#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

class CGmm;

// The background and foreground models' densities when the caller has them
// already, per colour: pixelColours gives each pixel's colour number (row by
// row, the frame's size) and the two vectors the densities of each colour.
// Every colour number occurs in some pixel. Empty when the caller has none.
struct ModelDensities {
    const int32_t* pixelColours = nullptr;
    std::vector<float> background;
    std::vector<float> foreground;

    bool Given() const { return pixelColours && !background.empty() && background.size() == foreground.size(); }
};

// Fills the region term r (frame.cols * ny floats, column by column: pixel (x, y)
// at x * ny + y) from the two colour models: negative where the foreground model
// fits better, positive where the background one does, 0 where they hardly differ.
// densityB and densityF are scratch arrays of the same size. The densities are
// taken from `given` when it holds them (they must be the models' at the frame's
// colours), else the models are evaluated. Prints the mean separation of the two
// models and returns it.
float CalcRegionTerm(const cv::Mat& frame, int ny, float* r, const CGmm& backgroundModel,
                     const CGmm& foregroundModel, float* densityB, float* densityF,
                     const ModelDensities& given = ModelDensities());
