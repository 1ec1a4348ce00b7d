/*
 * Keeps one open frame of an image sequence together with its strokes, results, undo history and
 * recorded runs, and parks the same set for other frames in m_otherFrames. GoToFrame swaps these
 * sets through TakeWork and PutWork. A segmentation goes through BeginRun, RunSegmentation and
 * EndRun, either in one call or split so that the middle part works on a detached context. Edits
 * and finished runs push a WorkState taken beforehand, and StepHistory moves such states between
 * the undo and redo stacks. The free functions at the end turn a document into a picture and
 * export its result.
 */
#include "app/LumeronDoc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "app/FrameSequence.h"
#include "app/ResultOverlay.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageHelpers.h"
#include "imaging/OutputFiles.h"
#include "paths/BoundaryPath.h"
#include "segment/Segment.h"

namespace {

// The undo history of one frame keeps at most this many steps; the oldest go first.
constexpr size_t kMaxUndoSteps = 200;
constexpr int32_t kMaxToolWidth = 100;

// A file that cannot be opened comes back with exists false and no bytes, which lets an undo
// restore "no file" by removing it. The bytes sit behind a shared pointer to const, so the many
// undo states that list the same file share one buffer.
ResultFile ReadResultFile(const std::string& relative)
{
    // Kept absolute: an undo puts the file back where the run wrote it, even
    // after the working folder changed (another results folder).
    std::error_code ec;
    const std::string path = std::filesystem::absolute(relative, ec).string();
    ResultFile file{path, false, nullptr};
    // Inside a replay the file's new content waits beside it until the whole replay is done.
    const OutputFiles* run = CurrentRunOutput();
    const std::string staged = run ? run->StagedFileFor(path) : std::string();
    std::ifstream in(staged.empty() ? path : staged, std::ios::binary);
    if (!in)
        return file;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    file.exists = true;
    file.bytes = std::make_shared<const std::string>(bytes.str());
    return file;
}

// Two absent files are equal. Comparing the pointers first avoids comparing whole contents when
// both sides come from the same reading.
bool SameContent(const ResultFile& a, const ResultFile& b)
{
    if (a.exists != b.exists)
        return false;
    return !a.exists || a.bytes == b.bytes || (a.bytes && b.bytes && *a.bytes == *b.bytes);
}

// Puts a result file back as `target` holds it, but only where the file still
// holds what `shown` says: a file written since by something else (a run on
// another frame, say) is that other work's and stays.
void PutBack(const ResultFile& shown, const ResultFile& target)
{
    // The disk is read again at this moment, because what m_files remembers may be out of date by
    // now.
    const ResultFile now = ReadResultFile(target.path);
    if (!SameContent(now, shown) || SameContent(now, target))
        return;
    if (!target.exists) {
        std::error_code ec;
        std::filesystem::remove(target.path, ec);
        return;
    }
    // The bytes cannot be null here, since ReadResultFile sets them together with exists.
    WriteRunText(target.path, *target.bytes);
}

bool HasStrokes(const CSegmentContext& context)
{
    for (const auto& list : context.strokes)
        if (!list.empty())
            return true;
    return false;
}

// "1-30" for a run of three or more positions, "1, 2" for shorter ones: a whole
// propagated sequence stays one short entry in the status bar.
std::string PositionList(const std::vector<int>& positions)
{
    // Expects ascending positions without repeats. For 1, 2, 3, 5, 6 the first pass stops at j = 2
    // and adds "1-3"; the second finds only two neighbours and adds them singly, giving "1-3, 5,
    // 6".
    std::string out;
    for (size_t i = 0; i < positions.size();) {
        size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
        if (j >= i + 2) {
            add(std::to_string(positions[i]) + "-" + std::to_string(positions[j]));
        } else {
            for (size_t k = i; k <= j; ++k)
                add(std::to_string(positions[k]));
        }
        i = j + 1;
    }
    return out;
}

} // namespace

CLumeronDoc::CLumeronDoc()
    : context(std::make_unique<CSegmentContext>())
{
}

CLumeronDoc::~CLumeronDoc() = default;

// The copied context keeps the options and the segmenter factory but none of the strokes or
// results. The run counter returns to 0 together with both histories, because RestoreState
// compares the counts stored in them with m_runs. m_modified is left to the caller.
void CLumeronDoc::DropFrameWork()
{
    context = std::make_unique<CSegmentContext>(*context);
    recordedRuns.clear();
    pendingRun = SessionRun();
    m_undo.clear();
    m_redo.clear();
    m_files.clear();
    m_runs = 0;
}

void CLumeronDoc::DropAllWork()
{
    DropFrameWork();
    m_modified = false;
    m_otherFrames.clear();
}

