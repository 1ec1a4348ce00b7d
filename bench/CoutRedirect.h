#pragma once

// Keeping std::cout off the benchmark report: the code under test prints
// progress lines, which would otherwise interleave with the results.

#include <iostream>
#include <streambuf>

// Swallows everything written to it.
class CNullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends std::cout elsewhere for the lifetime of the object.
class CCoutRedirect {
public:
    explicit CCoutRedirect(std::streambuf* target)
        : m_previous(std::cout.rdbuf(target))
    {
    }
    ~CCoutRedirect() { std::cout.rdbuf(m_previous); }
    CCoutRedirect(const CCoutRedirect&) = delete;
    CCoutRedirect& operator=(const CCoutRedirect&) = delete;

private:
    std::streambuf* m_previous;
};

// Discards std::cout for the lifetime of the object. In a timed loop, keep one
// CNullBuffer outside the loop and use CCoutRedirect instead.
class CQuietCout {
public:
    CQuietCout()
        : m_redirect(&m_null)
    {
    }

private:
    CNullBuffer m_null;
    CCoutRedirect m_redirect;
};
