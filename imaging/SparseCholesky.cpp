#include "imaging/SparseCholesky.h"

#include <cholmod.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "imaging/CholmodShared.h"
#include "imaging/DiagnosticLog.h"
#include "imaging/LargeBlocks.h"
#include "imaging/SmallBlas.h"
#include "imaging/SubtreeSplit.h"

// CHOLMOD's supernodal factorisation opens an OpenMP parallel region for each
// descendant update, with a fixed team of four, and libgomp ends every region
// with a futex wake even when it runs on one thread. On a frame's grid that is
// some 800,000 system calls per factorisation, more than half its time, and on
// two cores the team of four only adds contention. The loops inside are correct
// on one thread, so the regions run inline: this definition takes the place of
// libgomp's for the whole program (CHOLMOD is its only OpenMP user). The BLAS
// keeps its own threads.
extern "C" void GOMP_parallel(void (*body)(void*), void* data, unsigned /*threads*/, unsigned /*flags*/)
{
    body(data);
}

class SparseFactor {
public:
    SparseFactor() { cholmod_start(&m_common); }
    ~SparseFactor()
    {
        if (m_x)
            cholmod_free_dense(&m_x, &m_common);
        if (m_y)
            cholmod_free_dense(&m_y, &m_common);
        if (m_e)
            cholmod_free_dense(&m_e, &m_common);
        if (m_factor)
            cholmod_free_factor(&m_factor, &m_common);
        cholmod_finish(&m_common);
    }
    SparseFactor(const SparseFactor&) = delete;
    SparseFactor& operator=(const SparseFactor&) = delete;

    // Solving needs the common block and reuses its workspaces, which is why
    // they are mutable behind a const factor.
    mutable cholmod_common m_common;
    cholmod_factor* m_factor = nullptr;
    bool m_valid = false;
    CholeskyStats m_stats;
    int m_n = 0;
    size_t m_nnzA = 0;
    mutable cholmod_dense* m_x = nullptr;
    mutable cholmod_dense* m_y = nullptr;
    mutable cholmod_dense* m_e = nullptr;
    // Set when the factor is made in two parts. The whole factor's analysis is
    // then given back; its ordering stays for the callers that reuse it.
    std::unique_ptr<SubtreeSplit> m_split;
    std::vector<int> m_splitOrdering;
    int m_orderingMethod = CHOLMOD_NATURAL;
};

namespace {

// CHOLMOD prints through SuiteSparse's printf hook; its text joins our
// diagnostic lines, flushed so that the two interleave in order.
int PrintToLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        DiagnosticLog() << text << std::flush;
    }
    va_end(again);
    return length;
}

// Set while the program starts, before anything can allocate through
// SuiteSparse, and never taken back: a block must be freed by the functions
// that made it. SuiteSparse is used nowhere else in the program.
const bool g_memoryHooks = [] {
    SuiteSparse_config.malloc_func = LargeBlockAllocate;
    SuiteSparse_config.calloc_func = LargeBlockAllocateZeroed;
    SuiteSparse_config.realloc_func = LargeBlockReallocate;
    SuiteSparse_config.free_func = LargeBlockFree;
    return true;
}();

void InstallHooks()
{
    static const bool installed = [] {
        UseSmallBlas();
        DiagnosticLog().flush();
        SuiteSparse_config.printf_func = PrintToLog;
        return g_memoryHooks;
    }();
    (void)installed;
}

const char* OrderingName(int ordering)
{
    switch (ordering) {
    case CHOLMOD_NATURAL: return "natural";
    case CHOLMOD_GIVEN: return "given";
    case CHOLMOD_AMD: return "AMD";
    case CHOLMOD_METIS: return "METIS";
    case CHOLMOD_NESDIS: return "NESDIS";
    case CHOLMOD_COLAMD: return "COLAMD";
    case CHOLMOD_POSTORDERED: return "postordered";
    default: return "unknown";
    }
}

// Checks what CHOLMOD would read outside its arrays before it gets to see it.
bool ShapeIsValid(const CompressedColumnMatrix& a)
{
    if (a.n < 0 || a.m != a.n)
        return false;
    if ((a.flags & TAUCS_DOUBLE) == 0 || (a.flags & TAUCS_SYMMETRIC) == 0 || (a.flags & TAUCS_LOWER) == 0)
        return false;
    if (a.colptr.size() != static_cast<size_t>(a.n) + 1 || a.colptr[0] != 0)
        return false;
    for (int j = 0; j < a.n; ++j) {
        if (a.colptr[j + 1] < a.colptr[j])
            return false;
    }
    const size_t nnz = static_cast<size_t>(a.colptr[a.n]);
    if (a.rowind.size() < nnz || a.values.size() < nnz)
        return false;
    for (size_t k = 0; k < nnz; ++k) {
        if (a.rowind[k] < 0 || a.rowind[k] >= a.m)
            return false;
    }
    return true;
}

} // namespace