void CLumeronDoc::LoadImage(const cv::Mat& loaded)
{
    // The assignment shares the pixels of the loaded image, while displayImage gets its own copy,
    // so changes to the displayed picture cannot reach the image that is segmented.
    image = loaded;
    imageHeight = image.rows;
    imageWidth = image.cols;
    displayImage = image.clone();
}

// The name is parsed and the image decoded before any member changes, so a failed open leaves the
// current document and its unsaved work as they were. Success drops the work of every frame, not
// just the open one.
bool CLumeronDoc::Open(const std::string& path, std::string& error)
{
    std::string prefix, suffix;
    int32_t number = 0;
    if (!ParseFramePath(path, prefix, number, suffix)) {
        error = "Cannot open \"" + path + "\": the file name needs a three-character frame number before its first '.'.";
        return false;
    }
    std::string problem;
    cv::Mat loaded = ReadImageFile(path, "frame", maxFramePixels, problem);
    if (loaded.empty()) {
        error = "Cannot open \"" + path + "\": " + problem;
        return false;
    }
    framePath = path;
    frameNumber = number;
    framePrefix = prefix;
    frameSuffix = suffix;
    LoadImage(loaded);
    DropAllWork();
    displayMode = 0;
    // A first drag on a new frame paints instead of doing nothing.
    if (currentTool < 0)
        currentTool = Foreground;
    return true;
}

void CLumeronDoc::Close()
{
    DropAllWork();
    image = cv::Mat();
    displayImage = cv::Mat();
    // No sequence either: stepping must not bring a frame back into a closed document.
    framePath.clear();
    framePrefix.clear();
    frameSuffix.clear();
    frameNumber = 0;
}

std::string CLumeronDoc::FramePathFor(int32_t number) const
{
    return FramePath(framePrefix, number, frameSuffix);
}

std::vector<int32_t> CLumeronDoc::SequenceFrames() const
{
    // Without this test a closed document would search with an empty prefix and suffix, and a file
    // named "007" in the working folder would count as a frame.
    if (framePath.empty())
        return {};
    return ListSequenceFrames(framePrefix, frameSuffix);
}

// Only the sign of delta counts: each call moves by one existing file. Gaps are skipped, and the
// open frame need not be on disk any more: with frames 1, 4, 9 and frame 5 open, forward goes to 9
// and back to 4.
FrameStep CLumeronDoc::StepFrame(int delta, std::string& error)
{
    const std::vector<int32_t> frames = SequenceFrames();
    if (framePath.empty() || delta == 0)
        return FrameStep::Unchanged;
    if (delta > 0) {
        const auto next = std::upper_bound(frames.begin(), frames.end(), frameNumber);
        return next == frames.end() ? FrameStep::Unchanged : GoToFrame(*next, error);
    }
    const auto here = std::lower_bound(frames.begin(), frames.end(), frameNumber);
    return here == frames.begin() ? FrameStep::Unchanged : GoToFrame(*(here - 1), error);
}

FrameStep CLumeronDoc::StepToEnd(bool last, std::string& error)
{
    const std::vector<int32_t> frames = SequenceFrames();
    if (frames.empty())
        return FrameStep::Unchanged;
    const int32_t target = last ? frames.back() : frames.front();
    return target == frameNumber ? FrameStep::Unchanged : GoToFrame(target, error);
}

// Leaves context null and the histories moved out, so PutWork must follow before this document is
// used again, unless it is thrown away as in FinishDetachedReplay.
FrameWork CLumeronDoc::TakeWork()
{
    FrameWork work;
    work.context = std::move(context);
    work.recordedRuns = std::move(recordedRuns);
    work.pendingRun = std::move(pendingRun);
    work.undo = std::move(m_undo);
    work.redo = std::move(m_redo);
    work.files = std::move(m_files);
    work.runs = m_runs;
    work.modified = m_modified;
    return work;
}

void CLumeronDoc::PutWork(FrameWork work)
{
    context = std::move(work.context);
    recordedRuns = std::move(work.recordedRuns);
    pendingRun = std::move(work.pendingRun);
    m_undo = std::move(work.undo);
    m_redo = std::move(work.redo);
    m_files = std::move(work.files);
    m_runs = work.runs;
    m_modified = work.modified;
}

