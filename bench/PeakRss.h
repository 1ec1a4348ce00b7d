#pragma once

#include <sys/resource.h>

// This process's peak resident set size so far, in megabytes.
inline double PeakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}
