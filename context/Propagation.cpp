#include "context/Propagation.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"
#include "imaging/OpticalFlowLibrary.h"
#include "segment/SeedLine.h"
#include "segment/Segment.h"

namespace {

cv::Mat Grey(const cv::Mat& frame)
{
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else
        grey = frame;
    return grey;
}

const cv::Vec3b kFgColour(kSeedColor[Foreground].b, kSeedColor[Foreground].g, kSeedColor[Foreground].r);
const cv::Vec3b kBgColour(kSeedColor[Background].b, kSeedColor[Background].g, kSeedColor[Background].r);

// The undecided band around the moved outline, in pixels: a share of the
// object's size (a step's error at the outline grows with it) within
// [kMinBand, kMaxBaseBand], plus kBandPerUnsurePixel per pixel of
// forward-backward flow disagreement nearby (within kUnsureSpread), at most kMaxBand.
constexpr float kBandPerSize = 0.02f;
constexpr float kMinBand = 2.0f;
constexpr float kMaxBaseBand = 6.0f;
constexpr float kBandPerUnsurePixel = 2.0f;
constexpr float kMaxBand = 24.0f;
constexpr int kUnsureSpread = 7;

// How far around a correction stroke (as a stroke width) the carried seeds
// that contradict it are freed.
constexpr int kCorrectionReach = 16;

} // namespace

cv::Mat DenseFlow(const cv::Mat& from, const cv::Mat& to, FlowMethod method)
{
    const cv::Mat a = Grey(from);
    const cv::Mat b = Grey(to);
    return OpticalFlowLibrary::Instance().Flow(
        a, b, method == FlowMethod::Farneback ? OpticalFlowLibrary::Method::Farneback : OpticalFlowLibrary::Method::Dis);
}

CarriedSeeds CarrySeeds(const cv::Mat& prevFrame, const cv::Mat& prevMask, const cv::Mat& prevAlpha,
                        const cv::Mat& nextFrame, FlowMethod method)
{
    CarriedSeeds out;
    const cv::Size size = nextFrame.size();
    // Backward flow pulls each new pixel from where it was; the forward flow,
    // read at that place, should bring it back. Where it does not, the motion
    // is unsure (occlusion, fast or non-rigid motion) and the band widens.
    const cv::Mat back = DenseFlow(nextFrame, prevFrame, method);
    out.flow = DenseFlow(prevFrame, nextFrame, method);

    cv::Mat mapX(size, CV_32FC1), mapY(size, CV_32FC1);
    for (int r = 0; r < size.height; ++r) {
        const cv::Vec2f* f = back.ptr<cv::Vec2f>(r);
        float* mx = mapX.ptr<float>(r);
        float* my = mapY.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) {
            mx[c] = static_cast<float>(c) + f[c][0];
            my[c] = static_cast<float>(r) + f[c][1];
        }
    }
    cv::Mat warpedMaskF;
    cv::remap(prevMask, warpedMaskF, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::remap(prevAlpha, out.warpedAlpha, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    out.warpedMask = warpedMaskF >= 128;
    cv::Mat forwardAtSource;
    cv::remap(out.flow, forwardAtSource, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    cv::Mat unsure(size, CV_32FC1);
    for (int r = 0; r < size.height; ++r) {
        const cv::Vec2f* b = back.ptr<cv::Vec2f>(r);
        const cv::Vec2f* f = forwardAtSource.ptr<cv::Vec2f>(r);
        const float* mx = mapX.ptr<float>(r);
        const float* my = mapY.ptr<float>(r);
        float* u = unsure.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) {
            const bool outside = mx[c] < 0.0f || my[c] < 0.0f || mx[c] > size.width - 1.0f || my[c] > size.height - 1.0f;
            const float ex = b[c][0] + f[c][0];
            const float ey = b[c][1] + f[c][1];
            u[c] = outside ? kMaxBand : std::sqrt(ex * ex + ey * ey);
        }
    }
    // A seed is safe only if the outline cannot be near it: take the worst
    // disagreement around each pixel, not its own.
    cv::dilate(unsure, unsure,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kUnsureSpread + 1, 2 * kUnsureSpread + 1)));

    const int area = cv::countNonZero(out.warpedMask);
    out.seedImage = cv::Mat::zeros(size, CV_8UC3);
    if (area == 0)
        return out;

    cv::Mat inside, outsideDist;
    cv::distanceTransform(out.warpedMask, inside, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::distanceTransform(~out.warpedMask, outsideDist, cv::DIST_L2, cv::DIST_MASK_PRECISE);

    // The undecided band: a few pixels everywhere, for the error a single
    // step makes at the outline, plus the local flow disagreement.
    const float base = std::clamp(kBandPerSize * std::sqrt(static_cast<float>(area)), kMinBand, kMaxBaseBand);
    int fgSeeds = 0;
    for (int r = 0; r < size.height; ++r) {
        const float* in = inside.ptr<float>(r);
        const float* outD = outsideDist.ptr<float>(r);
        const float* u = unsure.ptr<float>(r);
        const uchar* m = out.warpedMask.ptr<uchar>(r);
        cv::Vec3b* s = out.seedImage.ptr<cv::Vec3b>(r);
        for (int c = 0; c < size.width; ++c) {
            const float band = std::min(kMaxBand, base + kBandPerUnsurePixel * u[c]);
            if (m[c] && in[c] > band) {
                s[c] = kFgColour;
                ++fgSeeds;
            } else if (!m[c] && outD[c] > band) {
                s[c] = kBgColour;
            }
        }
    }
    if (fgSeeds == 0) {
        // Too thin to keep a core at this band width: its middle still counts,
        // so that a thin object is followed rather than dropped.
        double deepest = 0.0;
        cv::minMaxLoc(inside, nullptr, &deepest);
        out.seedImage.setTo(cv::Scalar(kFgColour), (inside >= 0.5 * deepest) & out.warpedMask);
    }
    out.objectPresent = true;
    return out;
}

