#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/ProbableBackground.h"

namespace {

constexpr uchar kFg = 64;
constexpr uchar kBg = 128;

IntImage LabelsOf(const cv::Mat& seeds)
{
    IntImage labels(seeds.cols, seeds.rows, 20);
    for (int y = 0; y < seeds.rows; ++y)
        for (int x = 0; x < seeds.cols; ++x) {
            const uchar s = seeds.at<uchar>(y, x);
            labels.at(y, x) = s == kFg ? 255 : (s == kBg ? 0 : 20);
        }
    return labels;
}

struct Counts {
    int added = 0;        // unseeded pixels labelled background
    int misplaced = 0;    // of those, inside the grown foreground box or off the border band
    int seedsChanged = 0; // seed pixels whose label changed
    int candidates = 0;   // unseeded pixels on the band and outside the box
};

Counts Apply(const cv::Mat& seeds, double border, int margin, int band)
{
    const IntImage before = LabelsOf(seeds);
    IntImage labels = before;
    AddProbableBackground(seeds, kFg, kBg, border, margin, labels);
    cv::Rect box;
    const cv::Mat fg = seeds == kFg;
    if (cv::countNonZero(fg) > 0)
        box = cv::boundingRect(fg);
    box = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin);
    const cv::Rect inner(band, band, seeds.cols - 2 * band, seeds.rows - 2 * band);
    Counts counts;
    for (int y = 0; y < seeds.rows; ++y)
        for (int x = 0; x < seeds.cols; ++x) {
            if (before.at(y, x) != 20) {
                counts.seedsChanged += labels.at(y, x) != before.at(y, x);
                continue;
            }
            const bool candidate = !box.contains({x, y}) && !inner.contains({x, y});
            counts.candidates += candidate;
            if (labels.at(y, x) != 20) {
                EXPECT_EQ(labels.at(y, x), 0);
                ++counts.added;
                counts.misplaced += !candidate;
            }
        }
    return counts;
}

} // namespace

TEST(ProbableBackground, SamplesTheBorderAwayFromTheObjectNoMoreThanTheBackgroundSeeds)
{
    struct Case {
        const char* name;
        cv::Rect foreground; // empty: no foreground seed
        cv::Rect background;
        double border;
        int margin;
        int band; // the band's width the border share gives on the 100 x 80 frame
        enum { Seeds, AllCandidates, None } added;
    };
    const Case cases[] = {
        {"one click each", {40, 30, 9, 9}, {45, 5, 9, 9}, 0.05, 10, 4, Case::Seeds},
        {"no margin", {40, 30, 9, 9}, {45, 5, 9, 9}, 0.05, 0, 4, Case::Seeds},
        {"long strokes", {20, 20, 60, 3}, {0, 75, 100, 3}, 0.05, 10, 4, Case::Seeds},
        // The object's box reaches the border: the band beside it is left out.
        {"object at the border", {0, 20, 30, 40}, {60, 30, 9, 9}, 0.05, 10, 4, Case::Seeds},
        // A band narrower than a pixel still samples the outermost pixels.
        {"tiny share", {40, 30, 9, 9}, {45, 5, 9, 9}, 0.001, 10, 1, Case::Seeds},
        // Fewer unseeded pixels on the band than background seeds: every one of them.
        {"background seeds outnumber the band", {40, 30, 9, 9}, {10, 10, 80, 20}, 0.05, 10, 4, Case::AllCandidates},
        {"box covers the frame", {10, 10, 80, 60}, {45, 2, 5, 5}, 0.05, 20, 4, Case::None},
        {"no foreground seed", {}, {45, 5, 9, 9}, 0.05, 10, 4, Case::None},
        {"no background seed", {40, 30, 9, 9}, {}, 0.05, 10, 4, Case::None},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        cv::Mat seeds = cv::Mat::zeros(80, 100, CV_8UC1);
        seeds(tc.background).setTo(kBg);
        seeds(tc.foreground).setTo(kFg);
        const Counts counts = Apply(seeds, tc.border, tc.margin, tc.band);
        if (tc.added == Case::AllCandidates)
            ASSERT_LT(counts.candidates, tc.background.area());
        const int expected[] = {tc.background.area(), counts.candidates, 0};
        EXPECT_EQ(counts.added, expected[tc.added]);
        EXPECT_EQ(counts.misplaced, 0);
        EXPECT_EQ(counts.seedsChanged, 0);
    }
}

