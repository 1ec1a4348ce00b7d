#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "context/Propagation.h"
#include "context/SessionFile.h"

class CSegmentContext;

// One frame done by a sequence run.
struct PropagatedFrame {
    int number = 0;
    const CSegmentContext* context = nullptr; // its frame and result images
    double seconds = 0.0;                     // wall time of the frame, flow included
    long foregroundArea = 0;                  // mask pixels
};

// How a sequence run finds its frames and reports its results.
struct SequenceRequest {
    int last = 0; // the last frame number to do
    // The frame with this number, or an empty image with `error` set when it cannot be read.
    std::function<cv::Mat(int number, std::string& error)> loadFrame;
    // Strokes drawn on that frame, added as a correction before it is segmented (may be empty).
    std::function<std::vector<SessionStroke>(int number)> correctionFor;
    // Writes the frame's own files through WriteRunImage/WriteRunText: they join
    // the frame's output set (with the segmenter's files), which is committed
    // whole before onFrame; false, or a write that failed, fails the run there.
    std::function<bool(const PropagatedFrame&)> writeFrame;
    // Called after each frame with its result, its files in place; false stops
    // the run (cancel). The frames reported so far are complete.
    std::function<bool(const PropagatedFrame&)> onFrame;
    FlowMethod flow = FlowMethod::Dis;
    // Each frame's segmenter starts from the colour models of the frame before.
    bool carryColourModels = true;
};

enum class SequenceStatus {
    Completed,    // every frame up to `last` was done
    Cancelled,    // onFrame asked to stop
    MissingFrame, // a frame could not be read: the run ended before it
    Failed,       // the segmenter refused or failed a frame, or its files could not be written
};

struct SequenceOutcome {
    SequenceStatus status = SequenceStatus::Completed;
    int lastDone = -1;    // number of the last frame reported to onFrame; -1 for none
    std::string message;  // one line for the user unless Completed
};

// Carries the result of `start` (a context already segmented on frame
// `startNumber`) frame by frame up to request.last. Only the frame being done
// and the one before it are held, so memory does not grow with the sequence.
// Each frame's files are one all-or-nothing set (or join the caller's set when
// an output scope is already open): a frame that fails leaves no file of its own
// and the files of the frames before it as they were.
SequenceOutcome PropagateSequence(std::unique_ptr<CSegmentContext> start, int startNumber,
                                  const SequenceRequest& request);

// Foreground pixels of a result mask.
long ForegroundArea(const cv::Mat& mask);
