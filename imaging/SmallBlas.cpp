// The dense steps of CHOLMOD's supernodal factorisation, taken over for small
// blocks. On a frame's grid nearly every supernode is small, and each BLAS call
// of OpenBLAS takes its work buffer under one process-wide mutex: on one core
// that lock and the buffer set-up cost more than the arithmetic, and when the
// two parts of a split factor run beside each other the threads queue on it
// (thousands of futex sleeps per factorisation). The solve's triangular and
// matrix-vector steps take the same lock. These definitions take the place of
// the BLAS's for the whole program, as GOMP_parallel's does; calls with other
// arguments or larger blocks go on to the BLAS itself.

#include "imaging/SmallBlas.h"

#include <dlfcn.h>

#include <cmath>
#include <cstddef>

namespace {

// Beyond about this many multiply-adds the BLAS's blocked kernels win.
constexpr long kSmallWork = 32L * 32L * 32L;

bool Is(const char* flag, char upper)
{
    return flag && (*flag == upper || *flag == upper + ('a' - 'A'));
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Gemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                      const int*, const double*, const int*, const double*, double*, const int*);
using Syrk = void (*)(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
                      const double*, double*, const int*);
using Trsm = void (*)(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
                      const double*, const int*, double*, const int*);
using Potrf = void (*)(const char*, const int*, double*, const int*, int*);
using Trsv = void (*)(const char*, const char*, const char*, const int*, const double*, const int*, double*,
                      const int*);
using Gemv_ = void (*)(const char*, const int*, const int*, const double*, const double*, const int*, const double*,
                       const int*, const double*, double*, const int*);

void Scale(double* c, int from, int to, double beta)
{
    if (beta == 0.0) {
        for (int i = from; i < to; ++i)
            c[i] = 0.0; // C's old values are not read, as the BLAS defines it
    } else if (beta != 1.0) {
        for (int i = from; i < to; ++i)
            c[i] *= beta;
    }
}

// C = alpha A B^T + beta C; A is m x k, B is n x k.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void GemmNT(int m, int n, int k, double alpha,
                                                                         const double* a, int lda, const double* b,
                                                                         int ldb, double beta, double* c, int ldc)
{
    for (int j = 0; j < n; ++j) {
        double* cj = c + static_cast<ptrdiff_t>(j) * ldc;
        Scale(cj, 0, m, beta);
        for (int p = 0; p < k; ++p) {
            const double t = alpha * b[j + static_cast<ptrdiff_t>(p) * ldb];
            const double* ap = a + static_cast<ptrdiff_t>(p) * lda;
            for (int i = 0; i < m; ++i)
                cj[i] += t * ap[i];
        }
    }
}

// Lower triangle of C = alpha A A^T + beta C; A is n x k.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void SyrkLN(int n, int k, double alpha, const double* a,
                                                                         int lda, double beta, double* c, int ldc)
{
    for (int j = 0; j < n; ++j) {
        double* cj = c + static_cast<ptrdiff_t>(j) * ldc;
        Scale(cj, j, n, beta);
        for (int p = 0; p < k; ++p) {
            const double* ap = a + static_cast<ptrdiff_t>(p) * lda;
            const double t = alpha * ap[j];
            for (int i = j; i < n; ++i)
                cj[i] += t * ap[i];
        }
    }
}

// B = alpha B L^-T, L lower n x n with its diagonal; B is m x n.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void TrsmRLTN(int m, int n, double alpha,
                                                                           const double* l, int ldl, double* b,
                                                                           int ldb)
{
    for (int j = 0; j < n; ++j) {
        double* bj = b + static_cast<ptrdiff_t>(j) * ldb;
        Scale(bj, 0, m, alpha);
        for (int p = 0; p < j; ++p) {
            const double t = l[j + static_cast<ptrdiff_t>(p) * ldl];
            if (t == 0.0)
                continue;
            const double* bp = b + static_cast<ptrdiff_t>(p) * ldb;
            for (int i = 0; i < m; ++i)
                bj[i] -= t * bp[i];
        }
        const double d = l[j + static_cast<ptrdiff_t>(j) * ldl];
        for (int i = 0; i < m; ++i)
            bj[i] /= d;
    }
}

// A = L L^T in A's lower triangle; info is the order of the first minor that
// is not positive definite, as LAPACK gives it.
__attribute__((target_clones("arch=x86-64-v3", "default"))) int PotrfL(int n, double* a, int lda)
{
    for (int j = 0; j < n; ++j) {
        double* aj = a + static_cast<ptrdiff_t>(j) * lda;
        const double d = aj[j];
        if (!(d > 0.0) || std::isnan(d))
            return j + 1;
        const double root = std::sqrt(d);
        aj[j] = root;
        for (int i = j + 1; i < n; ++i)
            aj[i] /= root;
        for (int k = j + 1; k < n; ++k) {
            double* ak = a + static_cast<ptrdiff_t>(k) * lda;
            const double t = aj[k];
            for (int i = k; i < n; ++i)
                ak[i] -= aj[i] * t;
        }
    }
    return 0;
}

