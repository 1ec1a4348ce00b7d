// Sparse Cholesky on the normal equations of grid Laplacians, as the accurate
// random-walk mode builds them: assembly, hand-over, factorisation and solve
// timed separately, for the orderings and factorisation kinds the layer offers.
//
// Peak memory per size: run one size per process, e.g.
//   bench_sparse_cholesky --benchmark_filter='/1M'
// and read the "maxrss_MB" counter or the last line on standard error.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/SparseCholesky.h"
#include "imaging/SparseMatrix.h"

#include "PeakRss.h"

namespace {

// The name is appended to the benchmark names after a slash, so it is also what --benchmark_filter
// selects a size by.
struct GridSize {
    const char* name;
    int width;
    int height;
};

// Video-frame shaped grids of about 0.1, 0.3 and 1 million pixels.
const GridSize kSizes[] = {
    {"0.1M", 424, 240},
    {"0.3M", 736, 414},
    {"1M", 1336, 752},
};

// Edge weights of an image-like spread, fixed by position so runs agree.
double EdgeWeight(int x, int y, int qx, int qy)
{
    // Hashing the coordinate sums makes the weight independent of the direction of the edge:
    // (3,5)-(4,5) gives the sums 7 and 10 from either end. The Laplacian is symmetric only because
    // of this.
    const unsigned h = static_cast<unsigned>(x + qx) * 73856093u ^ static_cast<unsigned>(y + qy) * 19349663u;
    // u takes steps of 0.001 from 0 to 0.999, so weights run from 1.001 down to about 0.00134. The
    // added 1e-3 keeps each weight clearly above zero.
    const double u = (h % 1000u) / 1000.0;
    return 1e-3 + std::exp(-8.0 * u);
}

// Unknowns are all pixels but the first and last column, which hold the
// values 1 and 0; the result is the random-walk Laplacian L_U and its b.
void BuildLaplacian(const GridSize& size, SparseMatrix& l, std::vector<double>& b)
{
    const int w = size.width, h = size.height, inner = w - 2;
    b.assign(static_cast<size_t>(inner) * h, 0.0);
    const int dx[] = {-1, 1, 0, 0};
    const int dy[] = {0, 0, -1, 1};
    for (int y = 0; y < h; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            // Unknowns are numbered row by row without the two fixed columns. With width 424,
            // inner is 422, so pixel (1,0) is unknown 0 and pixel (1,1) is unknown 422.
            const int p = y * inner + (x - 1);
            for (int k = 0; k < 4; ++k) {
                const int qx = x + dx[k], qy = y + dy[k];
                // Only rows need a bounds check: x stays within 1..w-2, so qx cannot leave 0..w-1.
                // Border rows simply have fewer neighbours.
                if (qy < 0 || qy >= h)
                    continue;
                const double weight = EdgeWeight(x, y, qx, qy);
                // The diagonal is the sum of the weights to all neighbours, fixed columns
                // included, handed over one neighbour at a time.
                AddEntry(l, p, p, weight);
                // A neighbour in column 0 has the known value 1, so its term moves to the
                // right-hand side as +weight. One in column w-1 has the value 0 and leaves its
                // mark on the diagonal alone.
                if (qx == 0)
                    b[p] += weight;
                else if (qx < w - 1)
                    AddEntry(l, p, qy * inner + (qx - 1), -weight);
            }
        }
    }
}

int Unknowns(const GridSize& size)
{
    return (size.width - 2) * size.height;
}

// The prepared system of one size; only one is kept at a time so that the
// memory figures of a run belong to the size it measures.
struct PreparedSystem {
    // -1 matches no index into kSizes, so the first call of Prepare builds a system.
    int sizeIndex = -1;
    std::unique_ptr<SparseMatrix> laplacian;
    std::unique_ptr<SparseMatrix> normal;
    std::vector<double> b;
    std::vector<double> rhs;
};

// Called before the timed loops, so building the shared inputs is not measured. The reference is
// to one static object: asking for another size replaces the contents behind references obtained
// earlier.
PreparedSystem& Prepare(int sizeIndex)
{
    static PreparedSystem cached;
    if (cached.sizeIndex == sizeIndex)
        return cached;
    // Frees the previous size before the next is built, so that two systems never add up in the
    // peak memory, and puts sizeIndex back to -1.
    cached = PreparedSystem();
    const GridSize& size = kSizes[sizeIndex];
    const int n = Unknowns(size);
    cached.laplacian = std::make_unique<SparseMatrix>(n, n);
    BuildLaplacian(size, *cached.laplacian, cached.b);
    cached.normal = std::make_unique<SparseMatrix>(n, n);
    // The product is symmetric, so one triangle describes it completely. The flag is set before
    // the product is formed, here and in the timed copies of this step.
    cached.normal->triangular = true;
    MultiplyByTranspose(*cached.laplacian, *cached.normal);
    MultiplyTransposed(*cached.laplacian, cached.b, cached.rhs);
    // The returned pointer is not needed here: the benchmarks reach the converted matrix through
    // normal->solverCache.
    ToCompressedColumn(*cached.normal, n);
    // Set last, so that an exception in a step above leaves the index at -1 and the next call
    // builds again instead of returning a half-filled system.
    cached.sizeIndex = sizeIndex;
    return cached;
}

