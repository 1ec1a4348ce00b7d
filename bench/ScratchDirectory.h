#pragma once

// The code under test writes its diagnostic images into the working
// directory; benchmarks run in a fresh temporary one so that the source tree
// and the caller's directory stay clean.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

// Makes a new directory under the system's temporary directory, named
// `prefix` plus a unique suffix, and works in it for the lifetime of the
// object; afterwards returns to the previous working directory and removes it.
class CScratchDirectory {
public:
    explicit CScratchDirectory(const std::string& prefix)
        : m_previous(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("cannot create a scratch directory", pattern,
                                                    std::error_code(errno, std::generic_category()));
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
    }
    ~CScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_dir, ignored);
    }
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_dir; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};

// The body of main() for a benchmark program whose code under test writes files.
inline int RunBenchmarksInScratchDirectory(int argc, char** argv, const std::string& prefix)
{
    CScratchDirectory scratch(prefix);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