// x = L^-1 x or x = L^-T x, L lower n x n with its diagonal; x with unit stride.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void TrsvL(bool transposed, int n, const double* l,
                                                                        int ldl, double* x)
{
    if (!transposed) {
        for (int j = 0; j < n; ++j) {
            const double* lj = l + static_cast<ptrdiff_t>(j) * ldl;
            const double xj = x[j] / lj[j];
            x[j] = xj;
            for (int i = j + 1; i < n; ++i)
                x[i] -= lj[i] * xj;
        }
        return;
    }
    for (int j = n - 1; j >= 0; --j) {
        const double* lj = l + static_cast<ptrdiff_t>(j) * ldl;
        double s = x[j];
        for (int i = j + 1; i < n; ++i)
            s -= lj[i] * x[i];
        x[j] = s / lj[j];
    }
}

// y = alpha op(A) x + beta y, A m x n; x and y with unit stride.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void Gemv(bool transposed, int m, int n, double alpha,
                                                                       const double* a, int lda, const double* x,
                                                                       double beta, double* y)
{
    if (!transposed) {
        Scale(y, 0, m, beta);
        for (int j = 0; j < n; ++j) {
            const double t = alpha * x[j];
            const double* aj = a + static_cast<ptrdiff_t>(j) * lda;
            for (int i = 0; i < m; ++i)
                y[i] += t * aj[i];
        }
        return;
    }
    for (int j = 0; j < n; ++j) {
        const double* aj = a + static_cast<ptrdiff_t>(j) * lda;
        double s = 0.0;
        for (int i = 0; i < m; ++i)
            s += aj[i] * x[i];
        y[j] = (beta == 0.0 ? 0.0 : beta * y[j]) + alpha * s;
    }
}

bool Small(long a, long b, long c)
{
    return a * b * c <= kSmallWork;
}

} // namespace

extern "C" {

void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc)
{
    if (Is(transa, 'N') && (Is(transb, 'T') || Is(transb, 'C')) && *m >= 0 && *n >= 0 && *k >= 0 &&
        *lda >= (*m > 1 ? *m : 1) && *ldb >= (*n > 1 ? *n : 1) && *ldc >= (*m > 1 ? *m : 1) && Small(*m, *n, *k)) {
        GemmNT(*m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
        return;
    }
    static const Gemm next = Next<Gemm>("dgemm_");
    next(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc)
{
    if (Is(uplo, 'L') && Is(trans, 'N') && *n >= 0 && *k >= 0 && *lda >= (*n > 1 ? *n : 1) &&
        *ldc >= (*n > 1 ? *n : 1) && Small(*n, *n, *k)) {
        SyrkLN(*n, *k, *alpha, a, *lda, *beta, c, *ldc);
        return;
    }
    static const Syrk next = Next<Syrk>("dsyrk_");
    next(uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
}

void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb)
{
    if (Is(side, 'R') && Is(uplo, 'L') && (Is(transa, 'T') || Is(transa, 'C')) && Is(diag, 'N') && *m >= 0 &&
        *n >= 0 && *lda >= (*n > 1 ? *n : 1) && *ldb >= (*m > 1 ? *m : 1) && Small(*m, *n, *n)) {
        TrsmRLTN(*m, *n, *alpha, a, *lda, b, *ldb);
        return;
    }
    static const Trsm next = Next<Trsm>("dtrsm_");
    next(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info)
{
    if (Is(uplo, 'L') && *n >= 0 && *lda >= (*n > 1 ? *n : 1) && Small(*n, *n, *n)) {
        *info = PotrfL(*n, a, *lda);
        return;
    }
    static const Potrf next = Next<Potrf>("dpotrf_");
    next(uplo, n, a, lda, info);
}

// The solve's steps, one right-hand side at a time.
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx)
{
    const bool transposed = Is(trans, 'T') || Is(trans, 'C');
    if (Is(uplo, 'L') && (transposed || Is(trans, 'N')) && Is(diag, 'N') && *incx == 1 && *n >= 0 &&
        *lda >= (*n > 1 ? *n : 1) && static_cast<long>(*n) * *n <= kSmallWork) {
        TrsvL(transposed, *n, a, *lda, x);
        return;
    }
    static const Trsv next = Next<Trsv>("dtrsv_");
    next(uplo, trans, diag, n, a, lda, x, incx);
}

void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy)
{
    const bool transposed = Is(trans, 'T') || Is(trans, 'C');
    if ((transposed || Is(trans, 'N')) && *incx == 1 && *incy == 1 && *m >= 0 && *n >= 0 &&
        *lda >= (*m > 1 ? *m : 1) && static_cast<long>(*m) * *n <= kSmallWork) {
        Gemv(transposed, *m, *n, *alpha, a, *lda, x, *beta, y);
        return;
    }
    static const Gemv_ next = Next<Gemv_>("dgemv_");
    next(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

} // extern "C"

void UseSmallBlas() {}
