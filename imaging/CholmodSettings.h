#pragma once

#include <cholmod.h>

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
