#pragma once

#include <string>

// The swan's mask on samples/blackswan/frame000.jpg: the accurate mode's
// committed regression reference, so the benchmarks need nothing outside the
// project (255 foreground, 0 background).
inline std::string SwanMaskPath()
{
    return std::string(LUMERON_SOURCE_DIR) + "/tests/data/regression/accurate-mask.png";
}
