#include <gtest/gtest.h>

#include "contour/ContourSettings.h"

// What the segmenters hand to the active contour: GrabCut and a first
// refinement weigh the colour term with 1500 in the accurate mode (1000 in the
// fast one), a re-refinement after boundary strokes with 200 (50) so that the
// previous mask and the strokes dominate; Mu is 10000 everywhere. The fast mode
// takes the wider blend range, GrabCut always the accurate one.
TEST(ContourSettings, EachCallerAndModeHandsItsWeights)
{
    struct Case {
        ContourCaller caller;
        bool accurate;
        float lambda;
        float mu;
        int mode;
        int flag;
    };
    const Case cases[] = {
        {ContourCaller::GrabCut, true, 1500.0f, 10000.0f, 0, 1},
        {ContourCaller::GrabCut, false, 1500.0f, 10000.0f, 0, 1},
        {ContourCaller::FirstRefinement, true, 1500.0f, 10000.0f, 0, 1},
        {ContourCaller::FirstRefinement, false, 1000.0f, 10000.0f, 0, 0},
        {ContourCaller::ReRefinement, true, 200.0f, 10000.0f, 1, 1},
        {ContourCaller::ReRefinement, false, 50.0f, 10000.0f, 1, 0},
    };
    for (const Case& c : cases) {
        const ContourSettings s = ContourSettingsFor(c.caller, c.accurate);
        SCOPED_TRACE(::testing::Message() << "caller " << static_cast<int>(c.caller) << " accurate " << c.accurate);
        EXPECT_EQ(s.lambda, c.lambda);
        EXPECT_EQ(s.mu, c.mu);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.separationFlag, c.flag);
    }
}
