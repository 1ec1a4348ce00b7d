#pragma once

#include <ctime>
#include <map>
#include <string>

// Process CPU seconds (all threads) from an arbitrary origin, for the stage
// times: unlike wall-clock time it does not grow when other programs share
// the machine.
inline double StageClock()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Seconds spent in the named stages of the last run. A segmenter writes into
// the one the benchmarks hand it and never reads it back; a stage that did not
// run reads 0.
class StageTimes {
public:
    void Set(const std::string& stage, double seconds) { m_seconds[stage] = seconds; }
    double Get(const std::string& stage) const
    {
        const auto it = m_seconds.find(stage);
        return it == m_seconds.end() ? 0.0 : it->second;
    }
    void Clear() { m_seconds.clear(); }

private:
    std::map<std::string, double> m_seconds;
};
