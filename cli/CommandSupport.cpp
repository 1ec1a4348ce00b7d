/*
 * Turns the command line of the segmentation commands into segmenter parameters and loaded input
 * images. AddSegmentOptions binds the options to a SegmentOptions, which parsing fills;
 * ApplyOptions then lays the given values over existing parameters, and LoadRunInputs reads the
 * session, frame and seed image. LoadRunInputs has to run before EnterOutputFolder, because it
 * resolves relative input paths against the working directory that EnterOutputFolder changes. The
 * reading helpers report failure through an error string, which LoadRunInputs prints and turns
 * into an exit code.
 */
#include "cli/CommandSupport.h"

#include <cmath>
#include <iostream>
#include <system_error>

#include <tbb/parallel_invoke.h>

#include "cli/EdgeWeightNames.h"

namespace fs = std::filesystem;

namespace {

// The plain range check lets "nan" through (it compares false both ways), and
// a not-a-number beta or lambda poisons every edge weight.
CLI::Validator FiniteRange(double lo, double hi)
{
    CLI::Range range(lo, hi);
    return CLI::Validator(
        [range](std::string& text) mutable {
            double value = 0.0;
            // Only text that parses as a number but is not finite is refused here, such as "nan"
            // or "inf". Text that is no number at all goes on to the range check, which words its
            // own refusal.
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

} // namespace

// The options write into `o` when the command line is parsed, so it must outlive the parse. The
// defaults named in the help texts are not stored here: an option left out stays empty, which
// ApplyOptions reads as "keep the present value".
void AddSegmentOptions(CLI::App& command, SegmentOptions& o)
{
    command.add_option("FRAME", o.frame, "Frame image; when given it is used instead of the session's frame");
    CLI::Option* session =
        command.add_option("--session", o.session, "Session file whose runs are replayed on the frame");
    CLI::Option* seeds =
        command.add_option("--seeds", o.seeds, "Seed image in the seed colours, the frame's size (one run)");
    session->excludes(seeds);
    seeds->excludes(session);
    command.add_option("--method", o.method, "Segmenter (default random-walks)")
        ->check(CLI::IsMember({"random-walks", "grabcut"}));
    command.add_option("--mode", o.mode, "Random walks mode (default fast)")->check(CLI::IsMember({"fast", "accurate"}));
    // Checks with the same lookup that ApplyOptions uses, so that a name accepted here is sure to
    // have a type there.
    command.add_option("--edge-weight", o.edgeWeight, "Random walks edge weight: color or color-and-prior (default color-and-prior)")
        ->check(CLI::Validator(
            [](const std::string& name) { return EdgeWeightTypeFromName(name) ? std::string() : EdgeWeightNameError(name); },
            "color|color-and-prior"));
    command.add_option("--beta", o.beta, "Random walks edge contrast beta, 0..1000 (default 3)")
        ->check(FiniteRange(0.0, 1000.0));
    command.add_option("--lambda", o.lambda, "GrabCut smoothness lambda, 0..1000 (default 50)")
        ->check(FiniteRange(0.0, 1000.0));
    command.add_option("--fg-gaussians", o.fgGaussians, "GrabCut foreground gaussians, 0..1000 (default 5)")
        ->check(CLI::Range(0, 1000));
    command.add_option("--bg-gaussians", o.bgGaussians, "GrabCut background gaussians, 0..1000 (default 5)")
        ->check(CLI::Range(0, 1000));
    command.add_option("--memory-budget", o.memoryBudget,
                       "Accurate mode: the most memory its factorisation may take, in MB; a larger frame is "
                       "refused (default 2048, 0 for no bound)")
        ->check(FiniteRange(0.0, 1e9));
    command.add_option("--out", o.out, "Working folder for every file written (default the current folder)")
        ->check(kNonEmpty);
    command.add_option("--score-file", o.scoreFile,
                       "Score report file of random walks, relative to DIR (default example1.txt)");
    // The lower bound is a single pixel, as 0.000001 megapixels times 1e6 is 1; the limit
    // therefore cannot become zero.
    command.add_option("--max-megapixels", o.maxMegapixels,
                       "Largest frame or seed image read, in megapixels, checked before decoding (default 40)")
        ->check(FiniteRange(0.000001, 1000.0));
}

void ApplyOptions(const SegmentOptions& o, SegmentParams& params)
{
    if (!o.method.empty()) {
        // The option check admits two names only, so whatever is not "grabcut" is "random-walks".
        params.method = o.method == "grabcut" ? 0 : 1;
    }
    if (!o.mode.empty()) {
        params.accurateMode = o.mode == "accurate" ? 1 : 0;
    }
    if (!o.edgeWeight.empty()) {
        // Dereferenced without a test because the option's validator has already refused unknown
        // names. A caller that fills edgeWeight by other means must check it first.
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
    // The optional separates "not given" from zero: --memory-budget 0 is applied and lifts the
    // bound, while leaving the option out keeps the budget already in params.
    if (o.memoryBudget) {
        params.memoryBudgetMB = *o.memoryBudget;
    }
}

int Fail(const std::string& message)
{
    std::cerr << "lumeron-cli: " << message << std::endl;
    return kExitBadInput;
}

namespace {

int64_t MaxPixels(double maxMegapixels)
{
    // Fractions of a pixel are cut off; the default of 40 megapixels gives 40000000.
    return static_cast<int64_t>(maxMegapixels * 1e6);
}

// A refusal for size names the option that sets the limit.
void NameTheLimit(std::string& error)
{
    // Recognises a size refusal by its wording, so the image reader's messages must keep the word
    // "megapixels" for the hint to appear.
    if (error.find("megapixels") != std::string::npos) {
        error += " (--max-megapixels)";
    }
}

// The frame and the seed image: each is read and checked as ReadImage does, the
// seed image's size against the frame's header before anything is decoded; then
// both decode side by side. Refusals come in the order of reading one after the
// other: the frame's first. A frame whose size only its decoder knows is decoded
// before the seed image is read.
bool ReadFrameAndSeeds(const fs::path& framePath, const fs::path& seedsPath, double maxMegapixels, cv::Mat& frame,
                       cv::Mat& seeds, std::string& error)
{
    const int64_t maxPixels = MaxPixels(maxMegapixels);
    LoadedImageFile frameFile;
    if (!LoadImageFile(framePath.string(), "frame", maxPixels, error, frameFile)) {
        NameTheLimit(error);
        return false;
    }
    // An empty format marks a header that gave no size. The seed image can then be compared only
    // with the decoded frame, so the two steps run in sequence.
    if (frameFile.header.format.empty()) {
        frame = DecodeImageFile(frameFile, maxPixels, error);
        if (frame.empty()) {
            NameTheLimit(error);
            return false;
        }
        seeds = ReadImage(seedsPath, "seed image", maxMegapixels, error, frame.size());
        return !seeds.empty();
    }
    // The two tasks run at the same time, so each needs its own error string.
    std::string seedError;
    tbb::parallel_invoke([&] { frame = DecodeImageFile(frameFile, maxPixels, error); },
                         [&] { seeds = ReadImage(seedsPath, "seed image", maxMegapixels, seedError, frameFile.header.size); });
    // parallel_invoke returns when both tasks are done. If both failed, the frame's error is
    // reported and the seed image's is dropped.
    if (frame.empty()) {
        NameTheLimit(error);
        return false;
    }
    if (seeds.empty()) {
        // ReadImage has already named the limit in this message, so it is not added again.
        error = seedError;
        return false;
    }
    return true;
}

} // namespace

cv::Mat ReadImage(const fs::path& path, const char* what, double maxMegapixels, std::string& error,
                  cv::Size expected)
{
    cv::Mat image = ReadImageFile(path.string(), what, MaxPixels(maxMegapixels), error, expected);
    if (image.empty()) {
        NameTheLimit(error);
    }
    return image;
}

bool EnterOutputFolder(const std::string& out, fs::path& absolute, std::string& error)
{
    std::error_code ec;
    // Made absolute before the working directory changes, so the caller's path stays valid
    // afterwards.
    absolute = fs::absolute(out);
    fs::create_directories(absolute, ec);
    // An existing folder is no error for create_directories, so success is judged by the error
    // code and by what is really at the path.
    if (ec || !fs::is_directory(absolute)) {
        error = out + ": the output folder cannot be created";
        return false;
    }
    fs::current_path(absolute, ec);
    if (ec) {
        error = out + ": cannot work in the output folder";
        return false;
    }
    return true;
}

int LoadRunInputs(const SegmentOptions& o, RunInputs& in)
{
    in.haveSession = !o.session.empty();
    if (in.haveSession) {
        std::string error;
        if (!LoadSession(fs::absolute(o.session).string(), in.session, error)) {
            return Fail(error);
        }
        if (in.session.runs.empty()) {
            return Fail(o.session + ": runs: the session holds no run, so there is nothing to segment");
        }
    }
    // FRAME wins over the session's frame. The session's path is used as LoadSession left it, and
    // is empty when no session was given.
    in.framePath = o.frame.empty() ? fs::path(in.session.frame) : fs::absolute(o.frame);
    if (in.framePath.empty()) {
        // Printed here rather than through Fail, because a missing frame is a usage error with
        // exit code 2, not bad input with 1.
        std::cerr << "lumeron-cli: no frame: give FRAME, or a session file that names one" << std::endl;
        return kExitUsage;
    }
    std::string error;
    // Without --seeds, in.seeds stays empty.
    if (o.seeds.empty()) {
        in.frame = ReadImage(in.framePath, "frame", o.maxMegapixels, error);
        if (in.frame.empty()) {
            return Fail(error);
        }
    } else if (!ReadFrameAndSeeds(in.framePath, fs::absolute(o.seeds), o.maxMegapixels, in.frame, in.seeds, error)) {
        return Fail(error);
    }
    return kExitOk;
}