// Shows another frame of the sequence and brings back the work parked for it. The image is decoded
// first, so an unreadable file leaves the open frame and its work in place.
FrameStep CLumeronDoc::GoToFrame(int32_t number, std::string& error)
{
    if (framePath.empty())
        return FrameStep::Unchanged;
    if (number == frameNumber && HasImage())
        return FrameStep::Unchanged;
    const std::string path = FramePathFor(number);
    std::string problem;
    cv::Mat loaded = ReadImageFile(path, "frame", maxFramePixels, problem);
    if (loaded.empty()) {
        error = "Cannot show frame \"" + path + "\": " + problem;
        return FrameStep::Undecodable;
    }
    // The options in force go with the user to the new frame.
    const SegmentParams params = context->params;
    // Both values are copied now because TakeWork below moves the context away.
    const SegmenterFactory factory = context->makeSegmenter;

    // This must happen while frameNumber still names the frame being left, as it is the key under
    // which the work is found later.
    m_otherFrames[frameNumber] = TakeWork();

    FrameWork arriving;
    const auto found = m_otherFrames.find(number);
    if (found != m_otherFrames.end()) {
        arriving = std::move(found->second);
        m_otherFrames.erase(found);
    }
    // Parked work is dropped when its results were made on an image of another size, for instance
    // after the file was replaced. A context whose frame is still empty has strokes but no run,
    // and is kept.
    if (!arriving.context || (!arriving.context->frame.empty() && arriving.context->frame.size() != loaded.size()))
        arriving = FrameWork();
    if (!arriving.context)
        arriving.context = std::make_unique<CSegmentContext>();
    PutWork(std::move(arriving));
    // Overrides whatever options the parked context held when its frame was left.
    context->params = params;
    context->makeSegmenter = factory;

    frameNumber = number;
    framePath = path;
    LoadImage(loaded);
    return FrameStep::Loaded;
}

// Counts positions, not file numbers: with frames 10, 11, 12 and frame 11 open the text starts
// "frame 2 of 3". If the open frame's file is gone, only its number is shown. The folder is read
// on each call.
std::string CLumeronDoc::FrameStatus() const
{
    if (!HasImage())
        return {};
    const std::vector<int32_t> frames = SequenceFrames();
    const auto here = std::find(frames.begin(), frames.end(), frameNumber);
    std::string status = here == frames.end()
                             ? "frame " + std::to_string(frameNumber)
                             : "frame " + std::to_string(here - frames.begin() + 1) + " of " +
                                   std::to_string(frames.size());
    // Positions in the sequence, as the counter counts.
    std::vector<int> withStrokes, withResults;
    // The ordered map merges the open frame with the parked ones by number, which gives
    // PositionList the ascending positions it needs.
    std::map<int32_t, const CSegmentContext*> all;
    for (const auto& [number, work] : m_otherFrames)
        if (work.context)
            all[number] = work.context.get();
    all[frameNumber] = context.get();
    for (const auto& [number, work] : all) {
        const auto at = std::find(frames.begin(), frames.end(), number);
        if (at == frames.end())
            continue;
        const int position = static_cast<int>(at - frames.begin()) + 1;
        if (HasStrokes(*work))
            withStrokes.push_back(position);
        if (!work->alphaImage.empty())
            withResults.push_back(position);
    }
    if (!withStrokes.empty())
        status += " | strokes on " + PositionList(withStrokes);
    if (!withResults.empty())
        status += " | results on " + PositionList(withResults);
    return status;
}

int32_t CLumeronDoc::ToolWidth(int tool) const
{
    // The eraser has no width of its own but shares the foreground brush's, here as in
    // AdjustToolWidth. Any other tool reports 0.
    switch (tool) {
    case Foreground:
    case Eraser:
        return currentStroke.width;
    case Background:
        return backgroundSize;
    case HardBoundary:
        return hardBoundarySize;
    case SoftBoundary:
        return softBoundarySize;
    default:
        return 0;
    }
}

bool CLumeronDoc::AdjustToolWidth(int steps)
{
    int32_t* width = nullptr;
    switch (currentTool) {
    case Foreground:
    case Eraser: width = &currentStroke.width; break;
    case Background: width = &backgroundSize; break;
    case HardBoundary: width = &hardBoundarySize; break;
    case SoftBoundary: width = &softBoundarySize; break;
    default: return false;
    }
    int32_t value = *width;
    // The notch is chosen again at each step from the value reached so far: 9 with two steps up
    // gives 10, then 12, and 30 with two steps down gives 25, then 23. Up and down are therefore
    // not exact opposites: 29 goes up to 31 and back to 26.
    for (int i = 0; i < std::abs(steps); ++i) {
        // Fine steps for thin brushes, coarser ones for wide brushes.
        const int32_t notch = value < 10 ? 1 : value < 30 ? 2 : 5;
        value = steps > 0 ? value + notch : value - notch;
    }
    // Clamping after the loop is enough, since overshoot in one direction only ends at the limit.
    // At the limit the value stays equal and the method reports no change.
    value = std::clamp(value, 1, kMaxToolWidth);
    if (value == *width)
        return false;
    *width = value;
    return true;
}

