#pragma once

// Redirects file descriptor 1 rather than std::cout's buffer, so that output
// written with printf goes to the file as well.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

// Sends standard output into the file `path` (created or truncated; may be
// /dev/null) for the lifetime of the object.
class CStdoutToFile {
public:
    explicit CStdoutToFile(const std::string& path)
    {
        // Whatever is buffered belongs to the previous destination.
        std::cout.flush();
        std::fflush(stdout);
        m_saved = dup(1);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            dup2(file, 1);
            close(file);
        }
    }
    ~CStdoutToFile()
    {
        std::cout.flush();
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }
    CStdoutToFile(const CStdoutToFile&) = delete;
    CStdoutToFile& operator=(const CStdoutToFile&) = delete;

private:
    int m_saved = -1;
};
