#pragma once

#include <string>

// Where the desktop writes the files of its runs and its log.
//
// By default each sequence has its own results folder, "lumeron-results" in
// the folder of its frames: the results stay with the video they were cut
// from, whichever folder the program was started in, and a folder of their
// own keeps them apart from the frames (a result named like a frame would
// otherwise join the sequence). The program's name in it says where it came from.
inline constexpr const char* kResultsFolderName = "lumeron-results";
// The log of the runs' diagnostic lines, in the results folder.
inline constexpr const char* kLogFileName = "lumeron.log";

// The results folder for the frames at `framePath`: `configured` when it is
// not empty (the user's choice; a relative one is taken from the frames'
// folder), otherwise "lumeron-results" beside the frames. Absolute and clean;
// empty when it depends on a frame and there is none.
std::string ResultsFolderFor(const std::string& framePath, const std::string& configured);

// Makes `folder` (created when missing, parents too) the working folder, where
// runs write their files, and sends the diagnostic lines to its log file. When
// it cannot be created, written or entered, `error` says why and nothing
// changes: the caller must not run then, rather than write elsewhere.
bool EnterResultsFolder(const std::string& folder, std::string& error);
