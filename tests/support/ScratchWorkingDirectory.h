#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

// Runs the enclosing scope in a fresh temporary folder (the segmenters write
// their diagnostic files into the working directory) and removes it after.
class CScratchWorkingDirectory {
public:
    explicit CScratchWorkingDirectory(const std::string& prefix)
        : m_previous(std::filesystem::current_path()),
          m_dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
    }
    ~CScratchWorkingDirectory()
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_dir);
    }
    CScratchWorkingDirectory(const CScratchWorkingDirectory&) = delete;
    CScratchWorkingDirectory& operator=(const CScratchWorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};
