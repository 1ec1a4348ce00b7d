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
#include <opencv2/imgcodecs.hpp>

#include "cli/EdgeWeightNames.h"
#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/FramePath.h"
#include "context/SessionFile.h"
#include "imaging/DebugWindows.h"
#include "imaging/ImageFile.h"
#include "imaging/OutputFiles.h"
#include "segment/Segment.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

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

struct SegmentOptions {
    std::string frame;
    std::string session;
    std::string seeds;
    std::string method;
    std::string mode;
    std::string edgeWeight;
    std::optional<double> beta;
    std::optional<double> lambda;
    std::optional<int> fgGaussians;
    std::optional<int> bgGaussians;
    std::optional<double> memoryBudget;
    std::string out = ".";
    std::string scoreFile;
    double maxMegapixels = kDefaultMaxImagePixels / 1e6;
    bool debugWindows = false;
    bool variant = false;
};

// The plain range check lets "nan" through (it compares false both ways), and
// a not-a-number beta or lambda poisons every edge weight.
CLI::Validator FiniteRange(double lo, double hi)
{
    CLI::Range range(lo, hi);
    return CLI::Validator(
        [range](std::string& text) mutable {
            double value = 0.0;
            if (CLI::detail::lexical_cast(text, value) && !std::isfinite(value)) {
                return "Value " + text + " is not a finite number";
            }
            return range(text);
        },
        range.get_description());
}

// An empty folder name has no absolute form; it is a usage error, not a crash.
const CLI::Validator kNonEmpty(
    [](std::string& text) { return text.empty() ? std::string("Value must not be empty") : std::string(); }, "");

int Fail(const std::string& message)
{
    std::cerr << "lumeron-cli: " << message << std::endl;
    return kExitBadInput;
}

// Reads an image file as 8-bit, 3 channels, its size checked from its header
// first; empty with `error` set when it cannot.
cv::Mat ReadImage(const fs::path& path, const char* what, double maxMegapixels, std::string& error,
                  cv::Size expected = cv::Size())
{
    const int64_t maxPixels = static_cast<int64_t>(maxMegapixels * 1e6);
    cv::Mat image = ReadImageFile(path.string(), what, maxPixels, error, expected);
    if (image.empty() && error.find("megapixels") != std::string::npos) {
        error += " (--max-megapixels)";
    }
    return image;
}