void SetCommonCounters(benchmark::State& state, int sizeIndex)
{
    const int n = Unknowns(kSizes[sizeIndex]);
    state.counters["unknowns"] = n;
    state.counters["maxrss_MB"] = PeakRssMegabytes();
}

void BM_BuildLaplacian(benchmark::State& state, int sizeIndex)
{
    const GridSize& size = kSizes[sizeIndex];
    for (auto _ : state) {
        // A new matrix for each iteration, since filling the same one again would add to entries
        // already there. Its allocation and release are therefore part of the time.
        SparseMatrix l(Unknowns(size), Unknowns(size));
        std::vector<double> b;
        BuildLaplacian(size, l, b);
        benchmark::DoNotOptimize(l.rowData.data());
    }
    SetCommonCounters(state, sizeIndex);
}

void BM_NormalEquations(benchmark::State& state, int sizeIndex)
{
    PreparedSystem& sys = Prepare(sizeIndex);
    const int n = Unknowns(kSizes[sizeIndex]);
    for (auto _ : state) {
        // Repeats the product and right-hand side of Prepare on fresh objects and leaves out the
        // conversion, which HandOver times separately.
        SparseMatrix c(n, n);
        c.triangular = true;
        MultiplyByTranspose(*sys.laplacian, c);
        std::vector<double> rhs;
        MultiplyTransposed(*sys.laplacian, sys.b, rhs);
        benchmark::DoNotOptimize(rhs.data());
    }
    SetCommonCounters(state, sizeIndex);
}

void BM_HandOver(benchmark::State& state, int sizeIndex)
{
    PreparedSystem& sys = Prepare(sizeIndex);
    const int n = Unknowns(kSizes[sizeIndex]);
    for (auto _ : state)
        benchmark::DoNotOptimize(ToCompressedColumn(*sys.normal, n));
    // In compressed column form the last column pointer equals the number of stored entries.
    state.counters["nnz_A"] = static_cast<double>(sys.normal->solverCache->colptr.back());
    SetCommonCounters(state, sizeIndex);
}

void BM_Factor(benchmark::State& state, int sizeIndex, CholeskyOptions options)
{
    PreparedSystem& sys = Prepare(sizeIndex);
    // The options arrive by value, so switching the log off here does not touch the registered
    // variant.
    options.log = false;
    CholeskyStats stats;
    for (auto _ : state) {
        std::unique_ptr<SparseFactor> f;
        if (CholeskyFactor(*sys.normal->solverCache, f, options) != kSolverSuccess) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("factorisation failed");
            break;
        }
        // The figures must be taken before the factor is freed. Those of the last iteration are
        // reported.
        stats = GetCholeskyStats(*f);
        CholeskyFree(f);
    }
    state.counters["nnz_L"] = stats.nonZeros;
    state.counters["flops"] = stats.flops;
    SetCommonCounters(state, sizeIndex);
}