// Assigning a cv::Mat shares its pixels, which keeps a state cheap but also means that nothing may
// write into these images in place, or older states would change with them. The frame and the base
// seeds are not captured: TakeCarriedResult, which replaces them, clears the histories instead.
WorkState CLumeronDoc::CaptureState() const
{
    WorkState state;
    state.strokes = context->strokes;
    state.order = context->order;
    state.changed = context->changed;
    state.seedImage = context->seedImage;
    state.maskImage = context->maskImage;
    state.alphaImage = context->alphaImage;
    state.foregroundImage = context->foregroundImage;
    state.backgroundImage = context->backgroundImage;
    state.segmenterReady = context->segmenterReady;
    state.segmenterRuns = m_runs;
    state.recordedRuns = recordedRuns;
    state.pendingRun = pendingRun;
    state.files = m_files;
    return state;
}

// Brings back one captured state, including the result files on disk. The caller must have
// captured the present state first if it is to be reachable again, as StepHistory does.
void CLumeronDoc::RestoreState(const WorkState& state)
{
    context->strokes = state.strokes;
    context->order = state.order;
    context->changed = state.changed;
    context->seedImage = state.seedImage;
    context->maskImage = state.maskImage;
    context->alphaImage = state.alphaImage;
    context->foregroundImage = state.foregroundImage;
    context->backgroundImage = state.backgroundImage;
    // The segmenter holds what the last run left in it: a state from before that
    // run needs a new segmenter at the next run.
    context->segmenterReady = state.segmenterReady && state.segmenterRuns == m_runs;
    recordedRuns = state.recordedRuns;
    pendingRun = state.pendingRun;
    // Each file is compared with what m_files says is there now, so the list may only be replaced
    // after this loop. A path that m_files does not list is left alone on disk.
    for (const ResultFile& target : state.files) {
        const auto shown = std::find_if(m_files.begin(), m_files.end(),
                                        [&](const ResultFile& f) { return f.path == target.path; });
        if (shown != m_files.end())
            PutBack(*shown, target);
    }
    m_files = state.files;
    m_modified = true;
}

// Takes the state from before the change, so callers capture it before they touch the context. The
// redo steps go because they continued from a state that this new change has replaced.
void CLumeronDoc::PushUndo(WorkState before)
{
    m_undo.push_back(std::move(before));
    if (m_undo.size() > kMaxUndoSteps)
        m_undo.erase(m_undo.begin());
    m_redo.clear();
    m_modified = true;
}

// Called on both sides of a run: BeginRun notes the files as they were, for the undo step, and
// EndRun notes what the run left, which PutBack later expects to find.
void CLumeronDoc::ReadResultFiles()
{
    m_files.clear();
    for (const std::string& path : resultFiles)
        m_files.push_back(ReadResultFile(path));
}

// The stroke goes to two places that must stay in step: the context, which the next run works on,
// and pendingRun, which becomes the recording of that run.
void CLumeronDoc::AddStroke(StrokeKind kind, const Stroke& stroke)
{
    PushUndo(CaptureState());
    context->AddStroke(kind, stroke);
    pendingRun.strokes.push_back({kind, stroke});
}

bool CLumeronDoc::ClearStrokes()
{
    if (!HasStrokes(*context))
        return false;
    PushUndo(CaptureState());
    context->ClearStrokes();
    // Strokes drawn since the last run are gone and need no replay, but those of earlier runs must
    // be cleared there too. The flag asks for that, and ReplayOnFrame obeys it before adding the
    // strokes drawn afterwards.
    pendingRun.strokes.clear();
    pendingRun.clearStrokes = true;
    return true;
}

// Prepares the context and holds the undo state in m_beforeRun instead of pushing it, so that a
// failed or cancelled run leaves no undo step. The files are read before the capture because the
// state includes them.
void CLumeronDoc::BeginRun()
{
    context->SetFrame(image.clone());
    ReadResultFiles();
    m_beforeRun = CaptureState();
    // A new segmenter that neither the first run nor a change of mode explains
    // (an undone run left the old one stale) is part of what a replay must repeat.
    m_runBuildsSegmenter = !context->segmenterReady && context->lastMode >= 0 &&
                           context->lastMode == context->params.accurateMode;
}

