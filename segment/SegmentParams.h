#pragma once

#include <cstdint>

// The parameter block of a context; copied by value into every segmenter it builds.
struct SegmentParams {
    int32_t method = 1;          // 0 GrabCut, 1 random walks
    int32_t fgGaussians = 5;
    int32_t bgGaussians = 5;
    double lambda = 50.0;
    int32_t rwModel = 1;
    int32_t edgeWeightType = 2;  // 1 colour distance only, 2 colour and prior
    double priorScale = 1.0;
    double beta = 3.0;
    double rwTuning[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int32_t accurateMode = 0;
    // Accurate mode: the most memory its factorisation may take, in MB (0: no
    // bound). A setting of the machine rather than of a session.
    double memoryBudgetMB = 2048.0;
};
