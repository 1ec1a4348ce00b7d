#include "contour/ContourSettings.h"

ContourSettings ContourSettingsFor(ContourCaller caller, bool accurateMode)
{
    const int flag = accurateMode ? 1 : 0;
    switch (caller) {
    case ContourCaller::GrabCut:
        return {1500.0f, 10000.0f, 0, 1};
    case ContourCaller::FirstRefinement:
        // The same in both modes: with a heavier region term and the narrower
        // blend range, which leans on the first alpha, the accurate mode's cuts
        // needed more clicks to reach the object.
        return {1000.0f, 10000.0f, 0, 0};
    case ContourCaller::ReRefinement:
        return {accurateMode ? 200.0f : 50.0f, 10000.0f, 1, flag};
    }
    return {1500.0f, 10000.0f, 0, 1};
}