// Turns a finished run into an undo step and a recorded run. After any other status nothing is
// recorded, and pendingRun keeps its strokes for the next attempt.
void CLumeronDoc::EndRun(const RunResult& result)
{
    if (result.status != RunStatus::Done)
        return;
    PushUndo(std::move(m_beforeRun));
    m_beforeRun = WorkState();
    SessionRun run = std::move(pendingRun);
    pendingRun = SessionRun();
    run.frame = frameNumber;
    run.params = context->params;
    run.paramsGiven = AllParamNames();
    run.newSegmenter = m_runBuildsSegmenter;
    recordedRuns.push_back(std::move(run));
    // The state pushed above still holds the old count. Undoing this run therefore finds, say, 3
    // against an m_runs of 4, and RestoreState marks the segmenter as not ready. The counter is
    // never lowered by an undo.
    ++m_runs;
    ReadResultFiles();
    m_modified = true;
}

RunResult CLumeronDoc::Segment(RunProgress* progress)
{
    BeginRun();
    const RunResult result = RunSegmentation(*context, progress);
    EndRun(result);
    return result;
}

void DetachedRun::Work(RunProgress* progress)
{
    result = RunSegmentation(*context, progress);
}

std::shared_ptr<DetachedRun> CLumeronDoc::StartDetachedRun()
{
    BeginRun();
    auto run = std::make_shared<DetachedRun>();
    // What the window shows meanwhile: the same strokes and results. The images
    // are shared, not copied: a run replaces them instead of writing over them.
    auto standIn = std::make_unique<CSegmentContext>(*context);
    // Copying a context brings over its options and factory only, so whatever the window needs is
    // assigned field by field, before the original is moved away.
    standIn->strokes = context->strokes;
    standIn->order = context->order;
    standIn->changed = context->changed;
    standIn->frame = context->frame;
    standIn->baseSeeds = context->baseSeeds;
    standIn->seedImage = context->seedImage;
    standIn->maskImage = context->maskImage;
    standIn->alphaImage = context->alphaImage;
    standIn->foregroundImage = context->foregroundImage;
    standIn->backgroundImage = context->backgroundImage;
    standIn->lastMode = context->lastMode;
    run->context = std::move(context);
    context = std::move(standIn);
    return run;
}

void CLumeronDoc::FinishDetachedRun(DetachedRun& run)
{
    if (!run.context)
        return;
    context = std::move(run.context);
    EndRun(run.result);
}

// Undo and redo are the same move with the stacks swapped. The present state is captured before
// the restore so that the opposite step can return to it. PushUndo is not used here, as it would
// clear the redo stack.
bool CLumeronDoc::StepHistory(std::vector<WorkState>& from, std::vector<WorkState>& to)
{
    if (from.empty())
        return false;
    to.push_back(CaptureState());
    WorkState state = std::move(from.back());
    from.pop_back();
    RestoreState(state);
    return true;
}

bool CLumeronDoc::Undo()
{
    return StepHistory(m_undo, m_redo);
}

bool CLumeronDoc::Redo()
{
    return StepHistory(m_redo, m_undo);
}

bool CLumeronDoc::HasUnsavedWork() const
{
    if (m_modified)
        return true;
    return std::any_of(m_otherFrames.begin(), m_otherFrames.end(),
                       [](const auto& entry) { return entry.second.modified; });
}

// Parked frames are cleared as well, because HasUnsavedWork also asks them.
void CLumeronDoc::MarkSaved()
{
    m_modified = false;
    for (auto& [number, work] : m_otherFrames)
        work.modified = false;
}

Session CLumeronDoc::RecordedSession() const
{
    Session session;
    session.frame = framePath;
    session.params = context->params;
    session.paramsGiven = AllParamNames();
    // Frame by frame, in sequence order; each frame's strokes drawn since its
    // last run come as a last run of that frame.
    auto add = [&](int32_t number, const std::vector<SessionRun>& runs, const SessionRun& pending) {
        for (const SessionRun& run : runs)
            session.runs.push_back(run);
        // A lone clearing counts as pending work too, otherwise a replay would end with strokes
        // that the user had removed.
        if (!pending.strokes.empty() || pending.clearStrokes) {
            SessionRun last = pending;
            last.frame = number;
            session.runs.push_back(last);
        }
    };
    // The open frame is not among the parked ones, so it is slotted in by number: with 1, 3, 7
    // parked and 5 open the order is 1, 3, 5, 7. If it is the highest, the loop ends without
    // adding it and the check after the loop does so.
    bool currentDone = false;
    for (const auto& [number, work] : m_otherFrames) {
        if (!currentDone && number > frameNumber) {
            add(frameNumber, recordedRuns, pendingRun);
            currentDone = true;
        }
        add(number, work.recordedRuns, work.pendingRun);
    }
    if (!currentDone)
        add(frameNumber, recordedRuns, pendingRun);
    return session;
}

