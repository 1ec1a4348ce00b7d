#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/BlasThreads.h"

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*);
}

namespace {

int ThreadsOfThisProcess()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

} // namespace

// The system's BLAS here is OpenBLAS: its workers are stopped, it reports one
// thread, and it still multiplies (large blocks go to it, past the program's
// own kernels for small ones), on the calling thread.
TEST(BlasThreads, OpenBlasKeepsToTheCallingThreadAndStillComputes)
{
    using GetThreads = int (*)();
    const auto getThreads = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    ASSERT_NE(getThreads, nullptr) << "the tests expect OpenBLAS behind the BLAS";
    // OpenBLAS started a worker per further core when it was loaded.
    const auto* started = static_cast<const int*>(dlsym(RTLD_DEFAULT, "blas_num_threads"));
    ASSERT_NE(started, nullptr);
    const int workers = *started - 1;
    const int before = ThreadsOfThisProcess();
    ASSERT_TRUE(KeepBlasToCallingThread());
    EXPECT_EQ(getThreads(), 1);
    EXPECT_EQ(ThreadsOfThisProcess(), before - workers) << "the idle workers are stopped";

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
    EXPECT_EQ(ThreadsOfThisProcess(), before - workers) << "a large product starts no worker again";
    double worst = 0.0;
    for (int j = 0; j < n; j += 37)
        for (int i = 0; i < n; i += 41) {
            long double s = 0.0L;
            for (int k = 0; k < n; ++k)
                s += static_cast<long double>(a[i + k * n]) * b[k + j * n];
            worst = std::max(worst, std::fabs(static_cast<double>(s) - c[i + j * n]));
        }
    EXPECT_LT(worst, 1e-11);

    // A second call changes nothing.
    EXPECT_TRUE(KeepBlasToCallingThread());
    EXPECT_EQ(getThreads(), 1);
}
