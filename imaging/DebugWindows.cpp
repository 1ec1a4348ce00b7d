#include "imaging/DebugWindows.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <opencv2/highgui.hpp>

namespace {
std::atomic<bool> g_debugWindows{false};
std::mutex g_sinkMutex;
std::shared_ptr<const DebugImageSink> g_sink;
} // namespace

void SetDebugImageSink(DebugImageSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink ? std::make_shared<const DebugImageSink>(std::move(sink)) : nullptr;
}

void SetDebugWindowsEnabled(bool enabled)
{
    g_debugWindows = enabled;
}

bool DebugWindowsEnabled()
{
    return g_debugWindows;
}

void ShowDebugWindow(const std::string& name, const cv::Mat& image)
{
    if (!g_debugWindows)
        return;
    std::shared_ptr<const DebugImageSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(name, image.clone());
        return;
    }
    cv::namedWindow(name, cv::WINDOW_AUTOSIZE);
    cv::moveWindow(name, 100, 100);
    cv::imshow(name, image);
    cv::waitKey(0);
    cv::destroyWindow(name);
}