// Replaces the frame's work with the result of the given runs. The runs are all applied to the
// open image without looking at their frame number, so the caller passes those meant for this
// frame. The first run that is not done ends the replay, and the earlier ones stay in this
// document.
RunResult CLumeronDoc::ReplayOnFrame(const Session& session, RunProgress* progress)
{
    DropFrameWork();
    ApplySessionParams(session, context->params);
    RunResult result;
    if (image.empty()) {
        result.status = RunStatus::NoFrame;
        result.message = "No frame is open.";
        return result;
    }
    // One run at a time through the editing steps, so that the recording and
    // the undo history hold exactly what reached the context.
    for (const SessionRun& run : session.runs) {
        // Laid over the session's options, and over those of the runs before it, as the same
        // params object is used throughout.
        ApplyRunParams(run, context->params);
        if (run.clearStrokes) {
            context->ClearStrokes();
            pendingRun.strokes.clear();
            pendingRun.clearStrokes = true;
        }
        // BeginRun sees the cleared flag and, if the mode is unchanged, records newSegmenter
        // again, so a replayed session can itself be saved and replayed.
        if (run.newSegmenter)
            context->segmenterReady = false;
        for (const SessionStroke& s : run.strokes) {
            // Strokes go straight to the context, not through this class's AddStroke, which would
            // push an undo step for each. A replay thus gives one step per run.
            context->AddStroke(s.kind, s.stroke);
            pendingRun.strokes.push_back(s);
        }
        result = Segment(progress);
        if (result.status != RunStatus::Done)
            return result;
    }
    m_modified = !session.runs.empty();
    return result;
}

// Gathers the fields that TakeCarriedResult puts into another context; a field added to one must
// be added to the other. The images are shared, not copied.
CarriedResult CarriedResultOf(const CSegmentContext& context)
{
    CarriedResult result;
    result.frame = context.frame;
    result.baseSeeds = context.baseSeeds;
    result.seedImage = context.seedImage;
    result.maskImage = context.maskImage;
    result.alphaImage = context.alphaImage;
    result.foregroundImage = context.foregroundImage;
    result.backgroundImage = context.backgroundImage;
    return result;
}

// Returns null for a frame without work. The pointer belongs to the document and stops being valid
// once that frame's context is replaced.
const CSegmentContext* CLumeronDoc::ContextOf(int32_t number) const
{
    if (number == frameNumber)
        return context.get();
    const auto found = m_otherFrames.find(number);
    return found == m_otherFrames.end() ? nullptr : found->second.context.get();
}

// Builds a separate context from which the open frame's result can be carried to other frames.
// Returns null unless there is a mask of exactly the image's size.
std::unique_ptr<CSegmentContext> CLumeronDoc::PropagationStart() const
{
    if (image.empty() || context->maskImage.empty() || context->maskImage.size() != image.size())
        return nullptr;
    auto start = std::make_unique<CSegmentContext>(*context);
    start->SetFrame(image);
    start->maskImage = context->maskImage;
    start->alphaImage = context->alphaImage;
    start->foregroundImage = context->foregroundImage;
    start->backgroundImage = context->backgroundImage;
    // Only the boundary strokes go on (moved by the flow); the others are
    // replaced by the seeds carried from the result.
    start->strokes[HardBoundary] = context->strokes[HardBoundary];
    start->strokes[SoftBoundary] = context->strokes[SoftBoundary];
    return start;
}

std::vector<SessionStroke> CLumeronDoc::CorrectionStrokes(int32_t number) const
{
    std::vector<SessionStroke> strokes;
    const CSegmentContext* work = ContextOf(number);
    if (!work)
        return strokes;
    // Counts how many strokes of each kind have been used. With order foreground, background,
    // foreground and strokes a, b of the first kind and c of the second, the result is a, c, b.
    // Order entries beyond the strokes that exist are skipped.
    std::array<size_t, kStrokeKindCount> next{};
    for (StrokeKind kind : work->order)
        if (next[kind] < work->strokes[kind].size())
            strokes.push_back({kind, work->strokes[kind][next[kind]++]});
    // Strokes without an entry in the order come after, kind by kind, as they are drawn.
    for (int kind = 0; kind < kStrokeKindCount; ++kind)
        for (size_t k = next[kind]; k < work->strokes[kind].size(); ++k)
            strokes.push_back({static_cast<StrokeKind>(kind), work->strokes[kind][k]});
    return strokes;
}

