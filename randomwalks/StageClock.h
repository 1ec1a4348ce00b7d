#pragma once

#include <ctime>

// Process CPU seconds (all threads) from an arbitrary origin, for the stage
// times: unlike wall-clock time it does not grow when other programs share
// the machine.
inline double StageClock()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
