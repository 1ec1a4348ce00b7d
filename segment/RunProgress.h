#pragma once

#include <atomic>

// The stages of a run, in the order a run passes them. A run may skip some.
enum class RunStage : int {
    Idle,
    Seeds,
    ColourModel,
    Solve,
    Contour,
    CleanUp,
    BoundaryStrokes,
    WritingFiles,
};

// "seeds", "colour model", ... ; "" for Idle.
const char* RunStageName(RunStage stage);

// What a run reports while it works, and how it learns that it is to stop.
// The run's thread calls Enter and SetFraction; any thread may read the stage
// and fraction and call Cancel. A run checks Cancelled between its stages and
// inside its long loops and then returns without storing anything.
class RunProgress {
public:
    RunProgress() = default;
    virtual ~RunProgress() = default;
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    void Cancel() { m_cancelled.store(true); }
    bool Cancelled() const { return m_cancelled.load(); }

    // The run starts `stage`; its fraction starts at 0.
    void Enter(RunStage stage);
    // How much of the current stage is done, clamped to 0..1.
    void SetFraction(double fraction);

    RunStage Stage() const { return static_cast<RunStage>(m_stage.load()); }
    double Fraction() const { return m_fraction.load(); }

protected:
    // Called on the run's thread after every Enter and SetFraction: a window can
    // post itself a repaint here, a test can cancel at a chosen stage.
    virtual void Reported() {}

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_stage{static_cast<int>(RunStage::Idle)};
    std::atomic<double> m_fraction{0.0};
};

// Runs without a progress object (null) report nothing and are never cancelled.
inline bool IsCancelled(const RunProgress* progress)
{
    return progress && progress->Cancelled();
}

inline void EnterStage(RunProgress* progress, RunStage stage)
{
    if (progress)
        progress->Enter(stage);
}

inline void ReportFraction(RunProgress* progress, double fraction)
{
    if (progress)
        progress->SetFraction(fraction);
}
