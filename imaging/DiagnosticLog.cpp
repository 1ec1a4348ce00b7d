#include "imaging/DiagnosticLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace {

// The log file, shared by every thread; a line is written under the lock.
struct LogFile {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string path;

    void Write(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Reset meanwhile: the line still goes somewhere.
        std::FILE* to = file ? file : stdout;
        std::fwrite(text.data(), 1, text.size(), to);
        std::fflush(to);
    }
};

LogFile& TheFile()
{
    static LogFile* file = new LogFile; // never destroyed: threads may still log at exit
    return *file;
}

std::atomic<bool> g_toFile{false};

// One per thread: it gathers the thread's line and hands it over whole, so
// that lines of a run on the worker never interleave with another thread's.
class LineBuffer : public std::streambuf {
public:
    // The thread ends: a last line without its end is not lost.
    ~LineBuffer() override
    {
        if (!m_line.empty() && m_line.back() != '\n')
            m_line.push_back('\n');
        Hand();
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_line.push_back(traits_type::to_char_type(c));
        if (m_line.back() == '\n')
            Hand();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_line.append(s, static_cast<size_t>(n));
        if (std::memchr(s, '\n', static_cast<size_t>(n)))
            Hand();
        return n;
    }
    // Whole lines are written as they end; a partial one waits for its end
    // (std::flush in mid-line), so that no other thread's line cuts into it.
    int sync() override { return 0; }

private:
    void Hand()
    {
        if (m_line.empty())
            return;
        TheFile().Write(m_line);
        m_line.clear();
    }
    std::string m_line;
};

std::ostream& ThreadFileStream()
{
    thread_local LineBuffer buffer;
    thread_local std::ostream stream(&buffer);
    return stream;
}

} // namespace

namespace {

thread_local int t_muted = 0;

std::ostream& NullStream()
{
    // No buffer: every write fails quietly.
    thread_local std::ostream stream(nullptr);
    return stream;
}

} // namespace

std::ostream& DiagnosticLog()
{
    if (t_muted > 0)
        return NullStream();
    return g_toFile.load(std::memory_order_acquire) ? ThreadFileStream() : std::cout;
}

DiagnosticLogMute::DiagnosticLogMute()
{
    ++t_muted;
}

DiagnosticLogMute::~DiagnosticLogMute()
{
    --t_muted;
}

bool SetDiagnosticLogFile(const std::string& path, std::string& error)
{
    LogFile& log = TheFile();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.file && log.path == path)
        return true;
    std::FILE* opened = std::fopen(path.c_str(), "a");
    if (!opened) {
        error = "Cannot open the log file \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    std::cout.flush();
    if (log.file)
        std::fclose(log.file);
    log.file = opened;
    log.path = path;
    g_toFile.store(true, std::memory_order_release);
    return true;
}

void ResetDiagnosticLog()
{
    LogFile& log = TheFile();
    std::lock_guard<std::mutex> lock(log.mutex);
    g_toFile.store(false, std::memory_order_release);
    if (log.file)
        std::fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

std::string DiagnosticLogFile()
{
    LogFile& log = TheFile();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.path;
}
