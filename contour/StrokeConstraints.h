#pragma once

#include <opencv2/core.hpp>

// Writes the user's strokes into the active contour's region term r. u and r are
// nx * ny floats stored column by column (pixel (x, y) at x * ny + y); the seed
// image is the 8-bit one-channel seed map of the frame. Foreground strokes (64)
// get -100, background strokes (128) +100; each boundary-stroke pixel (196, 255)
// writes -10 or +10 along its straight walk to the nearest contour pixel of u, so
// that the contour moves onto the stroke. A seed image of another size or type
// writes nothing.
void MarkStrokeConstraints(const float* u, int nx, int ny, float* r, const cv::Mat& seedImage);