// Gives a frame a result computed elsewhere, whether it is open or parked. Its histories are
// cleared because their states lack the base seeds set here, so an undo could not return to a
// consistent frame. The recorded and pending runs stay.
void CLumeronDoc::TakeCarriedResult(int32_t number, const CarriedResult& result)
{
    CSegmentContext* work = nullptr;
    if (number == frameNumber) {
        work = context.get();
        m_undo.clear();
        m_redo.clear();
        m_files.clear();
        m_modified = true;
    } else {
        // The lookup creates an entry for a frame that was never visited; its context then starts
        // with the options of the open frame.
        FrameWork& kept = m_otherFrames[number];
        if (!kept.context)
            kept.context = std::make_unique<CSegmentContext>(*context);
        kept.undo.clear();
        kept.redo.clear();
        kept.files.clear();
        kept.modified = true;
        work = kept.context.get();
    }
    // The frame's own segmenter (if any) knew nothing of the carried seeds.
    work->segmenter.reset();
    // Reset together with the segmenter and the ready flag, so that the next run has to build its
    // tools from the carried data.
    work->pathFinder.reset();
    work->segmenterReady = false;
    work->SetFrame(result.frame);
    work->baseSeeds = result.baseSeeds;
    work->seedImage = result.seedImage;
    work->maskImage = result.maskImage;
    work->alphaImage = result.alphaImage;
    work->foregroundImage = result.foregroundImage;
    work->backgroundImage = result.backgroundImage;
    // The strokes were part of the result: only strokes drawn from now on are new.
    work->changed.fill(false);
}

std::vector<int32_t> CLumeronDoc::FramesWithResults() const
{
    std::vector<int32_t> numbers;
    for (const auto& [number, work] : m_otherFrames)
        if (work.context && !work.context->alphaImage.empty())
            numbers.push_back(number);
    // The open frame has no entry in m_otherFrames, so it is inserted at its sorted place without
    // a risk of listing it twice.
    if (!context->alphaImage.empty())
        numbers.insert(std::lower_bound(numbers.begin(), numbers.end(), frameNumber), frameNumber);
    return numbers;
}

void DetachedReplay::Work(RunProgress* progress)
{
    // One set for the whole replay: a cancel or a failure half-way leaves every file as it was.
    OutputFiles files;
    // While this scope lives, CurrentRunOutput gives the set above, which is how ReadResultFile
    // finds staged content during the replay.
    RunOutputScope scope(files);
    result = work->ReplayOnFrame(session, progress);
    // Files are put in place only after a complete replay. A failed commit turns the status into
    // Failed, which keeps FinishDetachedReplay from taking over work whose files were not written.
    if (result.status == RunStatus::Done && !files.Commit())
        result = {RunStatus::Failed, files.Error()};
}

// Prepares a second document that replays the session on its own, so this one stays unchanged
// until FinishDetachedReplay. Frame number and result file list are copied because EndRun records
// both with each run; the images are shared.
std::shared_ptr<DetachedReplay> CLumeronDoc::StartDetachedReplay(const Session& session) const
{
    auto replay = std::make_shared<DetachedReplay>();
    replay->session = session;
    auto work = std::make_unique<CLumeronDoc>();
    work->framePrefix = framePrefix;
    work->frameSuffix = frameSuffix;
    work->framePath = framePath;
    work->frameNumber = frameNumber;
    work->maxFramePixels = maxFramePixels;
    work->image = image;
    work->displayImage = displayImage;
    work->imageWidth = imageWidth;
    work->imageHeight = imageHeight;
    work->resultFiles = resultFiles;
    // The options and the segmenter factory in force; nothing of the frame's work.
    work->context = std::make_unique<CSegmentContext>(*context);
    replay->work = std::move(work);
    return replay;
}

// Takes over context, histories and recorded runs in one move, and only from a replay that is
// done; otherwise the present work stays. Frame numbers are not compared, so the document must
// still be on the frame where the replay began.
void CLumeronDoc::FinishDetachedReplay(DetachedReplay& replay)
{
    if (!replay.work || replay.result.status != RunStatus::Done)
        return;
    PutWork(replay.work->TakeWork());
    replay.work.reset();
}

cv::Mat ToGrey8(const cv::Mat& image)
{
    if (image.empty())
        return cv::Mat();
    cv::Mat grey = image;
    // Converting in place does not touch the caller's pixels: the one-channel result does not fit
    // the old buffer, so OpenCV allocates a new one.
    if (grey.channels() == 3)
        cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    if (grey.depth() == CV_32F || grey.depth() == CV_64F) {
        cv::Mat f, out;
        grey.convertTo(f, CV_32F);
        ToByte(f, out);
        return out;
    }
    // Other integer depths are saturated, not scaled: a 16-bit value of 300 becomes 255. An image
    // that is already 8-bit grey is returned sharing its pixels with the argument, so the result
    // must not be written to.
    if (grey.depth() != CV_8U)
        grey.convertTo(grey, CV_8U);
    return grey;
}

