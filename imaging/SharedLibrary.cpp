/*
 * Wraps dlopen and dlsym, resolving all symbols on opening and turning an empty name or null
 * library into null.
 */
#include "imaging/SharedLibrary.h"

#include <dlfcn.h>

void* OpenSharedLibrary(const std::string& soname)
{
    return soname.empty() ? nullptr : ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbolAddress(void* library, const char* symbol)
{
    return library ? ::dlsym(library, symbol) : nullptr;
}
