/*
 * Checks a diagnostic output stream shared by the whole program: standard output at first, a
 * chosen file later. Each test starts in a scratch directory, and LogToFile points the stream at a
 * file there for one scope. Its destructor puts the stream back, so the standard output and thread
 * tests read their files after that scope closes, once pending text has been handed over.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/DiagnosticLog.h"
#include "support/ScratchWorkingDirectory.h"
#include "support/TextLines.h"

namespace {

// Binary mode keeps line ends as written, so comparisons are exact. A file that cannot be opened
// gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends the lines to a file for the test's scope, and back to standard output after.
struct LogToFile {
    explicit LogToFile(const std::string& path)
    {
        std::string error;
        ok = SetDiagnosticLogFile(path, error);
        EXPECT_TRUE(ok) << error;
    }
    // Runs on an early return from a failed ASSERT too, so the next test starts on standard
    // output.
    ~LogToFile() { ResetDiagnosticLog(); }
    bool ok = false;
};

} // namespace

TEST(DiagnosticLog, StandardOutputUntilAFileIsSet)
{
    CScratchWorkingDirectory scratch("lumeron-log-");
    EXPECT_EQ(&DiagnosticLog(), &std::cout);
    EXPECT_EQ(DiagnosticLogFile(), "");

    // Capturing starts before the switch to the file, so any line that strayed to standard output
    // would show up beside "after".
    testing::internal::CaptureStdout();
    {
        LogToFile log("run.log");
        ASSERT_TRUE(log.ok);
        EXPECT_EQ(DiagnosticLogFile(), "run.log");
        // A line in pieces, and a line flushed half-way: both arrive whole, nothing on standard output.
        DiagnosticLog() << "Number of seeds: " << 12 << ", " << 0.5 << std::endl;
        DiagnosticLog() << "Computing... " << std::flush;
        DiagnosticLog() << "done\n";
    }
    DiagnosticLog() << "after" << std::endl;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
    EXPECT_EQ(ReadAll("run.log"), "Number of seeds: 12, 0.5\nComputing... done\n");

    // Set again: appended, not truncated.
    {
        LogToFile log("run.log");
        DiagnosticLog() << "second" << std::endl;
    }
    EXPECT_EQ(ReadAll("run.log"), "Number of seeds: 12, 0.5\nComputing... done\nsecond\n");
}

TEST(DiagnosticLog, AFileThatCannotBeOpenedLeavesTheLinesWhereTheyWent)
{
    CScratchWorkingDirectory scratch("lumeron-log-");
    LogToFile log("first.log");
    std::string error;
    // The scratch directory has no such folder, so opening fails while first.log is still set.
    EXPECT_FALSE(SetDiagnosticLogFile("missing-folder/run.log", error));
    EXPECT_NE(error.find("missing-folder/run.log"), std::string::npos) << error;
    DiagnosticLog() << "kept" << std::endl;
    EXPECT_EQ(DiagnosticLogFile(), "first.log");
    EXPECT_EQ(ReadAll("first.log"), "kept\n");
}

TEST(DiagnosticLog, LinesOfManyThreadsArriveWholeAndNoneIsLost)
{
    CScratchWorkingDirectory scratch("lumeron-log-");
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    {
        LogToFile log("threads.log");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    DiagnosticLog() << "thread " << t << " line " << i << " (" << i * 0.25 << ")" << std::endl;
                // A last line without its end: handed over, ended, when the thread ends.
                DiagnosticLog() << "thread " << t << " last";
            });
        // The threads must end inside the scope: their unended last lines are handed over at
        // thread end, while the file is still set.
        for (std::thread& thread : threads)
            thread.join();
    }
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            std::ostringstream line;
            line << "thread " << t << " line " << i << " (" << i * 0.25 << ")";
            expected.insert(line.str());
        }
        expected.insert("thread " + std::to_string(t) + " last");
    }
    const std::vector<std::string> lines = Lines(ReadAll("threads.log"));
    // The sets ignore the order in which threads interleave but expose lost or torn lines. The
    // count exposes repeats: 4 * 500 + 4 = 2004 distinct lines.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(lines.size(), expected.size());
}
