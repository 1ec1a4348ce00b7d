// Cost of one paint of the desktop view: the picture of the display mode (with
// the result's tint when there is one) and every stroke rasterised and overlaid,
// recomputed on each paint.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/LumeronDoc.h"

namespace {

void FillDocument(CLumeronDoc& doc, const cv::Size& size, int strokesPerKind)
{
    std::string error;
    const std::string sample = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";
    if (!doc.Open(sample, error))
        return;
    if (doc.image.size() != size) {
        cv::resize(doc.image, doc.image, size);
        doc.displayImage = doc.image.clone();
        doc.imageWidth = size.width;
        doc.imageHeight = size.height;
    }
    cv::RNG rng(7);
    for (int kind = 0; kind < kStrokeKindCount; ++kind) {
        for (int s = 0; s < strokesPerKind; ++s) {
            Stroke stroke{{}, doc.ToolWidth(kind)};
            for (int p = 0; p < 40; ++p)
                stroke.points.push_back({rng.uniform(0.0, double(size.width)), rng.uniform(0.0, double(size.height))});
            doc.AddStroke(static_cast<StrokeKind>(kind), stroke);
        }
    }
}

void BM_ComposeView(benchmark::State& state)
{
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    CLumeronDoc doc;
    FillDocument(doc, size, static_cast<int>(state.range(2)));
    if (doc.image.empty()) {
        state.SkipWithError("sample frame not found");
        return;
    }
    // With a result, the Image display carries the tinted overlay.
    if (state.range(3)) {
        cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
        cv::ellipse(mask, cv::Point(size.width / 2, size.height / 2), cv::Size(size.width / 4, size.height / 3), 0, 0,
                    360, cv::Scalar(255), cv::FILLED);
        doc.context->maskImage = mask;
    }
    // As the view paints: its buffers are kept from one paint to the next.
    cv::Mat canvas, overlay;
    for (auto _ : state) {
        ComposeView(doc, cv::Scalar::all(255), canvas, overlay);
        benchmark::DoNotOptimize(canvas.data);
    }
    state.SetItemsProcessed(state.iterations() * size.area());
}

} // namespace

BENCHMARK(BM_ComposeView)
    ->ArgNames({"width", "height", "strokes", "overlay"})
    ->Args({854, 480, 0, 0})
    ->Args({854, 480, 4, 0})
    ->Args({854, 480, 4, 1})
    ->Args({1280, 720, 4, 0})
    ->Args({1280, 720, 4, 1})
    ->Args({1280, 720, 20, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
