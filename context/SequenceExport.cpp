/*
 * Stages three PNG files per frame in a single output set and commits that set only after the last
 * frame has been loaded, checked and staged. Each earlier return leaves before the commit, so no
 * frame is written alone. Misfit runs ahead of CutOut because the channel copy needs images of
 * equal size and depth.
 */
#include "context/SequenceExport.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "imaging/OutputFiles.h"

namespace fs = std::filesystem;

namespace {

std::string Numbered(const fs::path& folder, const char* stem, int32_t number)
{
    char name[64];
    // The number is padded to at least three digits: 7 with the stem alpha gives alpha007.png,
    // 1234 gives alpha1234.png.
    std::snprintf(name, sizeof name, "%s%03d.png", stem, number);
    return (folder / name).string();
}

// One line naming what is wrong with a frame's images, empty when they fit together.
std::string Misfit(const ExportFrame& f)
{
    // The frame is tested first, since its size is what the alpha and mask are measured against.
    if (f.frame.empty() || f.frame.type() != CV_8UC3)
        return "its frame image is missing";
    if (f.alpha.size() != f.frame.size() || f.alpha.type() != CV_8UC1 || f.mask.size() != f.frame.size() ||
        f.mask.type() != CV_8UC1)
        return "it has no result of the frame's size";
    return {};
}

} // namespace

cv::Mat CutOut(const cv::Mat& frame, const cv::Mat& alpha)
{
    cv::Mat out;
    const cv::Mat channels[] = {frame, alpha};
    // Pairs of source and target channel. Source channels are numbered across both inputs, so 0 to
    // 2 are the frame's and 3 is the alpha.
    int from[] = {0, 0, 1, 1, 2, 2, 3, 3};
    // mixChannels does not allocate its output, so it must exist beforehand.
    out.create(frame.size(), CV_8UC4);
    cv::mixChannels(channels, 2, &out, 1, from, 4);
    return out;
}

SequenceExportOutcome ExportSequence(const SequenceExportRequest& request)
{
    SequenceExportOutcome outcome;
    std::error_code ec;
    const fs::path folder = fs::absolute(request.folder, ec);
    if (request.folder.empty() || ec || !fs::is_directory(folder, ec)) {
        outcome.status = ExportStatus::Failed;
        outcome.message = "\"" + request.folder + "\" is not a folder: nothing was exported.";
        return outcome;
    }
    if (request.numbers.empty()) {
        outcome.status = ExportStatus::Failed;
        outcome.message = "No frame has a result to export yet.";
        return outcome;
    }
    OutputFiles files;
    const int total = static_cast<int>(request.numbers.size());
    for (int k = 0; k < total; ++k) {
        const int32_t number = request.numbers[k];
        ExportFrame frame;
        frame.number = number;
        std::string error;
        // When loading fails the loader's text stands; otherwise Misfit replaces it, and an empty
        // text lets the frame through.
        if (!request.loadFrame(number, frame, error) || !(error = Misfit(frame)).empty()) {
            outcome.status = ExportStatus::Failed;
            outcome.message = "Frame " + std::to_string(number) + ": " + error + ": nothing was exported.";
            return outcome; // the staged files go with `files`
        }
        files.AddImages({{Numbered(folder, "alpha", number), frame.alpha},
                         {Numbered(folder, "mask", number), frame.mask},
                         {Numbered(folder, "cutout", number), CutOut(frame.frame, frame.alpha)}});
        if (!files.Ok()) {
            outcome.status = ExportStatus::Failed;
            outcome.message = files.Error() + ": nothing was exported.";
            return outcome;
        }
        // The count runs from 1 to total. Even the last call can cancel, as the commit is still to
        // come.
        if (request.onProgress && !request.onProgress(k + 1, total)) {
            outcome.status = ExportStatus::Cancelled;
            outcome.message = "The export was cancelled: nothing was written.";
            return outcome;
        }
    }
    if (!files.Commit()) {
        outcome.status = ExportStatus::Failed;
        outcome.message = files.Error() + ": nothing was exported.";
        return outcome;
    }
    outcome.framesWritten = total;
    return outcome;
}
