#include "app/LumeronDoc.h"

#include <cstdio>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/ImageHelpers.h"
#include "paths/BoundaryPath.h"
#include "segment/Segment.h"

bool ParseFramePath(const std::string& path, std::string& prefix, int32_t& number, std::string& suffix)
{
    // Only the file name is searched: a dot in a folder name must not move the frame number.
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t d = path.find('.', nameStart);
    if (d == std::string::npos || d - nameStart < 3)
        return false;
    int32_t value = 0;
    for (size_t i = d - 3; i < d; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    prefix = path.substr(0, d - 3);
    number = value;
    suffix = path.substr(d);
    return true;
}

CLumeronDoc::CLumeronDoc()
    : context(std::make_unique<CSegmentContext>())
{
}

CLumeronDoc::~CLumeronDoc() = default;

void CLumeronDoc::ReplaceContext()
{
    context = std::make_unique<CSegmentContext>(*context);
    recordedRuns.clear();
    pendingRun.strokes.clear();
}

bool CLumeronDoc::Open(const std::string& path, std::string& error)
{
    std::string prefix, suffix;
    int32_t number = 0;
    if (!ParseFramePath(path, prefix, number, suffix)) {
        error = "Cannot open \"" + path + "\": the file name needs a three-character frame number before its first '.'.";
        return false;
    }
    cv::Mat loaded = cv::imread(path, cv::IMREAD_COLOR);
    if (loaded.empty()) {
        error = "Cannot open \"" + path + "\": the file is missing or is not an image.";
        return false;
    }
    framePath = path;
    frameNumber = number;
    framePrefix = prefix;
    frameSuffix = suffix;
    image = loaded;
    imageHeight = image.rows;
    imageWidth = image.cols;
    displayImage = image.clone();
    ReplaceContext();
    displayMode = 0;
    return true;
}

void CLumeronDoc::Close()
{
    ReplaceContext();
    image = cv::Mat();
    displayImage = cv::Mat();
}

std::string CLumeronDoc::FramePathFor(int32_t number) const
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return framePrefix + digits + frameSuffix;
}

FrameStep CLumeronDoc::StepFrame(int delta, std::string& error)
{
    if (framePath.empty())
        return FrameStep::Unchanged;
    if (delta < 0 && frameNumber == 0)
        return FrameStep::Unchanged;
    frameNumber += delta < 0 ? -1 : 1;
    framePath = FramePathFor(frameNumber);
    {
        std::ifstream probe(framePath, std::ios::binary);
        if (!probe)
            return FrameStep::Missing;
    }
    cv::Mat loaded = cv::imread(framePath, cv::IMREAD_COLOR);
    if (loaded.empty()) {
        error = "Cannot show frame \"" + framePath + "\": the file is not an image.";
        return FrameStep::Undecodable;
    }
    if (!image.empty() && loaded.size() == image.size()) {
        context->ClearFrameStrokes();
        // The segmenter holds the old frame's colours: the next run builds one from the new frame.
        context->segmenter.reset();
        context->pathFinder.reset();
        context->segmenterReady = false;
        recordedRuns.clear();
        pendingRun.strokes.clear();
    } else {
        // A seed image of another size cannot carry over.
        ReplaceContext();
    }
    image = loaded;
    imageHeight = image.rows;
    imageWidth = image.cols;
    displayImage = image.clone();
    return FrameStep::Loaded;
}

int32_t CLumeronDoc::ToolWidth(int tool) const
{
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

void CLumeronDoc::AddStroke(StrokeKind kind, const Stroke& stroke)
{
    context->AddStroke(kind, stroke);
    pendingRun.strokes.push_back({kind, stroke});
}

void CLumeronDoc::FinishRun()
{
    recordedRuns.push_back(pendingRun);
    pendingRun.strokes.clear();
}

Session CLumeronDoc::RecordedSession() const
{
    Session session;
    session.frame = framePath;
    session.params = context->params;
    session.paramsGiven = {"method", "fgGaussians", "bgGaussians", "lambda", "rwModel",
                           "edgeWeightType", "priorScale", "beta", "rwTuning", "accurateMode"};
    session.runs = recordedRuns;
    if (!pendingRun.strokes.empty())
        session.runs.push_back(pendingRun);
    return session;
}

RunResult CLumeronDoc::ReplayOnFrame(const Session& session)
{
    ReplaceContext();
    ApplySessionParams(session, context->params);
    RunResult result;
    if (image.empty()) {
        result.status = RunStatus::NoFrame;
        result.message = "No frame is open.";
        return result;
    }
    context->SetFrame(image.clone());
    // One run at a time, so that the recording holds exactly what reached the context.
    for (const SessionRun& run : session.runs) {
        Session one;
        one.runs.push_back(run);
        result = ReplaySession(one, *context);
        if (result.status != RunStatus::Done) {
            pendingRun = run;
            return result;
        }
        recordedRuns.push_back(run);
    }
    return result;
}

cv::Mat ToGrey8(const cv::Mat& image)
{
    if (image.empty())
        return cv::Mat();
    cv::Mat grey = image;
    if (grey.channels() == 3)
        cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    if (grey.depth() == CV_32F || grey.depth() == CV_64F) {
        cv::Mat f, out;
        grey.convertTo(f, CV_32F);
        ToByte(f, out);
        return out;
    }
    if (grey.depth() != CV_8U)
        grey.convertTo(grey, CV_8U);
    return grey;
}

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
        canvas.create(size, CV_8UC3);
        canvas.setTo(background);
    } else {
        cv::Mat colour;
        if (shown->channels() == 3 && shown->depth() == CV_8U)
            colour = *shown;
        else
            cv::cvtColor(ToGrey8(*shown), colour, cv::COLOR_GRAY2BGR);
        if (colour.size() == size)
            colour.copyTo(canvas);
        else
            cv::resize(colour, canvas, size, 0, 0, cv::INTER_NEAREST);
    }

    if (doc.drawStrokes) {
        overlay.create(size, CV_8UC3);
        overlay.setTo(cv::Scalar::all(0));
        doc.context->DrawAllStrokes(overlay);
        // Overlay pixels that are all zero (nothing drawn, or the eraser) show the image beneath.
        for (int row = 0; row < size.height; ++row) {
            const cv::Vec3b* from = overlay.ptr<cv::Vec3b>(row);
            cv::Vec3b* to = canvas.ptr<cv::Vec3b>(row);
            for (int col = 0; col < size.width; ++col) {
                if (from[col][0] | from[col][1] | from[col][2])
                    to[col] = from[col];
            }
        }
    }
    return true;
}

cv::Mat ComposeView(const CLumeronDoc& doc, const cv::Scalar& background)
{
    cv::Mat canvas, overlay;
    if (!ComposeView(doc, background, canvas, overlay))
        return cv::Mat();
    return canvas;
}

bool ExportAlphaAndMask(const CSegmentContext& context, const std::string& alphaPath,
                        const std::string& maskPath, std::string& error)
{
    if (context.alphaImage.empty() || context.maskImage.empty()) {
        error = "There is no result to export yet: press Segment first.";
        return false;
    }
    if (!cv::imwrite(alphaPath, ToGrey8(context.alphaImage))) {
        error = "Cannot write \"" + alphaPath + "\".";
        return false;
    }
    if (!cv::imwrite(maskPath, ToGrey8(context.maskImage))) {
        error = "Cannot write \"" + maskPath + "\".";
        return false;
    }
    return true;
}