namespace {

void SetOrdering(cholmod_common& c, const CholeskyOptions& options, bool given)
{
    if (given) {
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_GIVEN;
        return;
    }
    switch (options.ordering) {
    case kOrderingAuto:
        c.nmethods = 0;
        break;
    case kOrderingMetis:
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_METIS;
        break;
    case kOrderingNestedDissection:
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_NESDIS;
        break;
    case kOrderingAmd:
    default:
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_AMD;
        break;
    }
}

// What the numeric factorisation will hold at its peak: the factor's values
// and indices, the largest supernodal update block, the permuted copy of the
// matrix CHOLMOD makes and its integer workspaces.
// The same for a simplicial factor of n columns and lnz entries.
double SimplicialFactorBytes(double n, double lnz, size_t nnzA)
{
    return 12.0 * lnz + 16.0 * n + 2.0 * 12.0 * static_cast<double>(nnzA) + 40.0 * n;
}

double EstimatedFactorBytes(const cholmod_factor& l, double lnz, size_t nnzA)
{
    const double n = static_cast<double>(l.n);
    if (!l.is_super)
        return SimplicialFactorBytes(n, lnz, nnzA);
    return SupernodalFactorBytes(l) + 2.0 * 12.0 * static_cast<double>(nnzA) + 40.0 * n;
}

// The AMD order of A in the weighted postorder that CHOLMOD's analysis gives,
// with the elimination tree and the factor's column counts in that order:
// what the cut is planned on, without the symbolic factor that CHOLMOD's
// analysis would lay out and the split would throw away.
bool OrderTreeAndCounts(cholmod_sparse& view, cholmod_common& c, std::vector<int>& order, std::vector<int>& parent,
                        std::vector<int>& counts)
{
    const size_t n = view.ncol;
    std::vector<int> amd(n), post(n), first(n), level(n), parentAmd(n), countsAmd(n);
    if (!cholmod_amd(&view, nullptr, 0, amd.data(), &c) ||
        !cholmod_analyze_ordering(&view, CHOLMOD_AMD, amd.data(), nullptr, 0, parentAmd.data(), post.data(),
                                  countsAmd.data(), first.data(), level.data(), &c) ||
        cholmod_postorder(parentAmd.data(), n, countsAmd.data(), post.data(), &c) != static_cast<long>(n) ||
        c.status < CHOLMOD_OK)
        return false;
    std::vector<int> at(n);
    for (size_t k = 0; k < n; ++k)
        at[post[k]] = static_cast<int>(k);
    order.resize(n);
    parent.resize(n);
    counts.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const int old = post[k];
        order[k] = amd[old];
        parent[k] = parentAmd[old] < 0 ? -1 : at[parentAmd[old]];
        counts[k] = countsAmd[old];
    }
    return true;
}

} // namespace

int CholeskyFactor(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor)
{
    return CholeskyFactor(a, factor, CholeskyOptions());
}

int CholeskyFactor(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor,
                   const CholeskyOptions& options)
{
    const int analysed = CholeskyAnalyze(a, factor, options);
    if (analysed != kSolverSuccess)
        return analysed;
    return CholeskyRefactor(a, *factor, options);
}

