#include <gtest/gtest.h>

#include "contour/ContourSettings.h"

// What the segmenters hand to the active contour: GrabCut weighs the colour
// term with 1500 and takes the narrower blend range; a first refinement of
// random walks weighs it with 1000 and takes the wider range in both modes; a
// re-refinement after boundary strokes with 200 in the accurate mode (50 in
// the fast one) so that the previous mask and the strokes dominate, with the
// mode's own range; Mu is 10000 everywhere.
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
        {ContourCaller::FirstRefinement, true, 1000.0f, 10000.0f, 0, 0},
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
