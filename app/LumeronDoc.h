#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "context/SegmentContext.h"
#include "context/SessionFile.h"
#include "segment/Stroke.h"

// What a step to the previous or next frame did.
enum class FrameStep {
    Unchanged,   // already at frame 0, or no sequence opened: nothing changed
    Missing,     // the new frame's file does not exist: number and path changed, nothing else
    Undecodable, // the file exists but is not an image: number and path changed, nothing else
    Loaded,      // the new frame is shown; its strokes start empty
};

// The document of the desktop program: the opened frame, the file-name pattern
// of its sequence, the drawing state the view needs and the segmentation
// context. Free of any windowing toolkit so that it can be tested headless.
class CLumeronDoc {
public:
    CLumeronDoc();
    ~CLumeronDoc();
    CLumeronDoc(const CLumeronDoc&) = delete;
    CLumeronDoc& operator=(const CLumeronDoc&) = delete;

    // Opens a frame file. The frame number is the three characters just before
    // the first '.' of the file name. On failure the document does not change
    // and `error` holds one line for the user.
    bool Open(const std::string& path, std::string& error);
    // Drops the frame and starts a new context that keeps the parameters.
    void Close();
    // The path of frame `number` of the opened sequence ("%03d" between prefix and suffix).
    std::string FramePathFor(int32_t number) const;

    // Previous (-1) or next (+1) frame. A frame that loads replaces the image
    // and clears the frame strokes; the context, its seed image and the eraser
    // strokes carry over, and the next run builds a new segmenter.
    FrameStep StepFrame(int delta, std::string& error);

    bool HasImage() const { return !image.empty(); }
    // Width of the stroke the given tool draws now (the eraser uses the foreground size).
    int32_t ToolWidth(int tool) const;
    // Adds a finished stroke to the context and to the run being recorded.
    void AddStroke(StrokeKind kind, const Stroke& stroke);
    // Closes the run being recorded after a "Segment" that ran.
    void FinishRun();
    // The strokes of every finished run and of the pending one, for export.
    Session RecordedSession() const;
    // Starts a fresh context for the opened frame, applies the session's
    // parameters and replays its runs, recording them.
    RunResult ReplayOnFrame(const Session& session);

    std::string framePrefix;
    std::string frameSuffix;
    std::string framePath;
    int32_t frameNumber = 0;
    cv::Mat image;
    cv::Mat displayImage;
    int32_t imageHeight = 0;
    int32_t imageWidth = 0;
    int32_t currentTool = -1;
    int32_t displayMode = 0;
    bool drawStrokes = true;
    Stroke currentStroke{{}, 6};
    int32_t backgroundSize = 6;
    int32_t hardBoundarySize = 1;
    int32_t softBoundarySize = 4;
    std::unique_ptr<CSegmentContext> context;

    // Runs drawn on the current frame, for "Export Session...".
    std::vector<SessionRun> recordedRuns;
    SessionRun pendingRun;

private:
    void ReplaceContext();
};

// Splits a frame path into prefix, number and suffix. The number is the three
// characters just before the first '.' of the file name, converted from their
// leading decimal digits. False when the file name has no '.' or fewer than
// three characters before it.
bool ParseFramePath(const std::string& path, std::string& prefix, int32_t& number, std::string& suffix);

// The picture the view shows for the document: the image of the display mode
// (the frame, the seeds, the alpha map, the foreground or the background) with
// the strokes overlaid, as an 8-bit, 3-channel image of the frame's size.
// Pixels that no image covers are `background`. Empty when there is no frame.
cv::Mat ComposeView(const CLumeronDoc& doc, const cv::Scalar& background);
// The same into buffers kept by the caller between paints (`overlay` is
// scratch); false, with the buffers untouched, when there is no frame.
bool ComposeView(const CLumeronDoc& doc, const cv::Scalar& background, cv::Mat& canvas, cv::Mat& overlay);

// Any result image as 8-bit grey (float images in [0, 1] are scaled by 255).
cv::Mat ToGrey8(const cv::Mat& image);
// Writes the alpha map and the mask of the last run as PNG files.
bool ExportAlphaAndMask(const CSegmentContext& context, const std::string& alphaPath,
                        const std::string& maskPath, std::string& error);
