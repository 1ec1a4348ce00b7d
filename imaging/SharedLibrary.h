#pragma once

#include <string>

// A shared library opened at run time and kept for the life of the process.
// Null when it cannot be opened.
void* OpenSharedLibrary(const std::string& soname);

// The address of `symbol` (a mangled C++ name) in `library`, or null.
template <typename Function>
Function LibrarySymbol(void* library, const char* symbol);

void* LibrarySymbolAddress(void* library, const char* symbol);

template <typename Function>
Function LibrarySymbol(void* library, const char* symbol)
{
    return reinterpret_cast<Function>(LibrarySymbolAddress(library, symbol));
}