void BM_Solve(benchmark::State& state, int sizeIndex)
{
    PreparedSystem& sys = Prepare(sizeIndex);
    CholeskyOptions options;
    options.log = false;
    std::unique_ptr<SparseFactor> f;
    // One factor, made with the default ordering and kind, serves all iterations, so the timed
    // loop holds the triangular solves alone.
    if (CholeskyFactor(*sys.normal->solverCache, f, options) != kSolverSuccess) {
        state.SkipWithError("factorisation failed");
        return;
    }
    std::vector<double> x(sys.rhs.size());
    for (auto _ : state) {
        CholeskySolve(*f, sys.rhs.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
    // Residual of the normal equations, as a sanity figure.
    std::vector<double> lx, llx;
    // With rhs = L^T b, the residual is L^T (L x) - rhs, taken from the last solution and outside
    // the timed loop. Applying L twice avoids using the one-triangle product.
    Multiply(*sys.laplacian, x, lx);
    MultiplyTransposed(*sys.laplacian, lx, llx);
    double worst = 0.0;
    for (size_t i = 0; i < llx.size(); ++i)
        worst = std::max(worst, std::abs(llx[i] - sys.rhs[i]));
    // The largest absolute difference, not scaled by the size of rhs.
    state.counters["max_residual"] = worst;
    SetCommonCounters(state, sizeIndex);
}

// For comparison: L_U is itself symmetric positive definite, and factoring
// it directly avoids the wider stencil of the normal equations.
void BM_FactorLaplacianDirectly(benchmark::State& state, int sizeIndex, CholeskyOptions options)
{
    PreparedSystem& sys = Prepare(sizeIndex);
    const int n = Unknowns(kSizes[sizeIndex]);
    // A row of L_U has at most 5 entries, while a row of the normal equations reaches all pixels
    // within two grid steps, up to 13. Comparing nnz_L and flops with the Factor runs shows what
    // that costs.
    SparseMatrix upper(n, n);
    upper.triangular = true;
    ExtractBlock(*sys.laplacian, 0, n, 0, n, upper);
    // The matrix must outlive the loop, because the converted form is kept with it, as Prepare
    // relies on too.
    const CompressedColumnMatrix* a = ToCompressedColumn(upper, n);
    options.log = false;
    CholeskyStats stats;
    for (auto _ : state) {
        std::unique_ptr<SparseFactor> f;
        if (CholeskyFactor(*a, f, options) != kSolverSuccess) {
            state.SkipWithError("factorisation failed");
            break;
        }
        stats = GetCholeskyStats(*f);
    }
    state.counters["nnz_L"] = stats.nonZeros;
    state.counters["flops"] = stats.flops;
    SetCommonCounters(state, sizeIndex);
}

// What one accurate-mode segmentation pays, from a filled Laplacian to alpha.
void BM_EndToEnd(benchmark::State& state, int sizeIndex)
{
    // Only the Laplacian and b are used from the prepared system; the product, right-hand side,
    // conversion, factor and solution are made anew in each iteration.
    PreparedSystem& sys = Prepare(sizeIndex);
    const int n = Unknowns(kSizes[sizeIndex]);
    CholeskyOptions options;
    options.log = false;
    std::vector<double> x(n);
    for (auto _ : state) {
        SparseMatrix c(n, n);
        c.triangular = true;
        MultiplyByTranspose(*sys.laplacian, c);
        std::vector<double> rhs;
        MultiplyTransposed(*sys.laplacian, sys.b, rhs);
        std::unique_ptr<SparseFactor> f;
        CholeskyFactor(*ToCompressedColumn(c, n), f, options);
        CholeskySolve(*f, rhs.data(), x.data());
        CholeskyFree(f);
        benchmark::DoNotOptimize(x.data());
    }
    SetCommonCounters(state, sizeIndex);
}

struct FactorVariant {
    const char* name;
    int ordering;
    bool supernodal;
};

// Each variant is registered twice per size, for the normal equations and for the Laplacian
// itself. With the five other benchmarks that makes 17 per size and 51 in all.
const FactorVariant kVariants[] = {
    {"AMD/supernodal", kOrderingAmd, true},
    {"METIS/supernodal", kOrderingMetis, true},
    {"NESDIS/supernodal", kOrderingNestedDissection, true},
    {"auto/supernodal", kOrderingAuto, true},
    {"AMD/simplicial", kOrderingAmd, false},
    {"METIS/simplicial", kOrderingMetis, false},
};

void RegisterAll()
{
    // Sizes form the outer loop so that benchmarks run in registration order share one prepared
    // system per size instead of rebuilding it at every change.
    for (int s = 0; s < static_cast<int>(std::size(kSizes)); ++s) {
        // The leading slash keeps sizes apart in a filter: "/1M" does not match a name ending in
        // "/0.1M".
        const std::string suffix = std::string("/") + kSizes[s].name;
        auto tune = [](benchmark::internal::Benchmark* b) {
            // The machine is shared: with --benchmark_repetitions the
            // minimum is the figure least disturbed by other processes.
            b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(1.0);
            b->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
        };
        tune(benchmark::RegisterBenchmark(("Laplacian" + suffix).c_str(), BM_BuildLaplacian, s));
        tune(benchmark::RegisterBenchmark(("NormalEquations" + suffix).c_str(), BM_NormalEquations, s));
        tune(benchmark::RegisterBenchmark(("HandOver" + suffix).c_str(), BM_HandOver, s));
        for (const FactorVariant& v : kVariants) {
            CholeskyOptions o;
            o.ordering = v.ordering;
            o.supernodal = v.supernodal;
            tune(benchmark::RegisterBenchmark((std::string("Factor/") + v.name + suffix).c_str(), BM_Factor, s, o));
        }
        tune(benchmark::RegisterBenchmark(("Solve" + suffix).c_str(), BM_Solve, s));
        for (const FactorVariant& v : kVariants) {
            CholeskyOptions o;
            o.ordering = v.ordering;
            o.supernodal = v.supernodal;
            tune(benchmark::RegisterBenchmark((std::string("FactorLaplacianDirectly/") + v.name + suffix).c_str(),
                                              BM_FactorLaplacianDirectly, s, o));
        }
        tune(benchmark::RegisterBenchmark(("EndToEnd" + suffix).c_str(), BM_EndToEnd, s));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then.
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Goes to standard error so that a report written to standard output, such as JSON, stays
    // parseable.
    std::fprintf(stderr, "peak RSS %.1f MB\n", PeakRssMegabytes());
    return 0;
}
