#include "context/SegmentPipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>


#include "context/BoundaryStage.h"
#include "context/Propagation.h"
#include "context/SegmentContext.h"
#include "imaging/HeapPages.h"
#include "imaging/ImageHelpers.h"
#include "imaging/OutputFiles.h"
#include "paths/BoundaryPath.h"
#include "randomwalks/RandomWalks.h"
#include "grabcut/GrabCut.h"
#include "segment/Segment.h"
#include "imaging/DiagnosticLog.h"


namespace {

bool KnownMethod(int32_t method)
{
    return method == 0 || method == 1;
}

// Result images are reused between runs; one of another size or type (a frame
// of another size was set) is recreated rather than written out of bounds.
void EnsureImage(cv::Mat& image, cv::Size size, int type)
{
    if (image.empty() || image.size() != size || image.type() != type) {
        image = cv::Mat::zeros(size, type);
    }
}

} // namespace

std::unique_ptr<CSegment> BuildSegmenter(const cv::Mat& frame, const SegmentParams& params,
                                         const std::string& scoreReportPath)
{
    if (params.method == 0) {
        return std::make_unique<CGrabCut>(frame, params);
    }
    if (params.method == 1) {
        auto segmenter = std::make_unique<CRandomWalks>(frame, params);
        segmenter->SetScoreReportPath(scoreReportPath);
        return segmenter;
    }
    return nullptr;
}

SegmenterFactory SegmenterFactoryWithScoreReport(std::string scoreReportPath)
{
    return [path = std::move(scoreReportPath)](const cv::Mat& frame, const SegmentParams& params) {
        return BuildSegmenter(frame, params, path);
    };
}

// Out of memory in the accurate mode says what to do about it.
static std::string OutOfMemoryMessage(const CSegmentContext& context)
{
    if (context.params.method == 1 && context.params.accurateMode != 0) {
        return kAccurateTooLarge;
    }
    return "Not enough memory to segment this frame: nothing was changed.";
}

// The thread pool reports a worker it could not start with this message: under
// a cap on memory that is where the run ran out, as much as in an allocation.
static bool ThreadCouldNotStart(const std::exception& e)
{
    static constexpr char kPoolWording[] = "pthread_create has failed";
    return std::strncmp(e.what(), kPoolWording, sizeof(kPoolWording) - 1) == 0;
}

// The run itself; RunSegmentation adds the output set and the exception boundary.
static RunResult RunSegmentationSteps(CSegmentContext& context, RunProgress* progress)
{
    if (context.frame.empty()) {
        return {RunStatus::NoFrame, "There is no frame to segment."};
    }
    // Checked before anything is touched, so that an unusable method leaves
    // the seeds, the segmenter and the results exactly as they were.
    if (!KnownMethod(context.params.method)) {
        std::string message = "Unknown segmentation method " + std::to_string(context.params.method) +
                              " (0 is GrabCut, 1 is random walks): nothing was segmented.";
        DiagnosticLog() << message << std::endl;
        return {RunStatus::UnknownMethod, message};
    }

    const RunResult cancelled{RunStatus::Cancelled, "Cancelled."};
    EnterStage(progress, RunStage::Seeds);
    if (IsCancelled(progress))
        return cancelled;
    if (context.params.accurateMode != context.lastMode) {
        context.segmenterReady = false;
        context.lastMode = context.params.accurateMode;
    }
    const bool newSegmenter = !context.segmenterReady;
    if (newSegmenter) {
        // The old segmenter and path object go first: both hold frame-sized
        // work images, and a large frame should not need two sets at once.
        context.segmenter.reset();
        context.pathFinder.reset();
        const SegmentParams params = context.params;
        context.segmenter = context.makeSegmenter ? context.makeSegmenter(context.frame, params)
                                                  : BuildSegmenter(context.frame, params);
        if (!context.segmenter) {
            std::string message = "No segmenter could be built for method " +
                                  std::to_string(context.params.method) + ": nothing was segmented.";
            DiagnosticLog() << message << std::endl;
            return {RunStatus::UnknownMethod, message};
        }
        context.pathFinder = std::make_unique<CBoundaryPath>(context.frame);
    }

    // The seed image the run works with; it replaces the context's only when
    // the run is not cancelled.
    cv::Mat seeds = context.seedImage;
    const bool anyChanged = std::find(context.changed.begin(), context.changed.end(), true) != context.changed.end();
    if (anyChanged || seeds.size() != context.frame.size()) {
        // Redrawn from nothing in drawing order, so that an eraser clears only
        // what came before it. A new image, not drawn over: a seed image kept
        // elsewhere (the desktop's undo history) stays as it was.
        // (A new Mat: cv::Mat::zeros assigned to `seeds` would write into the context's image.)
        const bool carried = context.baseSeeds.size() == context.frame.size() && context.baseSeeds.type() == CV_8UC3;
        seeds = carried ? context.baseSeeds.clone() : cv::Mat(context.frame.size(), CV_8UC3, cv::Scalar::all(0));
        if (carried) {
            // The user's strokes correct the carried seeds: those of the other class near them go.
            std::vector<SessionStroke> corrections;
            for (StrokeKind kind : {Foreground, Background})
                for (const Stroke& stroke : context.strokes[kind])
                    corrections.push_back({kind, stroke});
            ClearSeedsAroundStrokes(seeds, corrections);
        }
        context.DrawAllStrokes(seeds);
    }
    CSegment& segmenter = *context.segmenter;
    // From here on the segmenter may hold half a run until the results are stored.
    context.segmenterReady = false;
    segmenter.SetProgress(progress);
    struct ProgressRelease {
        CSegment& segmenter;
        ~ProgressRelease() { segmenter.SetProgress(nullptr); }
    } release{segmenter};
    if (IsCancelled(progress))
        return cancelled;
    segmenter.SetSeeds(seeds);

    bool segmented = false;
    if (newSegmenter) {
        segmenter.Segment(false);
        segmented = true;
    } else if (context.changed[Foreground] || context.changed[Background] || context.changed[Eraser]) {
        segmenter.Segment(true);
        segmented = true;
    }
    // The last point at which a cancel counts: from here the run is finished
    // and stored whole.
    if (IsCancelled(progress))
        return cancelled;
    if (segmented && !segmenter.RefusalMessage().empty()) {
        // Nothing new to show: the previous results and "foreground.bmp" stay,
        // and the flags stay set so that the strokes count again next time. A
        // segmenter that never produced a result is rebuilt by the next run.
        context.seedImage = seeds;
        context.segmenterReady = !newSegmenter;
        return {RunStatus::Refused, segmenter.RefusalMessage()};
    }

    if (context.params.method == 1 &&
        (context.changed[SoftBoundary] || context.changed[HardBoundary])) {
        EnterStage(progress, RunStage::BoundaryStrokes);
        RunBoundaryStage(context);
    }
    EnterStage(progress, RunStage::WritingFiles);
    context.seedImage = seeds;
    context.segmenterReady = true;
    StoreResults(context);
    context.changed[Foreground] = false;
    context.changed[Background] = false;
    context.changed[Eraser] = false;
    return {};
}

