#include "imaging/BlasThreads.h"

#include <dlfcn.h>

bool KeepBlasToCallingThread()
{
    // Looked up rather than linked: they are OpenBLAS's own, and the program
    // must also run on a reference BLAS chosen through the system's alternatives.
    using SetThreads = void (*)(int);
    using Shutdown = int (*)();
    const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    const auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
    if (!setThreads || !shutdown)
        return false;
    setThreads(1);
    // With one thread the library never wakes its workers again; stopped, they
    // no longer spin. (It starts them anew if the count is ever raised.)
    shutdown();
    return true;
}
