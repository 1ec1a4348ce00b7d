/*
 * Carries a segmentation forward frame by frame: each new context is segmented from the one before
 * it and then takes its place. Each frame has its own output set, committed before the next frame
 * starts unless an enclosing scope owns the output. Without such a scope, a stop keeps the files
 * of the frames already finished, and lastDone names the last of them.
 */
#include "context/SequencePropagation.h"

#include <chrono>
#include <utility>

#include "context/SegmentContext.h"
#include "imaging/OutputFiles.h"

long ForegroundArea(const cv::Mat& mask)
{
    return mask.empty() ? 0 : cv::countNonZero(mask);
}

SequenceOutcome PropagateSequence(std::unique_ptr<CSegmentContext> start, int startNumber,
                                  const SequenceRequest& request)
{
    SequenceOutcome outcome;
    outcome.lastDone = startNumber;
    std::unique_ptr<CSegmentContext> previous = std::move(start);
    // With startNumber 5 and last 7 this handles frames 6 and 7; with last at or below startNumber
    // it does nothing and lastDone stays startNumber.
    for (int number = startNumber + 1; number <= request.last; ++number) {
        const auto began = std::chrono::steady_clock::now();
        std::string error;
        cv::Mat frame = request.loadFrame(number, error);
        if (frame.empty()) {
            outcome.status = SequenceStatus::MissingFrame;
            outcome.message = error;
            return outcome;
        }
        // The flow needs both frames of one size; comparing with the previous one holds the whole
        // sequence to the start's size.
        if (frame.size() != previous->frame.size()) {
            outcome.status = SequenceStatus::MissingFrame;
            outcome.message = "frame " + std::to_string(number) + " is " + std::to_string(frame.cols) + "x" +
                              std::to_string(frame.rows) + ", not the sequence's " +
                              std::to_string(previous->frame.cols) + "x" + std::to_string(previous->frame.rows);
            return outcome;
        }
        auto next = std::make_unique<CSegmentContext>(*previous);
        next->SetFrame(frame);
        const std::vector<SessionStroke> correction =
            request.correctionFor ? request.correctionFor(number) : std::vector<SessionStroke>();
        // Opened before the step, so that output staged by the run and by writeFrame goes out
        // together or not at all.
        OutputFiles files;
        RunOutputScope scope(files);
        // The flow may throw too (out of memory on a large frame), not only the segmenter.
        const RunResult result =
            GuardedRun(*next, [&] { return PropagateStep(*previous, *next, correction, request.flow, request.carryColourModels); });
        if (result.status != RunStatus::Done) {
            outcome.status = SequenceStatus::Failed;
            outcome.message = "frame " + std::to_string(number) + ": " + result.message;
            return outcome;
        }
        // The previous frame's segmenter and images go before the next frame is loaded.
        previous = std::move(next);
        PropagatedFrame done;
        done.number = number;
        // Borrowed: the context is destroyed once the next frame replaces it or the function
        // returns, so callbacks must not keep the pointer.
        done.context = previous.get();
        done.foregroundArea = ForegroundArea(previous->maskImage);
        OutputFiles& set = *CurrentRunOutput();
        const bool written = !request.writeFrame || request.writeFrame(done);
        // Commit comes last in the test, so it is reached only when writeFrame and the set have
        // succeeded; inside an outer scope it is left to the owner.
        if (!written || !set.Ok() || (scope.Owns() && !set.Commit())) {
            outcome.status = SequenceStatus::Failed;
            outcome.message = "frame " + std::to_string(number) + ": " +
                              (set.Error().empty() ? std::string("its files could not be written") : set.Error());
            return outcome;
        }
        // Set after the commit, so onFrame sees the full time for the frame, while writeFrame runs
        // before it is measured.
        done.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Recorded before onFrame, so a frame at which the caller cancels still counts as done.
        outcome.lastDone = number;
        if (request.onFrame && !request.onFrame(done)) {
            outcome.status = SequenceStatus::Cancelled;
            outcome.message = "cancelled after frame " + std::to_string(number);
            return outcome;
        }
    }
    return outcome;
}
