/*
 * Takes what a propagation needs out of the document, then carries the result forward from that
 * job alone. PreparePropagation must succeed first, since RunPropagation dereferences the start
 * context it stores. The start frame's mask and alpha are written before the sequence begins, and
 * later frames are read, corrected and written through the handlers given to PropagateSequence.
 * The start context is moved into that call, so the job must be prepared again before another run.
 */
#include "app/PropagationRun.h"

#include <cstdio>

#include "context/FramePath.h"
#include "context/SegmentContext.h"
#include "imaging/ImageFile.h"
#include "imaging/OutputFiles.h"

namespace {

// The mask goes first, and when it cannot be written the alpha map is not tried; the caller learns
// only that the pair is incomplete.
bool StageResultFiles(int32_t number, const CSegmentContext& context)
{
    return WriteRunImage(NumberedResultName("mask", number), ToGrey8(context.maskImage)) &&
           WriteRunImage(NumberedResultName("alpha", number), ToGrey8(context.alphaImage));
}

} // namespace

std::string NumberedResultName(const char* stem, int32_t number, const char* extension)
{
    // The number is padded to at least three digits: 7 gives "mask007.png" and 1234 gives
    // "mask1234.png". A name longer than 95 characters is cut off.
    char name[96];
    std::snprintf(name, sizeof name, "%s%03d%s", stem, number, extension);
    return name;
}

bool PreparePropagation(const CLumeronDoc& doc, int32_t last, PropagationJob& job, std::string& error)
{
    if (!doc.HasImage() || doc.framePath.empty()) {
        error = "Open a frame first.";
        return false;
    }
    if (last <= doc.frameNumber) {
        error = "There is no frame after this one to propagate to.";
        return false;
    }
    // From here on the job changes even when the call fails: without a result its start context
    // becomes null.
    job.start = doc.PropagationStart();
    if (!job.start) {
        error = "This frame has no result to carry on yet: press Segment first.";
        return false;
    }
    job.startNumber = doc.frameNumber;
    job.last = last;
    job.framePrefix = doc.framePrefix;
    job.frameSuffix = doc.frameSuffix;
    job.maxFramePixels = doc.maxFramePixels;
    // A job may be filled a second time, so strokes from an earlier preparation must go. Frames
    // without strokes get no entry, which correctionFor answers with an empty list.
    job.corrections.clear();
    for (int32_t number = doc.frameNumber + 1; number <= last; ++number) {
        std::vector<SessionStroke> strokes = doc.CorrectionStrokes(number);
        if (!strokes.empty())
            job.corrections[number] = std::move(strokes);
    }
    return true;
}

SequenceOutcome RunPropagation(PropagationJob& job, const PropagationCallbacks& callbacks)
{
    SequenceOutcome outcome;
    outcome.lastDone = job.startNumber;
    {
        // This block ends the scope before PropagateSequence starts. The commit is reached only
        // when both files were staged and the scope owns the output set.
        OutputFiles files;
        RunOutputScope scope(files);
        if (!StageResultFiles(job.startNumber, *job.start) || (scope.Owns() && !files.Commit())) {
            outcome.status = SequenceStatus::Failed;
            outcome.message = "frame " + std::to_string(job.startNumber) + ": " +
                              (files.Error().empty() ? std::string("its files could not be written") : files.Error());
            return outcome;
        }
    }
    // Must be read before job.start is moved away in the return statement; each later frame is
    // loaded with this size.
    const cv::Size size = job.start->frame.size();
    SequenceRequest request;
    request.last = job.last;
    // The handlers hold references to the job, the callbacks and the local size, so they are
    // usable only until this function returns.
    request.loadFrame = [&](int number, std::string& error) {
        if (callbacks.onBegin)
            callbacks.onBegin(number);
        return ReadImageFile(FramePath(job.framePrefix, number, job.frameSuffix), "frame", job.maxFramePixels, error,
                             size);
    };
    request.correctionFor = [&](int number) {
        const auto found = job.corrections.find(number);
        return found == job.corrections.end() ? std::vector<SessionStroke>() : found->second;
    };
    request.writeFrame = [&](const PropagatedFrame& done) { return StageResultFiles(done.number, *done.context); };
    // The result is delivered before the cancel poll, so a frame that finished just as the user
    // cancelled still reaches the receiver. Without a cancelled callback the run goes on.
    request.onFrame = [&](const PropagatedFrame& done) {
        if (callbacks.onFrame)
            callbacks.onFrame(done.number, CarriedResultOf(*done.context));
        return !(callbacks.cancelled && callbacks.cancelled());
    };
    return PropagateSequence(std::move(job.start), job.startNumber, request);
}
