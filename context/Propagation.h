#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "context/SegmentPipeline.h"
#include "context/SessionFile.h"
#include "segment/Stroke.h"

class CSegmentContext;

// Carrying a frame's cut into the next frame: dense optical flow moves the
// previous mask into the new frame, and the moved mask becomes seeds with an
// undecided band around its outline, as wide as the flow is unsure there.

enum class FlowMethod {
    Dis,       // dense inverse search: fast, sharp at object edges
    Farneback, // polynomial expansion: smoother, slower
};

// Dense flow from `from` to `to` (8-bit, 3 channels, same size): CV_32FC2, for
// each pixel of `from` its displacement in pixels.
cv::Mat DenseFlow(const cv::Mat& from, const cv::Mat& to, FlowMethod method = FlowMethod::Dis);

// What the previous frame's result says about the next frame.
struct CarriedSeeds {
    cv::Mat seedImage;   // CV_8UC3 in the seed colours: red foreground, blue background, black undecided
    cv::Mat warpedMask;  // CV_8UC1 0/255: the previous mask moved by the flow
    cv::Mat warpedAlpha; // CV_8UC1: the previous alpha moved by the flow
    cv::Mat flow;        // CV_32FC2 previous -> next, to move strokes with
    bool objectPresent = false; // false: nothing of the object reaches the next frame
};

// Moves the result of `prevFrame` (mask 0/255, alpha 8-bit) into `nextFrame`
// and turns it into seeds.
CarriedSeeds CarrySeeds(const cv::Mat& prevFrame, const cv::Mat& prevMask, const cv::Mat& prevAlpha,
                        const cv::Mat& nextFrame, FlowMethod method = FlowMethod::Dis);

// The strokes moved by `flow` (CV_32FC2, displacement per pixel). Points that
// land outside the frame are dropped, and so is a stroke left without points.
std::vector<Stroke> WarpStrokes(const std::vector<Stroke>& strokes, const cv::Mat& flow);

// Correction strokes drawn over carried seeds: near each foreground or
// background stroke the carried seeds of the other class are cleared first, so
// that the segmenter may move the outline there rather than being held by
// seeds the user just contradicted.
void ClearSeedsAroundStrokes(cv::Mat& seedImage, const std::vector<SessionStroke>& strokes);

// Segments `next` (its frame set, its parameters those of `previous`) from the
// result of `previous`: carried seeds, the previous frame's boundary strokes
// moved by the flow, then `correction` added as strokes of this frame. When
// the object has left the frame, the results are empty (all background) and
// the run counts as done.
// The segmenter starts from the colour models the previous frame's segmenter
// ended with, when `carryModels` is set and it has them.
RunResult PropagateStep(const CSegmentContext& previous, CSegmentContext& next,
                        const std::vector<SessionStroke>& correction = {}, FlowMethod method = FlowMethod::Dis,
                        bool carryModels = true);
