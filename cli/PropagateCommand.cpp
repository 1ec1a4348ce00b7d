/*
 * Segments FRAME from a session or a seed image, then hands the finished context to
 * PropagateSequence, which calls back here to load frames, fetch corrections, stage images and
 * report progress. FRAME's images are committed as a set of their own before the later frames
 * start, so a failure further on leaves them in place. The inputs and the frame range are settled
 * before the output folder is entered, so a usage error leaves that folder untouched.
 */
#include "cli/PropagateCommand.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>
#include <vector>


#include "context/FramePath.h"
#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/SequencePropagation.h"
#include "context/SessionFile.h"
#include "imaging/OutputFiles.h"

namespace fs = std::filesystem;

const char* const kPropagateFooter = R"(The propagate command segments FRAME from the session or the seed image as the
segment command does, then carries its result to each following frame of the
sequence (the frame files named like FRAME but for the three-digit number before
the first '.'): the optical flow moves the mask into the next frame, the moved mask
becomes seeds, and the same segmenter with the same parameters cuts that frame.

Session runs that name a "frame" number after FRAME's are corrections: their strokes
are added when propagation reaches that frame. Runs with no frame number, or with
FRAME's, are replayed on FRAME.

Into DIR go "maskNNN.png" (0 or 255) and "alphaNNN.png" (8-bit) for every frame from
FRAME's number to N, numbered by the frame's own number, and the segmenter's
diagnostic files. One line per frame on standard error: the frame number, the
seconds it took (flow included) and the foreground area in pixels.

Each frame's files replace the previous ones together, once that frame is done.
Exit status: 0 success, 1 bad input (as for segment), or a frame before N missing,
unreadable, of another size or failed (the frames written before it stay valid),
2 usage error.

Example:
  lumeron-cli propagate samples/blackswan/frame000.jpg
      --session samples/blackswan/session.json --to 4 --out results)";

namespace {

// Pads to three digits but never shortens a longer number: 7 gives "mask007.png", 1000 gives
// "mask1000.png".
std::string Numbered(const char* stem, int number)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%03d.png", stem, number);
    return name;
}

// Stages one frame's mask and alpha in the output set of the run in progress.
bool StageFrame(int number, const CSegmentContext& context)
{
    // No output set is passed in, so a RunOutputScope has to be open around the call, as in
    // FRAME's block below.
    return WriteRunImages({{Numbered("mask", number), context.maskImage}, {Numbered("alpha", number), context.alphaImage}});
}

// Goes to standard error, which keeps standard output for the closing summary.
void ReportFrame(int number, const cv::Mat& mask, double seconds)
{
    char line[128];
    std::snprintf(line, sizeof line, "frame %03d: %.2f s, foreground %ld px", number, seconds, ForegroundArea(mask));
    std::cerr << line << std::endl;
}

// The last frame number from `first` on whose file exists, without a gap.
int LastExistingFrame(const std::string& prefix, int first, const std::string& suffix)
{
    // With frames 0 to 4 and 6 on disk and `first` 0, the result is 4: the count stops at the
    // missing 5. `first` itself is not looked up.
    int last = first;
    std::error_code ec;
    // The error-code overload makes a failed lookup count as a missing file instead of throwing.
    while (fs::is_regular_file(FramePath(prefix, last + 1, suffix), ec)) {
        ++last;
    }
    return last;
}

} // namespace