int CholeskyAnalyze(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& factor,
                    const CholeskyOptions& options, const std::vector<int>* ordering)
{
    InstallHooks();
    factor = std::make_unique<SparseFactor>();
    SparseFactor& f = *factor;
    cholmod_common& c = f.m_common;
    c.print = options.log ? 1 : 0; // errors only; the summary line is ours

    if (!ShapeIsValid(a) || (ordering && ordering->size() != static_cast<size_t>(a.n))) {
        if (options.log)
            DiagnosticLog() << "CHOLMOD: invalid symmetric lower-triangular matrix" << std::endl;
        return kSolverError;
    }
    f.m_n = a.n;
    SetOrdering(c, options, ordering != nullptr);
    c.postorder = 1;
    ApplyFactorLayout(c, options.supernodal);

    cholmod_sparse view = LowerTriangleView(a);
    // Also rejects repeated row indices within a column.
    if (!cholmod_check_sparse(&view, &c)) {
        if (options.log)
            DiagnosticLog() << "CHOLMOD: invalid symmetric lower-triangular matrix" << std::endl;
        return kSolverError;
    }

    // A factor that may be split is analysed for its ordering and column counts
    // only: the parts lay out their own supernodes, the whole's would be thrown
    // away.
    const bool mayBeSplit = options.supernodal && a.n >= std::max(options.splitMinimumColumns, 1);
    if (mayBeSplit)
        c.supernodal = CHOLMOD_SIMPLICIAL;
    // Keeps the analysis's figures; false, with the status in the log, when it failed.
    const auto analysed = [&] {
        if (!f.m_factor || c.status < CHOLMOD_OK) {
            if (options.log)
                DiagnosticLog() << "CHOLMOD: analysis failed, status " << c.status << std::endl;
            return false;
        }
        f.m_stats.flops = c.fl;
        f.m_stats.nonZeros = c.lnz;
        f.m_stats.bytes = EstimatedFactorBytes(*f.m_factor, c.lnz, view.nzmax);
        return true;
    };
    f.m_nnzA = view.nzmax;
    std::vector<int> order;
    std::vector<int> parent;
    std::vector<int> counts;
    if (mayBeSplit && !ordering && options.ordering == kOrderingAmd) {
        if (!OrderTreeAndCounts(view, c, order, parent, counts)) {
            if (options.log)
                DiagnosticLog() << "CHOLMOD: analysis failed, status " << c.status << std::endl;
            return SolverCodeOf(c.status);
        }
        f.m_stats.flops = c.fl;
        f.m_stats.nonZeros = c.lnz;
        f.m_stats.bytes = SimplicialFactorBytes(a.n, c.lnz, view.nzmax);
        f.m_orderingMethod = CHOLMOD_AMD;
    } else {
        f.m_factor = ordering ? cholmod_analyze_p(&view, const_cast<int*>(ordering->data()), nullptr, 0, &c)
                              : cholmod_analyze(&view, &c);
        if (!analysed())
            return SolverCodeOf(c.status);
        f.m_orderingMethod = f.m_factor->ordering;
        if (!mayBeSplit)
            return kSolverSuccess;
        const int* perm = static_cast<const int*>(f.m_factor->Perm);
        const int* columnCounts = static_cast<const int*>(f.m_factor->ColCount);
        order.assign(perm, perm + a.n);
        counts.assign(columnCounts, columnCounts + a.n);
        cholmod_free_factor(&f.m_factor, &c);
    }
    f.m_split = SubtreeSplit::Make(a, order.data(), parent.empty() ? nullptr : parent.data(), counts.data(), options,
                                   f.m_stats.bytes);
    cholmod_free_factor(&f.m_factor, &c);
    if (f.m_split) {
        f.m_splitOrdering = std::move(order);
        f.m_stats.bytes = f.m_split->EstimatedBytes();
        cholmod_free_work(&c);
        return kSolverSuccess;
    }
    // Whole after all: its supernodes, in the order just found.
    ApplyFactorLayout(c, true);
    SetOrdering(c, options, true);
    f.m_factor = cholmod_analyze_p(&view, order.data(), nullptr, 0, &c);
    return analysed() ? kSolverSuccess : SolverCodeOf(c.status);
}

int CholeskyRefactor(const CompressedColumnMatrix& a, SparseFactor& f, const CholeskyOptions& options)
{
    cholmod_common& c = f.m_common;
    f.m_valid = false;
    if ((!f.m_factor && !f.m_split) || !ShapeIsValid(a) || a.n != f.m_n) {
        if (options.log)
            DiagnosticLog() << "CHOLMOD: invalid symmetric lower-triangular matrix" << std::endl;
        return kSolverError;
    }
    if (options.memoryBudgetBytes > 0.0 && f.m_stats.bytes > options.memoryBudgetBytes) {
        if (options.log)
            DiagnosticLog() << "CHOLMOD: the factor needs about " << f.m_stats.bytes / 1048576.0 << " MB, over the budget of "
                      << options.memoryBudgetBytes / 1048576.0 << " MB" << std::endl;
        return kSolverOverBudget;
    }
    c.print = options.log ? 1 : 0;
    cholmod_sparse view = LowerTriangleView(a);
    if (f.m_split) {
        const int code = f.m_split->Factor(a);
        if (code != kSolverSuccess) {
            if (options.log) {
                if (code == kSolverNotPositiveDefinite)
                    DiagnosticLog() << "CHOLMOD: matrix not positive definite (in one of two parts)" << std::endl;
                else
                    DiagnosticLog() << "CHOLMOD: factorization in two parts failed, code " << code << std::endl;
            }
            return code;
        }
        f.m_valid = true;
        if (options.log)
            DiagnosticLog() << "CHOLMOD: LL' of n = " << a.n << ", nnz(A) = " << view.nzmax << ", ordering "
                            << OrderingName(f.m_orderingMethod) << ", supernodal in two parts beside each other below "
                            << f.m_split->TopColumns() << " top columns, nnz(L) = " << f.m_stats.nonZeros
                            << ", flops = " << f.m_stats.flops << std::endl;
        return kSolverSuccess;
    }
    const int code = FactorisationCode(cholmod_factorize(&view, f.m_factor, &c), c, *f.m_factor);
    if (code != kSolverSuccess) {
        if (options.log) {
            if (code == kSolverNotPositiveDefinite)
                DiagnosticLog() << "CHOLMOD: matrix not positive definite (pivot " << f.m_factor->minor << " of " << a.n
                          << ")" << std::endl;
            else
                DiagnosticLog() << "CHOLMOD: factorization failed, status " << c.status << std::endl;
        }
        return code;
    }

    f.m_valid = true;
    if (options.log) {
        DiagnosticLog() << "CHOLMOD: LL' of n = " << a.n << ", nnz(A) = " << view.nzmax << ", ordering "
                  << OrderingName(f.m_orderingMethod) << ", " << (f.m_factor->is_super ? "supernodal" : "simplicial")
                  << ", nnz(L) = " << f.m_stats.nonZeros << ", flops = " << f.m_stats.flops << std::endl;
    }
    return kSolverSuccess;
}

