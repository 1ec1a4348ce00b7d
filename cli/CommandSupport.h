#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>

#include "context/SessionFile.h"
#include "imaging/ImageFile.h"
#include "segment/SegmentParams.h"

// What the batch commands share: their exit codes, the options that choose
// the segmenter and its parameters, and reading the input images.

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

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

// FRAME, --session, --seeds, the segmenter options, --out, --score-file and --max-megapixels.
void AddSegmentOptions(CLI::App& command, SegmentOptions& o);
// Overwrites in `params` what the options set.
void ApplyOptions(const SegmentOptions& o, SegmentParams& params);

// Prints "lumeron-cli: <message>" on standard error; returns kExitBadInput.
int Fail(const std::string& message);
// Reads an image file as 8-bit, 3 channels, its size checked from its header
// first (at most `maxMegapixels`, and `expected` when given); empty with `error`
// set when it cannot.
cv::Mat ReadImage(const std::filesystem::path& path, const char* what, double maxMegapixels, std::string& error,
                  cv::Size expected = cv::Size());
// Creates the output folder when missing and makes it the working directory;
// false with `error` set when it cannot.
bool EnterOutputFolder(const std::string& out, std::filesystem::path& absolute, std::string& error);

// The inputs of a run: the session (when given), the frame and the seed image
// (when given), read and checked against each other.
struct RunInputs {
    Session session;
    bool haveSession = false;
    std::filesystem::path framePath;
    cv::Mat frame;
    cv::Mat seeds;
};
// Input paths are taken relative to the working directory at the call.
// Returns kExitOk, or the exit code after printing why not.
int LoadRunInputs(const SegmentOptions& o, RunInputs& in);
