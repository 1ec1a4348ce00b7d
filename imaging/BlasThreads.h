#pragma once

// Keeps the BLAS library to the calling thread. OpenBLAS starts a worker
// thread per further core when it is loaded, and each worker spins on
// sched_yield for about a tenth of a second before it sleeps: at the start of
// every command, and after every call it splits across threads. On two cores
// that spinning took a fifth of a fast command's processor time from the
// threads doing the work. The program's parallel work is its own (the solver's
// parts run side by side), so the library's calls run on one thread each and
// its idle workers are stopped (not under an address-space cap, where a
// worker can be stuck retrying its first buffer). Programs call this first
// thing in main().
// Returns false when the BLAS in use offers neither (another implementation):
// nothing is changed then.
bool KeepBlasToCallingThread();