TEST(ProbableBackground, SpreadsTheSampleAlongTheWholeBorderAndRepeatsIt)
{
    cv::Mat seeds = cv::Mat::zeros(120, 160, CV_8UC1);
    cv::circle(seeds, {80, 60}, 5, kFg, cv::FILLED);
    cv::circle(seeds, {40, 60}, 5, kBg, cv::FILLED);
    IntImage first = LabelsOf(seeds);
    IntImage second = LabelsOf(seeds);
    AddProbableBackground(seeds, kFg, kBg, 0.05, 10, first);
    AddProbableBackground(seeds, kFg, kBg, 0.05, 10, second);
    EXPECT_EQ(first.data, second.data);
    // Every side of the frame gets its share, not only the rows first in raster order.
    const cv::Rect sides[] = {{0, 0, 160, 6}, {0, 114, 160, 6}, {0, 6, 6, 108}, {154, 6, 6, 108}};
    for (const cv::Rect& side : sides) {
        int added = 0;
        for (int y = side.y; y < side.y + side.height; ++y)
            for (int x = side.x; x < side.x + side.width; ++x)
                added += first.at(y, x) == 0;
        EXPECT_GT(added, 5) << side;
    }
}

TEST(ProbableBackground, LeavesLabelsOfAnotherSizeAlone)
{
    cv::Mat seeds = cv::Mat::zeros(40, 50, CV_8UC1);
    seeds(cv::Rect(20, 15, 5, 5)).setTo(kFg);
    seeds(cv::Rect(0, 0, 5, 5)).setTo(kBg);
    IntImage labels(30, 40, 20);
    AddProbableBackground(seeds, kFg, kBg, 0.05, 2, labels);
    EXPECT_EQ(std::count(labels.data.begin(), labels.data.end(), 20), static_cast<long>(labels.data.size()));
}

TEST(FrameEdgeAwayFromForeground, TakesTheOutermostUnseededPixelsOutsideTheGrownBoxOnce)
{
    struct Case {
        const char* name;
        cv::Size frame;
        cv::Rect foreground; // empty: no foreground seed
        cv::Rect background; // empty: no background seed
        int margin;
        bool none; // nothing is known to lie away from the object
    };
    const Case cases[] = {
        {"one click each", {100, 80}, {40, 30, 9, 9}, {45, 5, 9, 9}, 10, false},
        // The background click on the edge is a seed already, not a start.
        {"background on the edge", {100, 80}, {40, 30, 9, 9}, {0, 0, 30, 3}, 10, false},
        // The object's box reaches two sides: the edge beside it is left out.
        {"object in the corner", {100, 80}, {0, 0, 30, 20}, {60, 50, 9, 9}, 10, false},
        {"one pixel wide", {1, 50}, {0, 20, 1, 3}, {0, 45, 1, 2}, 2, false},
        {"one pixel high", {50, 1}, {20, 0, 3, 1}, {45, 0, 2, 1}, 2, false},
        {"box covers the frame", {100, 80}, {10, 10, 80, 60}, {45, 12, 5, 5}, 20, true},
        {"no foreground seed", {100, 80}, {}, {45, 5, 9, 9}, 10, true},
        {"no background seed", {100, 80}, {40, 30, 9, 9}, {}, 10, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        cv::Mat seeds = cv::Mat::zeros(tc.frame, CV_8UC1);
        seeds(tc.background).setTo(kBg);
        seeds(tc.foreground).setTo(kFg);
        const cv::Rect box(tc.foreground.x - tc.margin, tc.foreground.y - tc.margin,
                           tc.foreground.width + 2 * tc.margin, tc.foreground.height + 2 * tc.margin);
        std::vector<int> expected;
        for (int y = 0; y < tc.frame.height; ++y)
            for (int x = 0; x < tc.frame.width; ++x) {
                const bool edge = x == 0 || y == 0 || x == tc.frame.width - 1 || y == tc.frame.height - 1;
                if (edge && seeds.at<uchar>(y, x) == 0 && !box.contains({x, y}))
                    expected.push_back(y * tc.frame.width + x);
            }
        std::vector<int> edge = FrameEdgeAwayFromForeground(seeds, kFg, kBg, tc.margin);
        std::sort(edge.begin(), edge.end());
        if (tc.none)
            EXPECT_TRUE(edge.empty());
        else
            EXPECT_EQ(edge, expected);
    }
}