// Builds the view in layers: the picture chosen by displayMode, then the mask overlay or
// checkerboard, then the strokes. Returns false with both buffers untouched when no image is open.
bool ComposeView(const CLumeronDoc& doc, const cv::Scalar& background, cv::Mat& canvas, cv::Mat& overlay)
{
    if (doc.image.empty())
        return false;
    const cv::Size size(doc.imageWidth, doc.imageHeight);
    const cv::Mat* shown = nullptr;
    switch (doc.displayMode) {
    case 0: shown = doc.displayImage.empty() ? &doc.image : &doc.displayImage; break;
    case 1: shown = &doc.context->seedImage; break;
    case 2: shown = &doc.context->alphaImage; break;
    case 3: shown = &doc.context->foregroundImage; break;
    case 4: shown = &doc.context->backgroundImage; break;
    default: break;
    }
    // The buffers are reused from paint to paint: a fresh frame-sized allocation
    // each time costs more in page faults than the composition itself.
    if (!shown || shown->empty()) {
        // create keeps the existing buffer when size and type already match, which is what makes
        // the reuse work.
        canvas.create(size, CV_8UC3);
        canvas.setTo(background);
    } else {
        cv::Mat colour;
        // This only shares the pixels of a document image. The branches below therefore write into
        // canvas and never into colour, as the checkerboard and strokes would otherwise end up in
        // the document.
        if (shown->channels() == 3 && shown->depth() == CV_8U)
            colour = *shown;
        else
            cv::cvtColor(ToGrey8(*shown), colour, cv::COLOR_GRAY2BGR);
        const cv::Mat& mask = doc.context->maskImage;
        // A mask of another size or type is ignored, since overlay and checkerboard work pixel by
        // pixel. A value between the extremes, such as 128, is covered in both cut-out views.
        const bool hasMask = mask.size() == size && mask.type() == CV_8UC1;
        if (doc.displayMode == 0 && doc.showOverlay && hasMask && colour.size() == size)
            ComposeResultOverlay(colour, mask, doc.overlayOpacity / 100.0, canvas);
        else if (colour.size() == size)
            colour.copyTo(canvas);
        else
            cv::resize(colour, canvas, size, 0, 0, cv::INTER_NEAREST);
        // The cut-outs' empty parts: where the mask leaves out the foreground or the background.
        if (hasMask && doc.displayMode == 3)
            FillCheckerboard(canvas, mask != 255);
        else if (hasMask && doc.displayMode == 4)
            FillCheckerboard(canvas, mask != 0);
    }

    if (doc.drawStrokes) {
        overlay.create(size, CV_8UC3);
        // The buffer still holds the strokes of the previous paint, so it must be cleared before
        // drawing.
        overlay.setTo(cv::Scalar::all(0));
        doc.context->DrawAllStrokes(overlay);
        // Overlay pixels that are all zero (nothing drawn, or the eraser) show the image beneath.
        for (int row = 0; row < size.height; ++row) {
            const cv::Vec3b* from = overlay.ptr<cv::Vec3b>(row);
            cv::Vec3b* to = canvas.ptr<cv::Vec3b>(row);
            for (int col = 0; col < size.width; ++col) {
                // The OR of the three bytes is non-zero as soon as one channel is, so pure blue
                // (255, 0, 0) is copied as well.
                if (from[col][0] | from[col][1] | from[col][2])
                    to[col] = from[col];
            }
        }
    }
    return true;
}

// For callers that keep no buffers between calls; an empty image means that no frame is open.
cv::Mat ComposeView(const CLumeronDoc& doc, const cv::Scalar& background)
{
    cv::Mat canvas, overlay;
    if (!ComposeView(doc, background, canvas, overlay))
        return cv::Mat();
    return canvas;
}

// Writes the current result as two 8-bit grey images. Without a result, or when the commit fails,
// it returns false with the reason in error.
bool ExportAlphaAndMask(const CSegmentContext& context, const std::string& alphaPath,
                        const std::string& maskPath, std::string& error)
{
    if (context.alphaImage.empty() || context.maskImage.empty()) {
        error = "There is no result to export yet: press Segment first.";
        return false;
    }
    // Both files or neither: a failed mask leaves the previous alpha file too.
    OutputFiles files;
    files.AddImages({{alphaPath, ToGrey8(context.alphaImage)}, {maskPath, ToGrey8(context.maskImage)}});
    if (!files.Commit()) {
        error = files.Error() + ": nothing was exported.";
        return false;
    }
    return true;
}
