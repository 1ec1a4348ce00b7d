#pragma once

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3), the rule for every
// coordinate or colour value that becomes an integer.
inline int RoundHalfAway(double v)
{
    return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5);
}
