#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "cli/CommandSupport.h"
#include "cli/PropagateCommand.h"
#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/FramePath.h"
#include "context/SessionFile.h"
#include "imaging/BlasThreads.h"
#include "imaging/DebugWindows.h"
#include "imaging/HeapPages.h"
#include "imaging/ImageFile.h"
#include "imaging/OutputFiles.h"
#include "segment/Segment.h"

namespace fs = std::filesystem;

namespace {

const char* const kFooter = R"(The segment command runs the segment pipeline on one frame, either by replaying a
session file (each run adds its strokes, then presses "Segment") or with a seed image
painted in the seed colours (B, G, R): red (0, 0, 255) foreground, blue (255, 0, 0)
background, yellow (0, 255, 255) hard boundary, green (0, 255, 0) soft boundary.

Every file is written into DIR (created when missing; default the current folder):
"alpha.png" (8-bit alpha), "mask.png" (0 or 255), "foreground.bmp" and the
segmenter's own diagnostic files. Options override the session's params. The files
replace the previous ones together, only when every run succeeded and every file
was written: a failed command leaves the previous set as it was.

Exit status: 0 success, 1 bad input or failed run (unreadable, cut-off or too large
frame, seed image of another size, bad session file, a run the segmenter refused,
a file that cannot be written, not enough memory), 2 usage error.

Example:
  lumeron-cli segment --session samples/blackswan/session.json --out results)";

// The second segmentation entry on the result of a run, then the results stored again.
RunResult RunVariant(CSegmentContext& context)
{
    return GuardedRun(context, [&]() -> RunResult {
        context.segmenter->SegmentVariant(true);
        if (!context.segmenter->RefusalMessage().empty()) {
            return {RunStatus::Refused, context.segmenter->RefusalMessage()};
        }
        StoreResults(context);
        if (!CurrentRunOutput()->Ok()) {
            return {RunStatus::Failed, CurrentRunOutput()->Error()};
        }
        return {};
    });
}

int RunSegmentCommand(const SegmentOptions& o)
{
    // Input paths are taken relative to where the command was started, before
    // the working directory moves to DIR.
    RunInputs in;
    if (const int code = LoadRunInputs(o, in); code != kExitOk) {
        return code;
    }
    Session& session = in.session;
    const bool haveSession = in.haveSession;
    if (haveSession) {
        // A session made on several frames replays on this one only what was done on it.
        std::string prefix, suffix;
        int32_t number = 0;
        if (ParseFramePath(in.framePath.string(), prefix, number, suffix) && !SessionFrames(session).empty()) {
            session.runs = RunsOfFrame(session, number);
            if (session.runs.empty()) {
                return Fail(o.session + ": runs: no run was made on frame " + std::to_string(number));
            }
        }
        // The options override every run's own parameters as well.
        for (SessionRun& run : session.runs) {
            ApplyOptions(o, run.params);
        }
    }

    CSegmentContext context;
    ApplySessionParams(session, context.params);
    ApplyOptions(o, context.params);

    fs::path outDir;
    std::string error;
    if (!EnterOutputFolder(o.out, outDir, error)) {
        return Fail(error);
    }
    SetDebugWindowsEnabled(o.debugWindows);
    if (!o.scoreFile.empty()) {
        context.makeSegmenter = SegmenterFactoryWithScoreReport(o.scoreFile);
    }

    context.SetFrame(in.frame);
    // Every file of the command is one set: all of them replace the previous
    // ones at the end, or none does (a refused third run leaves the old set).
    OutputFiles files;
    RunOutputScope scope(files);
    RunResult result;
    if (haveSession) {
        result = ReplaySession(session, context, o.variant ? AfterRunStep(RunVariant) : AfterRunStep());
    } else {
        context.seedImage = in.seeds;
        result = RunSegmentation(context);
        if (o.variant && result.status == RunStatus::Done) {
            result = RunVariant(context);
        }
    }
    if (result.status != RunStatus::Done) {
        return Fail(result.message);
    }
    files.AddImages({{"alpha.png", context.alphaImage}, {"mask.png", context.maskImage}});
    if (!files.Commit()) {
        return Fail(files.Error() + ": no result file was changed");
    }
    std::cout << "Results written to " << outDir.string() << ": alpha.png, mask.png, foreground.bmp"
              << std::endl;
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread allocates (the frame and the seeds decode side by side).
    UseOneHeapForAllThreads();
    KeepBlasToCallingThread();
    CLI::App app{"lumeron-cli: cuts the foreground object out of a video frame from strokes."};
    app.set_version_flag("--version", std::string("lumeron-cli ") + LUMERON_VERSION);
    app.require_subcommand(1);
    app.footer(std::string("Usage of the two commands:\n  lumeron-cli segment FRAME (--session FILE | --seeds SEEDS.png)\n"
                           "      [--method random-walks|grabcut] [--mode fast|accurate]\n"
                           "      [--edge-weight color|color-and-prior] [--beta N] [--lambda N]\n"
                           "      [--fg-gaussians N] [--bg-gaussians N] [--memory-budget MB] [--out DIR]\n"
                           "      [--score-file PATH] [--max-megapixels N]\n"
                           "      [--debug-windows] [--variant]\n"
                           "  lumeron-cli propagate FRAME (--session FILE | --seeds SEEDS.png) [--to N]\n"
                           "      [the segment options but --debug-windows and --variant]\n"
                           "FRAME may be omitted when the session names one. See lumeron-cli segment --help\n"
                           "and lumeron-cli propagate --help.\n\n") +
               kFooter);

    SegmentOptions o;
    CLI::App* segment = app.add_subcommand("segment", "Segment one frame from a session file or a seed image.");
    segment->footer(kFooter);
    AddSegmentOptions(*segment, o);
    segment->add_flag("--debug-windows", o.debugWindows, "Show the diagnostic windows (each waits for a key)");
    segment->add_flag("--variant", o.variant,
                      "After each run, re-refine its result near the boundary strokes (second segmentation entry)");

    std::optional<int> to;
    CLI::App* propagate = app.add_subcommand(
        "propagate", "Segment one frame, then carry its result through the frames that follow.");
    propagate->footer(kPropagateFooter);
    AddSegmentOptions(*propagate, o);
    propagate->add_option("--to", to, "Last frame number (default the last existing frame of the sequence)")
        ->check(CLI::Range(0, 999999));

    // CLI11 reports parse errors only by exception; help and version come the same way.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    const char* command = propagate->parsed() ? "propagate" : "segment";
    if (o.session.empty() && o.seeds.empty()) {
        std::cerr << "lumeron-cli: " << command << " needs --session FILE or --seeds SEEDS.png" << std::endl;
        return kExitUsage;
    }
    // Without a display the window library aborts the whole process at the first window.
    if (o.debugWindows && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::cerr << "lumeron-cli: --debug-windows needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"
                  << std::endl;
        return kExitUsage;
    }
    // The windows come from OpenCV's window library, opened only now.
    if (o.debugWindows && !DebugWindowLibraryAvailable()) {
        std::cerr << "lumeron-cli: --debug-windows needs OpenCV's window library, which cannot be loaded"
                  << std::endl;
        return kExitUsage;
    }
    // The one boundary for anything not caught closer to where it happened.
    // Propagation commits frame by frame, so what it has written stays.
    const std::string written = propagate->parsed() ? "the frames written before stay valid" : "nothing was written";
    try {
        return propagate->parsed() ? RunPropagateCommand(o, to) : RunSegmentCommand(o);
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory: " + written);
    } catch (const std::exception& e) {
        return Fail(std::string(e.what()) + ": " + written);
    }
}
