#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "context/FramePath.h"
#include "context/SegmentContext.h"
#include "context/SessionFile.h"
#include "imaging/ImageFile.h"
#include "segment/Stroke.h"

// What a step to another frame did.
enum class FrameStep {
    Unchanged,   // no frame that way (first or last of the sequence), or no sequence opened
    Undecodable, // the file exists but is not an image: nothing changed
    Loaded,      // the new frame is shown with its own work
};

// A file a run writes, as one state of the work left it.
struct ResultFile {
    std::string path;
    bool exists = false;
    std::shared_ptr<const std::string> bytes;
};

// One state of a frame's work: what Undo and Redo move between. The images are
// shared, never copied: the pipeline replaces result images instead of
// writing over them.
struct WorkState {
    std::array<std::vector<Stroke>, kStrokeKindCount> strokes;
    std::vector<StrokeKind> order;
    std::array<bool, kStrokeKindCount> changed{};
    cv::Mat seedImage, maskImage, alphaImage, foregroundImage, backgroundImage;
    bool segmenterReady = false;
    uint64_t segmenterRuns = 0; // the frame's run count when the state was taken
    std::vector<SessionRun> recordedRuns;
    SessionRun pendingRun;
    std::vector<ResultFile> files;
};

// A frame's result carried there from an earlier frame (the desktop's
// Propagate), as the document keeps it.
struct CarriedResult {
    cv::Mat frame;
    cv::Mat baseSeeds; // the seeds carried from the frame before, without the frame's own strokes
    cv::Mat seedImage, maskImage, alphaImage, foregroundImage, backgroundImage;
};
// The images of a propagated frame's context (shared, not copied).
CarriedResult CarriedResultOf(const CSegmentContext& context);
// A "Segment" that goes on away from the document, on a worker thread: it owns
// the context the document lent it and touches nothing else.
struct DetachedRun {
    std::unique_ptr<CSegmentContext> context;
    RunResult result;
    void Work(RunProgress* progress);
};

class CLumeronDoc;

// A session replay away from the document: a document of the one frame whose
// work starts afresh, so that the frame's work stays as it was until the
// replay is taken. Its files are committed only when every run is Done.
struct DetachedReplay {
    Session session;
    std::unique_ptr<CLumeronDoc> work;
    RunResult result;
    void Work(RunProgress* progress);
};

// The work on one frame, kept while the user is on another.
struct FrameWork {
    std::unique_ptr<CSegmentContext> context;
    std::vector<SessionRun> recordedRuns;
    SessionRun pendingRun;
    std::vector<WorkState> undo, redo;
    std::vector<ResultFile> files;
    uint64_t runs = 0;
    bool modified = false;
};

// The document of the desktop program: the opened frame, the file-name pattern
// of its sequence, the drawing state the view needs and the work of every frame
// visited (each with its own context and undo history). Free of any windowing
// toolkit so that it can be tested headless.
class CLumeronDoc {
public:
    CLumeronDoc();
    ~CLumeronDoc();
    CLumeronDoc(const CLumeronDoc&) = delete;
    CLumeronDoc& operator=(const CLumeronDoc&) = delete;

    // Opens a frame file and drops the work of every frame. The frame number is
    // the three characters just before the first '.' of the file name. On
    // failure the document does not change and `error` holds one line for the user.
    bool Open(const std::string& path, std::string& error);
    // Drops the frame and the work of every frame; the options stay.
    void Close();
    // The path of frame `number` of the opened sequence ("%03d" between prefix and suffix).
    std::string FramePathFor(int32_t number) const;

    // The previous (delta < 0) or next existing frame of the sequence; nothing
    // at either end. The frame shown so far keeps its work for the way back.
    FrameStep StepFrame(int delta, std::string& error);
    // The first or the last existing frame of the sequence.
    FrameStep StepToEnd(bool last, std::string& error);
    // Frame `number` of the opened sequence.
    FrameStep GoToFrame(int32_t number, std::string& error);
    // The existing frames of the opened sequence, ascending (read from the folder).
    std::vector<int32_t> SequenceFrames() const;
    // "frame 3 of 30", then the positions of the frames with strokes and with results.
    std::string FrameStatus() const;

    bool HasImage() const { return !image.empty(); }
    // Width of the stroke the given tool draws now (the eraser uses the foreground size).
    int32_t ToolWidth(int tool) const;
    // Changes the current tool's width by `steps` notches (bigger notches for
    // wider brushes), within the options' range; false when nothing changed.
    bool AdjustToolWidth(int steps);

