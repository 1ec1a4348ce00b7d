/*
 * Checks how the results folder is chosen from a frame path and a configured value, and what
 * entering that folder does to the process. The first test only compares returned path strings;
 * the second really creates folders and reads the log back. The working folder belongs to the
 * whole process, so the second test returns to its starting folder and resets the log at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ResultsFolder.h"
#include "imaging/DiagnosticLog.h"
#include "support/ScratchWorkingDirectory.h"

namespace fs = std::filesystem;

TEST(ResultsFolder, BesideTheFramesUnlessTheUserChoseOne)
{
    // Expected paths are normalized: /out/x/../cuts loses its detour and /out/cuts/ its closing
    // slash.
    const struct {
        const char* frame;
        const char* configured;
        const char* expected;
    } cases[] = {
        {"/data/seq/f000.png", "", "/data/seq/lumeron-results"},
        {"/data/seq/../seq/f000.png", "", "/data/seq/lumeron-results"},
        {"/data/seq/f000.png", "/out/cuts/", "/out/cuts"},
        {"/data/seq/f000.png", "/out/x/../cuts", "/out/cuts"},
        {"/data/seq/f000.png", "mine", "/data/seq/mine"}, // relative: from the frames' folder
        {"", "/out/cuts", "/out/cuts"},
        {"", "", ""},
        {"", "mine", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " | " + c.configured);
        EXPECT_EQ(ResultsFolderFor(c.frame, c.configured), c.expected);
    }
    // A relative frame path is taken from the working folder.
    EXPECT_EQ(ResultsFolderFor("seq/f000.png", ""), (fs::current_path() / "seq" / "lumeron-results").string());
}

TEST(ResultsFolder, EnteringMakesItTheWorkingFolderWithTheLog)
{
    CScratchWorkingDirectory scratch("lumeron-results-folder-");
    const fs::path start = fs::current_path();
    const std::string folder = (start / "seq" / "lumeron-results").string();
    std::string error;
    ASSERT_TRUE(EnterResultsFolder(folder, error)) << error;
    EXPECT_EQ(fs::current_path(), fs::path(folder));
    EXPECT_EQ(DiagnosticLogFile(), (fs::path(folder) / "lumeron.log").string());
    // std::endl flushes, so the line is in the file before it is read back below.
    DiagnosticLog() << "a diagnostic line" << std::endl;
    std::ifstream in(fs::path(folder) / "lumeron.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a diagnostic line\n");

    // A folder that cannot be made: said, and nothing changes.
    std::ofstream(start / "blocker") << "a file, not a folder";
    // The path runs through a regular file, so creating it fails whatever rights the test runs
    // with.
    const std::string blocked = (start / "blocker" / "cuts").string();
    EXPECT_FALSE(EnterResultsFolder(blocked, error));
    EXPECT_NE(error.find(blocked), std::string::npos) << error;
    EXPECT_EQ(fs::current_path(), fs::path(folder));
    EXPECT_EQ(DiagnosticLogFile(), (fs::path(folder) / "lumeron.log").string());
    EXPECT_FALSE(EnterResultsFolder("", error));
    fs::current_path(start);
    ResetDiagnosticLog();
}
