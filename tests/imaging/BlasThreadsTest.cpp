#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/BlasThreads.h"

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*);
}

// The system's BLAS here is OpenBLAS. The test program's main() has already
// kept it to the calling thread, as the programs' do: no worker is left, it
// reports one thread, and it still multiplies (large blocks go to it, past
// the program's own kernels for small ones) without starting a worker again.
TEST(BlasThreads, OpenBlasKeepsToTheCallingThreadAndStillComputes)
{
    using GetThreads = int (*)();
    const auto getThreads = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    // 1 while OpenBLAS's workers run (or wait), 0 once they are stopped.
    const auto* workersUp = static_cast<const int*>(dlsym(RTLD_DEFAULT, "blas_server_avail"));
    ASSERT_NE(getThreads, nullptr) << "the tests expect OpenBLAS behind the BLAS";
    ASSERT_NE(workersUp, nullptr);
    EXPECT_TRUE(KeepBlasToCallingThread()) << "a second call changes nothing and still succeeds";
    EXPECT_EQ(getThreads(), 1);
    EXPECT_EQ(*workersUp, 0) << "the idle workers are stopped";

    const int n = 300;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> a(n * n), b(n * n), c(n * n, 0.0);
    for (double& x : a)
        x = value(rng);
    for (double& x : b)
        x = value(rng);
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
    EXPECT_EQ(*workersUp, 0) << "a large product starts no worker again";
    double worst = 0.0;
    for (int j = 0; j < n; j += 37)
        for (int i = 0; i < n; i += 41) {
            long double s = 0.0L;
            for (int k = 0; k < n; ++k)
                s += static_cast<long double>(a[i + k * n]) * b[k + j * n];
            worst = std::max(worst, std::fabs(static_cast<double>(s) - c[i + j * n]));
        }
    EXPECT_LT(worst, 1e-11);
}
