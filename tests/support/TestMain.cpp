#include <gtest/gtest.h>

#include "imaging/BlasThreads.h"

int main(int argc, char** argv)
{
    // As the programs do: without it, a test that caps the address space can
    // find OpenBLAS's worker still retrying its first buffer, and exit() waits
    // for that worker for ever.
    KeepBlasToCallingThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
