#pragma once

#include <chrono>

// Wall-clock seconds from an arbitrary origin, for the stage times.
inline double StageClock()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
