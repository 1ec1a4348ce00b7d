#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "context/SegmentParams.h"

class CSegmentContext;
class CSegment;

// What a "Segment" run did, so that callers (the batch command, the desktop
// program) can report a refused run instead of taking it for success.
enum class RunStatus {
    Done,          // the pipeline ran and stored its results
    NoFrame,       // the context has no frame: nothing happened
    UnknownMethod, // params.method is neither 0 nor 1: nothing changed
    Refused,       // the segmenter refused (e.g. no foreground seed): results kept as they were
};

struct RunResult {
    RunStatus status = RunStatus::Done;
    std::string message; // one line for the user when status is not Done
};

// The "Segment" command on a context whose frame has been set.
RunResult RunSegmentation(CSegmentContext& context);
// Converts the segmenter's alpha map and mask into the context's result images and writes "foreground.bmp".
void StoreResults(CSegmentContext& context);

// Builds the segmenter a run needs: CGrabCut for method 0, CRandomWalks for
// method 1; null for any other method.
using SegmenterFactory =
    std::function<std::unique_ptr<CSegment>(const cv::Mat& frame, const SegmentParams& params)>;
std::unique_ptr<CSegment> BuildSegmenter(const cv::Mat& frame, const SegmentParams& params);
// The score report file given to every random-walks segmenter built from now
// on ("example1.txt" in the working directory unless changed).
void SetScoreReportPath(const std::string& path);
const std::string& ScoreReportPath();
// Lets tests observe the segmenter's calls; an empty factory restores BuildSegmenter.
void SetSegmenterFactoryForTesting(SegmenterFactory factory);