int RunPropagateCommand(const SegmentOptions& o, std::optional<int> to)
{
    // Read before EnterOutputFolder moves the working directory, so that relative input paths
    // still count from where the command was started.
    RunInputs in;
    if (const int code = LoadRunInputs(o, in); code != kExitOk) {
        return code;
    }
    std::string prefix, suffix;
    int32_t first = 0;
    if (!ParseFramePath(in.framePath.string(), prefix, first, suffix)) {
        std::cerr << "lumeron-cli: " << in.framePath.string()
                  << ": the file name needs a three-character frame number before its first '.'" << std::endl;
        return kExitUsage;
    }
    // An explicit --to is not compared with the files on disk here; a gap only shows when
    // loadFrame reads that frame.
    const int last = to ? *to : LastExistingFrame(prefix, first, suffix);
    if (last < first) {
        std::cerr << "lumeron-cli: --to " << last << " comes before FRAME's number " << first << std::endl;
        return kExitUsage;
    }

    // Runs of FRAME (or of no frame) are replayed on it; runs of later frames
    // are corrections of those frames; runs of earlier frames play no part.
    Session firstRuns = in.session;
    // Only the copy is narrowed to FRAME's runs; in.session keeps the full list, which the
    // corrections below are gathered from.
    firstRuns.runs = RunsOfFrame(in.session, first);
    for (SessionRun& run : firstRuns.runs) {
        ApplyOptions(o, run.params); // the options override every run's own parameters as well
    }
    // Runs of the same frame are merged in session order, strokes only; their own parameters are
    // not used. With FRAME 0 and last 4, two runs on frame 2 become one list and a run on frame 6
    // is left out.
    std::map<int, std::vector<SessionStroke>> corrections;
    for (const SessionRun& run : in.session.runs) {
        if (run.frame > first && run.frame <= last) {
            std::vector<SessionStroke>& strokes = corrections[run.frame];
            strokes.insert(strokes.end(), run.strokes.begin(), run.strokes.end());
        }
    }
    // A seed image brings no runs, so an empty list is an error only when a session was given.
    if (in.haveSession && firstRuns.runs.empty()) {
        return Fail(o.session + ": runs: no run belongs to frame " + std::to_string(first));
    }

    // Held by pointer because ownership passes to PropagateSequence at the end.
    auto context = std::make_unique<CSegmentContext>();
    ApplySessionParams(in.session, context->params);
    // Applied after the session's parameters so that the command line wins.
    ApplyOptions(o, context->params);
    fs::path outDir;
    std::string error;
    if (!EnterOutputFolder(o.out, outDir, error)) {
        return Fail(error);
    }
    if (!o.scoreFile.empty()) {
        context->makeSegmenter = SegmenterFactoryWithScoreReport(o.scoreFile);
    }

    // The time reported for FRAME covers segmentation and the commit, but not reading the inputs,
    // which are already in memory.
    const auto began = std::chrono::steady_clock::now();
    context->SetFrame(in.frame);
    {
        // FRAME's files are one set, as for the segment command.
        OutputFiles files;
        // Ends with this block, so FRAME's committed set is no longer the current one when
        // propagation starts.
        RunOutputScope scope(files);
        RunResult result;
        if (in.haveSession) {
            result = ReplaySession(firstRuns, *context);
        } else {
            context->seedImage = in.seeds;
            result = RunSegmentation(*context);
        }
        if (result.status != RunStatus::Done) {
            return Fail(result.message);
        }
        StageFrame(first, *context);
        if (!files.Commit()) {
            return Fail(files.Error() + ": no result file was changed");
        }
    }
    // Has to come before the context is moved into PropagateSequence; afterwards the pointer is
    // null.
    ReportFrame(first, context->maskImage,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());

    // The callbacks capture locals of this function by reference, so the request must not outlive
    // this call.
    SequenceRequest request;
    request.last = last;
    request.loadFrame = [&](int number, std::string& why) {
        const std::string path = FramePath(prefix, number, suffix);
        // FRAME's size is passed along because each following frame has to match it.
        return ReadImage(path, "frame", o.maxMegapixels, why, in.frame.size());
    };
    // Looked up with find, so a frame without corrections yields an empty list and adds no entry
    // to the map.
    request.correctionFor = [&](int number) {
        auto it = corrections.find(number);
        return it == corrections.end() ? std::vector<SessionStroke>() : it->second;
    };
    request.writeFrame = [&](const PropagatedFrame& done) { return StageFrame(done.number, *done.context); };
    request.onFrame = [&](const PropagatedFrame& done) {
        ReportFrame(done.number, done.context->maskImage, done.seconds);
        return true;
    };
    const SequenceOutcome outcome = PropagateSequence(std::move(context), first, request);
    if (outcome.status != SequenceStatus::Completed) {
        return Fail(outcome.message + "; stopped after frame " + std::to_string(outcome.lastDone) +
                    ", the frames up to it are written");
    }
    std::cout << "Results of frames " << first << " to " << last << " written to " << outDir.string() << std::endl;
    return kExitOk;
}