std::vector<Stroke> WarpStrokes(const std::vector<Stroke>& strokes, const cv::Mat& flow)
{
    std::vector<Stroke> moved;
    for (const Stroke& stroke : strokes) {
        Stroke m;
        m.width = stroke.width;
        for (const Point2D& p : stroke.points) {
            const int c = static_cast<int>(std::lround(p.x));
            const int r = static_cast<int>(std::lround(p.y));
            if (c < 0 || r < 0 || c >= flow.cols || r >= flow.rows)
                continue;
            const cv::Vec2f d = flow.at<cv::Vec2f>(r, c);
            const Point2D q{p.x + d[0], p.y + d[1]};
            if (q.x < 0.0 || q.y < 0.0 || q.x > flow.cols - 1.0 || q.y > flow.rows - 1.0)
                continue;
            m.points.push_back(q);
        }
        if (!m.points.empty())
            moved.push_back(std::move(m));
    }
    return moved;
}

void ClearSeedsAroundStrokes(cv::Mat& seedImage, const std::vector<SessionStroke>& strokes)
{
    // Only seeds of the other class go: a background stroke frees the carried
    // foreground near it, and the reverse.
    for (const SessionStroke& s : strokes) {
        if (s.kind != Foreground && s.kind != Background)
            continue;
        cv::Mat near = cv::Mat::zeros(seedImage.size(), CV_8UC1);
        Stroke wide = s.stroke;
        wide.width = std::max(kCorrectionReach, 4 * s.stroke.width);
        DrawStrokeLines(near, wide, cv::Scalar(255), false);
        const cv::Vec3b other = s.kind == Foreground ? kBgColour : kFgColour;
        cv::Mat ofOther;
        cv::inRange(seedImage, cv::Scalar(other), cv::Scalar(other), ofOther);
        seedImage.setTo(cv::Scalar(0, 0, 0), near & ofOther);
    }
}

RunResult PropagateStep(const CSegmentContext& previous, CSegmentContext& next,
                        const std::vector<SessionStroke>& correction, FlowMethod method, bool carryModels)
{
    if (next.frame.empty())
        return {RunStatus::NoFrame, "There is no frame to segment."};
    if (previous.frame.empty() || previous.maskImage.empty() || previous.frame.size() != next.frame.size())
        return {RunStatus::Refused, "The previous frame has no result of this size to carry on."};

    cv::Mat prevAlpha = previous.alphaImage.empty() ? previous.maskImage : previous.alphaImage;
    CarriedSeeds carried = CarrySeeds(previous.frame, previous.maskImage, prevAlpha, next.frame, method);
    const bool correctionHasForeground =
        std::any_of(correction.begin(), correction.end(), [](const SessionStroke& s) { return s.kind == Foreground; });
    if (!carried.objectPresent && !correctionHasForeground) {
        // Gone: nothing to segment, and an empty result is the truth.
        next.maskImage = cv::Mat::zeros(next.frame.size(), CV_8UC1);
        next.alphaImage = cv::Mat::zeros(next.frame.size(), CV_8UC1);
        next.foregroundImage = cv::Mat(next.frame.size(), CV_8UC3, cv::Scalar(255, 255, 255));
        next.backgroundImage = next.frame.clone();
        next.seedImage = carried.seedImage;
        return {};
    }
    // The redraw of the seed image (when strokes are added) starts from the
    // carried seeds and frees them near the correction strokes.
    next.baseSeeds = carried.seedImage;
    next.seedImage = carried.seedImage;
    for (StrokeKind kind : {HardBoundary, SoftBoundary})
        for (const Stroke& s : WarpStrokes(previous.strokes[kind], carried.flow))
            next.AddStroke(kind, s);
    for (const SessionStroke& s : correction)
        next.AddStroke(s.kind, s.stroke);
    // The colour models go along with the seeds: the next segmenter starts from
    // the previous frame's models instead of fitting new ones from scratch.
    const ColourModels models = carryModels && previous.segmenter && previous.params.method == next.params.method
                                    ? previous.segmenter->FinalColourModels()
                                    : ColourModels();
    const SegmenterFactory factory = next.makeSegmenter;
    if (models && !next.segmenterReady)
        next.makeSegmenter = [factory, models](const cv::Mat& frame, const SegmentParams& params) {
            std::unique_ptr<CSegment> segmenter = factory ? factory(frame, params) : BuildSegmenter(frame, params);
            if (segmenter)
                segmenter->CarryColourModels(models);
            return segmenter;
        };
    const RunResult result = RunSegmentation(next);
    next.makeSegmenter = factory;
    return result;
}
