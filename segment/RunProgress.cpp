/*
 * Turns stage values into display names and publishes a run's stage and fraction through atomics,
 * calling the Reported hook after each change.
 */
#include "segment/RunProgress.h"

#include <algorithm>

const char* RunStageName(RunStage stage)
{
    switch (stage) {
    case RunStage::Idle: return "";
    case RunStage::Seeds: return "seeds";
    case RunStage::ColourModel: return "colour model";
    case RunStage::Solve: return "solve";
    case RunStage::Contour: return "contour";
    case RunStage::CleanUp: return "clean-up";
    case RunStage::BoundaryStrokes: return "boundary strokes";
    case RunStage::WritingFiles: return "writing files";
    }
    // Reached by an integer cast to a value outside the enumeration.
    return "";
}

void RunProgress::Enter(RunStage stage)
{
    m_stage.store(static_cast<int>(stage));
    // Reset before the hook runs, so an override of Reported reads 0.
    m_fraction.store(0.0);
    Reported();
}

void RunProgress::SetFraction(double fraction)
{
    // NaN compares false both ways and lands on 0.
    m_fraction.store(fraction > 0.0 ? std::min(fraction, 1.0) : 0.0);
    Reported();
}
