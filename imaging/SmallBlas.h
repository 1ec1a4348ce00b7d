#pragma once

// The program's own dgemm_, dsyrk_, dtrsm_, dpotrf_, dtrsv_ and dgemv_ for small blocks (see
// SmallBlas.cpp). Nothing in the program calls them by name: CHOLMOD reaches
// them through the dynamic linker. This call from the solver keeps their
// object in every program that links the solver.
void UseSmallBlas();
