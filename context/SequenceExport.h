#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Writing the results of a whole sequence into one folder: for every frame
// "alphaNNN.png" (8-bit alpha), "maskNNN.png" (0 or 255) and "cutoutNNN.png"
// (the frame's colours with the alpha as fourth channel), numbered by the
// frame's own number. All files are one set: a cancel or a failure anywhere
// leaves the folder exactly as it was.

// One frame to export.
struct ExportFrame {
    int32_t number = 0;
    cv::Mat frame; // 8-bit, 3 channels
    cv::Mat alpha; // 8-bit, 1 channel, the frame's size
    cv::Mat mask;  // 8-bit, 1 channel, 0 or 255
};

struct SequenceExportRequest {
    std::string folder; // must exist
    std::vector<int32_t> numbers;
    // Fills `frame` for `number`; false with `error` set when it cannot.
    std::function<bool(int32_t number, ExportFrame& frame, std::string& error)> loadFrame;
    // After each frame's files are staged; false cancels the export.
    std::function<bool(int done, int total)> onProgress;
};

enum class ExportStatus {
    Written,   // every file is in place
    Cancelled, // nothing changed
    Failed,    // nothing changed; the message says why
};

struct SequenceExportOutcome {
    ExportStatus status = ExportStatus::Written;
    std::string message;
    int framesWritten = 0;
};

SequenceExportOutcome ExportSequence(const SequenceExportRequest& request);

// The frame's colours (BGR) with `alpha` as the fourth channel: BGRA, 8-bit.
cv::Mat CutOut(const cv::Mat& frame, const cv::Mat& alpha);
