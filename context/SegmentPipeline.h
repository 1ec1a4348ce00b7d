#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "context/SegmentContext.h"
#include "segment/RunProgress.h"
#include "segment/SegmentParams.h"

// What a "Segment" run did, so that callers (the batch command, the desktop
// program) can report a refused run instead of taking it for success.
enum class RunStatus {
    Done,          // the pipeline ran and stored its results
    NoFrame,       // the context has no frame: nothing happened
    UnknownMethod, // params.method is neither 0 nor 1: nothing changed
    Refused,       // the segmenter refused (e.g. no foreground seed): results kept as they were
    Failed,        // an output could not be written, or the run threw (out of memory, image
                   // library error): no output file and no result image changed
    Cancelled,     // stopped through the run's progress: results, strokes, seeds and files as they were
};

struct RunResult {
    RunStatus status = RunStatus::Done;
    std::string message; // one line for the user when status is not Done
};

// The "Segment" command on a context whose frame has been set. Its output files
// ("foreground.bmp", diagnostics, score report) are written all-or-nothing: when no
// run output scope is open they are committed at the end of a Done run; inside an
// open scope they join that scope's set (see imaging/OutputFiles.h). Exceptions end
// as a Failed run. `progress` (null: none) hears of each stage and may cancel
// the run up to the point where the results are stored; a cancelled run leaves
// the context's results, strokes, seed image, flags and files as they were, and
// the next run rebuilds the segmenter (it may hold half a run).
RunResult RunSegmentation(CSegmentContext& context, RunProgress* progress = nullptr);
// Runs `run`, turning an exception into a Failed result with one message line and
// aborting the open output set; after one the next run builds a new segmenter.
RunResult GuardedRun(CSegmentContext& context, const std::function<RunResult()>& run);
// Converts the segmenter's alpha map and mask into the context's result images and writes "foreground.bmp".
void StoreResults(CSegmentContext& context);

// The random-walks score report's file unless a caller names another one.
inline constexpr const char* kDefaultScoreReportPath = "example1.txt";

// Builds the segmenter a run needs: CGrabCut for method 0, CRandomWalks for
// method 1 (its score report goes to `scoreReportPath`); null for any other method.
std::unique_ptr<CSegment> BuildSegmenter(const cv::Mat& frame, const SegmentParams& params,
                                         const std::string& scoreReportPath = kDefaultScoreReportPath);
// The standard segmenters with the score report written to `scoreReportPath`.
SegmenterFactory SegmenterFactoryWithScoreReport(std::string scoreReportPath);
