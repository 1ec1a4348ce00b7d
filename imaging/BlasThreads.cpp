#include "imaging/BlasThreads.h"

#include <dlfcn.h>
#include <sys/resource.h>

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
    // no longer spin. (It starts them anew if the count is ever raised.) Under
    // an address-space cap a worker may still be retrying a first buffer the
    // cap does not allow, and stopping it would wait for ever: there the
    // workers are only left idle.
    rlimit cap{};
    if (getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY)
        return true;
    shutdown();
    return true;
}
