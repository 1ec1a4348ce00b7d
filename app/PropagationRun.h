#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/LumeronDoc.h"
#include "context/SequencePropagation.h"

// The desktop's "Propagate": everything a run needs, taken from the document
// on the window's thread, so that the run itself can go on a worker thread
// without touching the document.
struct PropagationJob {
    std::unique_ptr<CSegmentContext> start; // the current frame's result to carry from
    int32_t startNumber = 0;
    int32_t last = 0;
    std::string framePrefix, frameSuffix;
    int64_t maxFramePixels = 0;
    // The strokes drawn on later frames, added when the run reaches them.
    std::map<int32_t, std::vector<SessionStroke>> corrections;
};

// Sets up a run from the current frame to frame `last` of the opened sequence.
// False with `error` (one line for the user) when the frame has no result yet
// or `last` is not after it.
bool PreparePropagation(const CLumeronDoc& doc, int32_t last, PropagationJob& job, std::string& error);

// How a run reports, from the thread it runs on.
struct PropagationCallbacks {
    // Before a frame is started (for the progress display).
    std::function<void(int32_t number)> onBegin;
    // After a frame is done and its files are in place; the result's images
    // belong to the receiver (nothing in the run writes to them again).
    std::function<void(int32_t number, const CarriedResult& result)> onFrame;
    // Polled between frames: true stops the run after the frame done.
    std::function<bool()> cancelled;
};

// Runs the job: frame by frame from startNumber + 1 to last, each frame's
// "maskNNN.png" and "alphaNNN.png" written into the working folder as one set
// (the start frame's are written first). Frames done before a cancel or a
// failure keep their results and files.
SequenceOutcome RunPropagation(PropagationJob& job, const PropagationCallbacks& callbacks);

// "maskNNN.png", "alphaNNN.png": a frame's result files, numbered by the frame's own number.
std::string NumberedResultName(const char* stem, int32_t number, const char* extension = ".png");
