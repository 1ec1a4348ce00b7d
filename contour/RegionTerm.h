#pragma once

#include <opencv2/core.hpp>

class CGmm;

// Fills the region term r (frame.cols * ny floats, column by column: pixel (x, y)
// at x * ny + y) from the two colour models: negative where the foreground model
// fits better, positive where the background one does, 0 where they hardly differ.
// densityB and densityF are arrays of the same size that receive the two models'
// densities, or hold them already when densitiesGiven; they are overwritten.
// Prints the mean separation of the two models and returns it.
float CalcRegionTerm(const cv::Mat& frame, int ny, float* r, const CGmm& backgroundModel,
                     const CGmm& foregroundModel, float* densityB, float* densityF, bool densitiesGiven = false);
