#pragma once

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3), the rule for every
// coordinate or colour value that becomes an integer.
inline int RoundHalfAway(double v)
{
    return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

// Rounds a stroke, path or contour coordinate to a pixel. Values far outside
// any image (or not a number) are pulled in first so the conversion to int
// stays defined; they still lie outside the frame.
inline int RoundCoordinate(double v)
{
    constexpr double kLimit = 1.0e9;
    if (!(v > -kLimit))
        v = -kLimit;
    else if (v > kLimit)
        v = kLimit;
    return RoundHalfAway(v);
}
