#pragma once

#include <cholmod.h>

#include "imaging/SparseCholesky.h"

// What the whole factor and the parts of a split share in handing work to
// CHOLMOD: the factor's layout and views of the program's arrays.

// The solver's code for a CHOLMOD status.
inline int SolverCodeOf(int status)
{
    if (status == CHOLMOD_OUT_OF_MEMORY)
        return kSolverNoMemory;
    if (status == CHOLMOD_NOT_POSDEF)
        return kSolverNotPositiveDefinite;
    return kSolverError;
}

// The code of a numeric factorisation that returned `ok`: a pivot that is not
// positive definite is reported as such even when CHOLMOD only warns of it.
inline int FactorisationCode(int ok, const cholmod_common& c, const cholmod_factor& l)
{
    if (ok && c.status != CHOLMOD_NOT_POSDEF && l.minor >= l.n)
        return kSolverSuccess;
    return c.status < CHOLMOD_OK && c.status != CHOLMOD_NOT_POSDEF ? SolverCodeOf(c.status)
                                                                   : kSolverNotPositiveDefinite;
}

// Bytes of an analysed supernodal factor's numbers at their peak: values,
// the largest update block, row indices and per-supernode arrays.
inline double SupernodalFactorBytes(const cholmod_factor& l)
{
    return 8.0 * (static_cast<double>(l.xsize) + static_cast<double>(l.maxcsize)) +
           4.0 * static_cast<double>(l.ssize) + 8.0 * 4.0 * static_cast<double>(l.nsuper);
}

// The factor's layout, shared by the whole factor and by the parts of a split.
inline void ApplyFactorLayout(cholmod_common& c, bool supernodal)
{
    c.supernodal = supernodal ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
    // LL^T also in the simplicial case, which makes it fail on a matrix that is
    // not positive definite instead of yielding an indefinite LDL^T.
    c.final_ll = 1;
    // Supernodes are merged only while they stay small or nearly full. CHOLMOD's
    // looser defaults stored some 16 M entries for a frame's 9 M nonzeros (a
    // third of the process's peak) to feed a BLAS that gains little from them
    // on a grid's small supernodes.
    c.nrelax[0] = 2;
    c.nrelax[1] = 4;
    c.nrelax[2] = 8;
    c.zrelax[0] = 0.8;
    c.zrelax[1] = 0.05;
    c.zrelax[2] = 0.02;
}

// A view on the caller's arrays: CHOLMOD only reads them. Rows of a column may
// come in any order (sorted = FALSE); entries above the diagonal are ignored
// (stype = -1, lower triangle).
inline cholmod_sparse LowerTriangleView(const CompressedColumnMatrix& a)
{
    // CHOLMOD takes a null value array for a pattern-only matrix, so an empty
    // matrix gets placeholders.
    static int noIndex = 0;
    static double noValue = 0.0;
    cholmod_sparse view = {};
    view.nrow = a.m;
    view.ncol = a.n;
    view.nzmax = a.n > 0 ? a.colptr[a.n] : 0;
    view.p = const_cast<int*>(a.colptr.data());
    view.i = a.rowind.empty() ? &noIndex : const_cast<int*>(a.rowind.data());
    view.nz = nullptr;
    view.x = a.values.empty() ? &noValue : const_cast<double*>(a.values.data());
    view.z = nullptr;
    view.stype = -1;
    view.itype = CHOLMOD_INT;
    view.xtype = CHOLMOD_REAL;
    view.dtype = CHOLMOD_DOUBLE;
    view.sorted = 0;
    view.packed = 1;
    return view;
}

// One right-hand side of n values, as CHOLMOD's solve reads it.
inline cholmod_dense ColumnView(const double* x, int n)
{
    cholmod_dense column = {};
    column.nrow = n;
    column.ncol = 1;
    column.nzmax = n;
    column.d = n;
    column.x = const_cast<double*>(x);
    column.z = nullptr;
    column.xtype = CHOLMOD_REAL;
    column.dtype = CHOLMOD_DOUBLE;
    return column;
}