RunResult RunSegmentation(CSegmentContext& context, RunProgress* progress)
{
    PrepareHeapForPress();
    OutputFiles files;
    RunOutputScope scope(files);
    RunResult result = GuardedRun(context, [&] { return RunSegmentationSteps(context, progress); });
    if (result.status != RunStatus::Done) {
        return result;
    }
    // Inside an outer run (a whole session) that run commits; a failed write still stops it here.
    OutputFiles& run = *CurrentRunOutput();
    if (!run.Ok() || (scope.Owns() && !run.Commit())) {
        context.segmenterReady = false;
        return {RunStatus::Failed, run.Error()};
    }
    return result;
}

RunResult GuardedRun(CSegmentContext& context, const std::function<RunResult()>& run)
{
    std::string message;
    try {
        return run();
    } catch (const std::bad_alloc&) {
        message = OutOfMemoryMessage(context);
    } catch (const std::system_error& e) {
        message = e.code() == std::errc::resource_unavailable_try_again
                      ? OutOfMemoryMessage(context)
                      : std::string("The run failed (") + e.what() + "): nothing was changed.";
    } catch (const cv::Exception& e) {
        message = e.code == cv::Error::StsNoMem ? OutOfMemoryMessage(context)
                                                : "The image library failed (" + e.err + "): nothing was changed.";
    } catch (const std::exception& e) {
        message = ThreadCouldNotStart(e) ? OutOfMemoryMessage(context)
                                         : std::string("The run failed (") + e.what() + "): nothing was changed.";
    }
    // The segmenter may be half-way through its work: the next run builds a new one.
    context.segmenterReady = false;
    DiagnosticLog() << message << std::endl;
    return {RunStatus::Failed, message};
}

void StoreResults(CSegmentContext& context)
{
    if (!context.segmenter || context.frame.empty()) {
        return;
    }
    const cv::Size size = context.frame.size();
    // New images every run rather than written over: a result kept elsewhere
    // (the desktop's undo history) must not change under its holder.
    cv::Mat mask, alpha, foreground, background;
    EnsureImage(mask, size, CV_8UC1);
    EnsureImage(alpha, size, CV_8UC1);
    EnsureImage(foreground, size, CV_8UC3);
    EnsureImage(background, size, CV_8UC3);

    // Everything is computed before the context's images change, so that a
    // failure half-way leaves the previous results whole.
    const CSegment& segmenter = *context.segmenter;
    ToByte(segmenter.m_alphaMap, alpha);
    segmenter.m_mask.copyTo(mask);
    ComposeLayers(segmenter, foreground, background);
    // A failed write fails the run's output set; the run then reports it.
    WriteRunImage("foreground.bmp", foreground);
    context.maskImage = mask;
    context.alphaImage = alpha;
    context.foregroundImage = foreground;
    context.backgroundImage = background;
}
