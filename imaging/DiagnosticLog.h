#pragma once

#include <ostream>
#include <string>

// The stream the system's diagnostic lines go to (seed counts, matrices, node
// lists, solver statistics, timings): standard output unless the program
// sends them to a file. Write whole lines ended by std::endl or '\n'.
std::ostream& DiagnosticLog();

// From now on the diagnostic lines of every thread are appended to the file
// at `path` (created when missing), each line whole and flushed as it ends.
// False, with `error`, when the file cannot be opened: the lines keep going
// where they went.
bool SetDiagnosticLogFile(const std::string& path, std::string& error);
// Back to standard output.
void ResetDiagnosticLog();
// The file the lines go to; empty while they go to standard output.
std::string DiagnosticLogFile();

// While one lives, the diagnostic lines written on this thread are dropped:
// for work inside a run whose own lines would read as the run's.
class DiagnosticLogMute {
public:
    DiagnosticLogMute();
    ~DiagnosticLogMute();
    DiagnosticLogMute(const DiagnosticLogMute&) = delete;
    DiagnosticLogMute& operator=(const DiagnosticLogMute&) = delete;
};
