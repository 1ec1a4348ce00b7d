#pragma once

// The numbers each segmenter hands to ActiveContourSegmentation besides its
// images and its separation score.
struct ContourSettings {
    float lambda;       // region weight, before the contour scales it by the region term's spread
    float mu;           // split-Bregman penalty
    int mode;           // 0: refine a fresh result; 1: re-refine the previous mask under strokes
    int separationFlag; // which range the blend weight takes (see BlendWeight)
};

enum class ContourCaller {
    GrabCut,         // after the graph cuts
    FirstRefinement, // random walks, after the first alpha
    ReRefinement,    // random walks, the second entry after boundary strokes
};

ContourSettings ContourSettingsFor(ContourCaller caller, bool accurateMode);