    // Editing steps of the current frame; each can be undone.
    void AddStroke(StrokeKind kind, const Stroke& stroke);
    // Removes every stroke of the frame; false (no step) when there is none.
    bool ClearStrokes();
    // "Segment" in two halves, for callers that run the pipeline elsewhere:
    // BeginRun sets the context's frame and remembers the state before the run;
    // EndRun makes a Done run an undo step and a recorded run.
    void BeginRun();
    void EndRun(const RunResult& result);
    // Both halves around RunSegmentation on this thread.
    RunResult Segment(RunProgress* progress = nullptr);
    // "Segment" on another thread: StartDetachedRun does what BeginRun does and
    // lends the context to the run, leaving in its place a stand-in that shows
    // the strokes and results as they were; nothing may edit the document until
    // FinishDetachedRun takes the context back and does what EndRun does. A run
    // that is not Done (cancelled, refused, failed) leaves the work as it was.
    std::shared_ptr<DetachedRun> StartDetachedRun();
    void FinishDetachedRun(DetachedRun& run);
    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }
    // Back to the state before the last step (or forward again). A run undone
    // brings back the results and the result files it replaced; a file that
    // something else has written since is left alone.
    bool Undo();
    bool Redo();

    // Whether any frame has strokes or results not saved in a session since they changed.
    bool HasUnsavedWork() const;
    // After the work of every frame went into a session file.
    void MarkSaved();
    // The runs of every frame (each with its frame number and parameters) and
    // the strokes drawn since the last run, for export.
    Session RecordedSession() const;
    // Starts the current frame's work afresh and replays the runs on it, recording them.
    RunResult ReplayOnFrame(const Session& session, RunProgress* progress = nullptr);
    // The same on another thread: the replay works on a copy of the frame, and
    // FinishDetachedReplay takes its work only when the whole replay was Done;
    // otherwise the frame's work and files stay as they were.
    std::shared_ptr<DetachedReplay> StartDetachedReplay(const Session& session) const;
    void FinishDetachedReplay(DetachedReplay& replay);

    // Propagation from the current frame. What a run carries from: a context
    // of its own (the frame, its result, its boundary strokes and parameters),
    // so that the run may go on another thread; null without a result.
    std::unique_ptr<CSegmentContext> PropagationStart() const;
    // The strokes drawn on frame `number`, in drawing order: a propagation run
    // adds them as a correction when it reaches that frame.
    std::vector<SessionStroke> CorrectionStrokes(int32_t number) const;
    // Takes a frame's propagated result as its work: the strokes drawn on it
    // stay (they were its correction), its results and carried seeds are
    // replaced, and its undo history goes. "Segment" there then starts from the
    // carried seeds plus the strokes.
    void TakeCarriedResult(int32_t number, const CarriedResult& result);
    // The frames (opened sequence numbers) that have a result, ascending.
    std::vector<int32_t> FramesWithResults() const;
    // The context of frame `number`: the current one or a kept one (null when none).
    const CSegmentContext* ContextOf(int32_t number) const;

    std::string framePrefix;
    std::string frameSuffix;
    std::string framePath;
    int32_t frameNumber = 0;
    // Largest frame Open and StepFrame read, checked from the file's header (a setting).
    int64_t maxFramePixels = kDefaultMaxImagePixels;
    cv::Mat image;
    cv::Mat displayImage;
    int32_t imageHeight = 0;
    int32_t imageWidth = 0;
    int32_t currentTool = -1;
    int32_t displayMode = 0;
    bool drawStrokes = true;
    // The Image display tints the last result's foreground and draws its outline.
    bool showOverlay = true;
    // The tint's share, in percent.
    int32_t overlayOpacity = 45;
    Stroke currentStroke{{}, 6};
    int32_t backgroundSize = 6;
    // Wide enough to be seen on the frame.
    int32_t hardBoundarySize = 3;
    int32_t softBoundarySize = 4;
    // The current frame's context.
    std::unique_ptr<CSegmentContext> context;
    // The files a run writes, relative to the working folder; undo puts them back.
    std::vector<std::string> resultFiles{"foreground.bmp"};

    // Runs done on the current frame, for "Export Session...".
    std::vector<SessionRun> recordedRuns;
    SessionRun pendingRun;

private:
    // A fresh context (with the options) and no history for the current frame.
    void DropFrameWork();
    void DropAllWork();
    // The current frame's work (context, runs, history, files) out of the document, and back in.
    FrameWork TakeWork();
    void PutWork(FrameWork work);
    void LoadImage(const cv::Mat& loaded);
    WorkState CaptureState() const;
    void RestoreState(const WorkState& state);
    // Records `before` as the state an undo goes back to; what could be redone goes.
    void PushUndo(WorkState before);
    // Moves one state from `from` to the current one, keeping the current in `to`.
    bool StepHistory(std::vector<WorkState>& from, std::vector<WorkState>& to);
    void ReadResultFiles();

    std::vector<WorkState> m_undo, m_redo;
    std::vector<ResultFile> m_files;
    uint64_t m_runs = 0;
    bool m_modified = false;
    WorkState m_beforeRun;
    bool m_runBuildsSegmenter = false;
    // The work of the frames not on show, by frame number.
    std::map<int32_t, FrameWork> m_otherFrames;

};

// The picture the view shows for the document: the image of the display mode
// (the frame, the seeds, the alpha map, the foreground or the background) with
// the strokes overlaid, as an 8-bit, 3-channel image of the frame's size.
// The Image display carries the result overlay when it is on; the cut-out
// displays show a checkerboard where the mask leaves them empty.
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