void CholeskyDropValues(SparseFactor& f)
{
    f.m_valid = false;
    cholmod_common& c = f.m_common;
    for (cholmod_dense** d : {&f.m_x, &f.m_y, &f.m_e})
        if (*d)
            cholmod_free_dense(d, &c);
    if (f.m_split)
        f.m_split->DropValues();
    cholmod_factor* L = f.m_factor;
    if (L && L->xtype != CHOLMOD_PATTERN)
        cholmod_change_factor(CHOLMOD_PATTERN, L->is_ll, L->is_super, 1, 1, L, &c);
}

std::vector<int> CholeskyOrdering(const SparseFactor& factor)
{
    if (factor.m_split)
        return factor.m_splitOrdering;
    if (!factor.m_factor || !factor.m_factor->Perm)
        return {};
    const int* perm = static_cast<const int*>(factor.m_factor->Perm);
    return std::vector<int>(perm, perm + factor.m_n);
}

int CholeskyDimension(const SparseFactor& factor)
{
    return factor.m_n;
}

int CholeskySolve(const SparseFactor& factor, const double* b, double* x)
{
    if (!factor.m_valid || (!factor.m_factor && !factor.m_split))
        return kSolverError;
    const int n = factor.m_n;
    if (n == 0)
        return kSolverSuccess;
    if (!b || !x)
        return kSolverError;
    if (factor.m_split)
        return factor.m_split->Solve(b, x);

    cholmod_dense rhs = ColumnView(b, n);

    cholmod_common& c = factor.m_common;
    // cholmod_solve2 keeps the solution and its workspaces for the next call.
    if (!cholmod_solve2(CHOLMOD_A, factor.m_factor, &rhs, nullptr, &factor.m_x, nullptr, &factor.m_y, &factor.m_e,
                        &c)
        || c.status < CHOLMOD_OK)
        return SolverCodeOf(c.status);

    const double* solution = static_cast<const double*>(factor.m_x->x);
    for (int i = 0; i < n; ++i)
        x[i] = solution[i];
    return kSolverSuccess;
}

CholeskyStats GetCholeskyStats(const SparseFactor& factor)
{
    return factor.m_valid ? factor.m_stats : CholeskyStats();
}

CholeskyStats GetAnalysisStats(const SparseFactor& factor)
{
    return factor.m_factor || factor.m_split ? factor.m_stats : CholeskyStats();
}

void CholeskyFree(std::unique_ptr<SparseFactor>& factor)
{
    factor.reset();
}

namespace {

// OpenBLAS's thread controls, looked up at run time: the BLAS behind CHOLMOD is
// chosen by the system's alternatives and may be one without threads.
using SetThreadsFunction = void (*)(int);
using GetThreadsFunction = int (*)();

SetThreadsFunction BlasSetThreads()
{
    static const auto f = reinterpret_cast<SetThreadsFunction>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    return f;
}

GetThreadsFunction BlasGetThreads()
{
    static const auto f = reinterpret_cast<GetThreadsFunction>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    return f;
}

} // namespace

void SetBlasThreads(int threads)
{
    if (const SetThreadsFunction set = BlasSetThreads())
        set(threads < 1 ? 1 : threads);
}

int BlasThreads()
{
    const GetThreadsFunction get = BlasGetThreads();
    return get ? get() : 1;
}

namespace {

// One BLAS thread unless the user asked for more: the supernodes of a frame's
// grid are small, and a second OpenBLAS thread spun for about as much CPU as
// the factorisation itself for a slower wall time on two cores.
const bool kBlasThreadsChosen = [] {
    if (std::getenv("OPENBLAS_NUM_THREADS") || std::getenv("GOTO_NUM_THREADS") || std::getenv("OMP_NUM_THREADS"))
        return false;
    SetBlasThreads(1);
    return true;
}();

} // namespace

double ProcessCpuTime()
{
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void std::default_delete<SparseFactor>::operator()(SparseFactor* factor) const
{
    delete factor;
}
