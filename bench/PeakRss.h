#pragma once

#include <sys/resource.h>

// This process's peak resident set size so far, in megabytes.
inline double PeakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// Page faults this process has taken so far that needed no disk: fresh pages
// touched for the first time, mostly. Each one costs the kernel's fault path.
inline long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