void ApplyOptions(const SegmentOptions& o, SegmentParams& params)
{
    if (!o.method.empty()) {
        params.method = o.method == "grabcut" ? 0 : 1;
    }
    if (!o.mode.empty()) {
        params.accurateMode = o.mode == "accurate" ? 1 : 0;
    }
    if (!o.edgeWeight.empty()) {
        params.edgeWeightType = *EdgeWeightTypeFromName(o.edgeWeight);
    }
    if (o.beta) {
        params.beta = *o.beta;
    }
    if (o.lambda) {
        params.lambda = *o.lambda;
    }
    if (o.fgGaussians) {
        params.fgGaussians = *o.fgGaussians;
    }
    if (o.bgGaussians) {
        params.bgGaussians = *o.bgGaussians;
    }
    if (o.memoryBudget) {
        params.memoryBudgetMB = *o.memoryBudget;
    }
}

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
    Session session;
    const bool haveSession = !o.session.empty();
    if (haveSession) {
        std::string error;
        if (!LoadSession(fs::absolute(o.session).string(), session, error)) {
            return Fail(error);
        }
        if (session.runs.empty()) {
            return Fail(o.session + ": runs: the session holds no run, so there is nothing to segment");
        }
    }
    fs::path framePath = o.frame.empty() ? fs::path(session.frame) : fs::absolute(o.frame);
    if (framePath.empty()) {
        std::cerr << "lumeron-cli: no frame: give FRAME, or a session file that names one" << std::endl;
        return kExitUsage;
    }
    if (haveSession) {
        // A session made on several frames replays on this one only what was done on it.
        std::string prefix, suffix;
        int32_t number = 0;
        if (ParseFramePath(framePath.string(), prefix, number, suffix) && !SessionFrames(session).empty()) {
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
    std::string error;
    cv::Mat frame = ReadImage(framePath, "frame", o.maxMegapixels, error);
    if (frame.empty()) {
        return Fail(error);
    }
    cv::Mat seeds;
    if (!o.seeds.empty()) {
        // Its size is compared with the frame's from its header, before it is decoded.
        seeds = ReadImage(fs::absolute(o.seeds), "seed image", o.maxMegapixels, error, frame.size());
        if (seeds.empty()) {
            return Fail(error);
        }
    }

    CSegmentContext context;
    ApplySessionParams(session, context.params);
    ApplyOptions(o, context.params);

    std::error_code ec;
    const fs::path outDir = fs::absolute(o.out);
    fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) {
        return Fail(o.out + ": the output folder cannot be created");
    }
    fs::current_path(outDir, ec);
    if (ec) {
        return Fail(o.out + ": cannot work in the output folder");
    }
    SetDebugWindowsEnabled(o.debugWindows);
    if (!o.scoreFile.empty()) {
        context.makeSegmenter = SegmenterFactoryWithScoreReport(o.scoreFile);
    }

    context.SetFrame(frame);
    // Every file of the command is one set: all of them replace the previous
    // ones at the end, or none does (a refused third run leaves the old set).
    OutputFiles files;
    RunOutputScope scope(files);
    RunResult result;
    if (haveSession) {
        result = ReplaySession(session, context, o.variant ? AfterRunStep(RunVariant) : AfterRunStep());
    } else {
        context.seedImage = seeds;
        result = RunSegmentation(context);
        if (o.variant && result.status == RunStatus::Done) {
            result = RunVariant(context);
        }
    }
    if (result.status != RunStatus::Done) {
        return Fail(result.message);
    }
    files.AddImage("alpha.png", context.alphaImage);
    files.AddImage("mask.png", context.maskImage);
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
    CLI::App app{"lumeron-cli: cuts the foreground object out of a video frame from strokes."};
    app.set_version_flag("--version", std::string("lumeron-cli ") + LUMERON_VERSION);
    app.require_subcommand(1);
    app.footer(std::string("Usage of the one command:\n  lumeron-cli segment FRAME (--session FILE | --seeds SEEDS.png)\n"
                           "      [--method random-walks|grabcut] [--mode fast|accurate]\n"
                           "      [--edge-weight color|color-and-prior] [--beta N] [--lambda N]\n"
                           "      [--fg-gaussians N] [--bg-gaussians N] [--memory-budget MB] [--out DIR]\n"
                           "      [--score-file PATH] [--max-megapixels N]\n"
                           "      [--debug-windows] [--variant]\n"
                           "FRAME may be omitted when the session names one. See lumeron-cli segment --help.\n\n") +
               kFooter);

    SegmentOptions o;
    CLI::App* segment = app.add_subcommand("segment", "Segment one frame from a session file or a seed image.");
    segment->footer(kFooter);
    segment->add_option("FRAME", o.frame, "Frame image; when given it is used instead of the session's frame");
    CLI::Option* session =
        segment->add_option("--session", o.session, "Session file whose runs are replayed on the frame");
    CLI::Option* seeds =
        segment->add_option("--seeds", o.seeds, "Seed image in the seed colours, the frame's size (one run)");
    session->excludes(seeds);
    seeds->excludes(session);
    segment->add_option("--method", o.method, "Segmenter (default random-walks)")
        ->check(CLI::IsMember({"random-walks", "grabcut"}));
    segment->add_option("--mode", o.mode, "Random walks mode (default fast)")->check(CLI::IsMember({"fast", "accurate"}));
    segment->add_option("--edge-weight", o.edgeWeight, "Random walks edge weight: color or color-and-prior (default color-and-prior)")
        ->check(CLI::Validator(
            [](const std::string& name) { return EdgeWeightTypeFromName(name) ? std::string() : EdgeWeightNameError(name); },
            "color|color-and-prior"));
    segment->add_option("--beta", o.beta, "Random walks edge contrast beta, 0..1000 (default 3)")
        ->check(FiniteRange(0.0, 1000.0));
    segment->add_option("--lambda", o.lambda, "GrabCut smoothness lambda, 0..1000 (default 50)")
        ->check(FiniteRange(0.0, 1000.0));
    segment->add_option("--fg-gaussians", o.fgGaussians, "GrabCut foreground gaussians, 0..1000 (default 5)")
        ->check(CLI::Range(0, 1000));
    segment->add_option("--bg-gaussians", o.bgGaussians, "GrabCut background gaussians, 0..1000 (default 5)")
        ->check(CLI::Range(0, 1000));
    segment->add_option("--memory-budget", o.memoryBudget,
                        "Accurate mode: the most memory its factorisation may take, in MB; a larger frame is "
                        "refused (default 2048, 0 for no bound)")
        ->check(FiniteRange(0.0, 1e9));
    segment->add_option("--out", o.out, "Working folder for every file written (default the current folder)")
        ->check(kNonEmpty);
    segment->add_option("--score-file", o.scoreFile,
                        "Score report file of random walks, relative to DIR (default example1.txt)");
    segment->add_option("--max-megapixels", o.maxMegapixels,
                        "Largest frame or seed image read, in megapixels, checked before decoding (default 40)")
        ->check(FiniteRange(0.000001, 1000.0));
    segment->add_flag("--debug-windows", o.debugWindows, "Show the diagnostic windows (each waits for a key)");
    segment->add_flag("--variant", o.variant,
                      "After each run, re-refine its result near the boundary strokes (second segmentation entry)");

    // CLI11 reports parse errors only by exception; help and version come the same way.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (o.session.empty() && o.seeds.empty()) {
        std::cerr << "lumeron-cli: segment needs --session FILE or --seeds SEEDS.png" << std::endl;
        return kExitUsage;
    }
    // Without a display the window library aborts the whole process at the first window.
    if (o.debugWindows && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::cerr << "lumeron-cli: --debug-windows needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"
                  << std::endl;
        return kExitUsage;
    }
    // The one boundary for anything not caught closer to where it happened.
    try {
        return RunSegmentCommand(o);
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory: nothing was written");
    } catch (const std::exception& e) {
        return Fail(std::string(e.what()) + ": nothing was written");
    }
}
