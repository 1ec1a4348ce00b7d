#include "imaging/DebugWindows.h"

#include <atomic>

#include <opencv2/highgui.hpp>

namespace {
std::atomic<bool> g_debugWindows{false};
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
    cv::namedWindow(name, cv::WINDOW_AUTOSIZE);
    cv::moveWindow(name, 100, 100);
    cv::imshow(name, image);
    cv::waitKey(0);
    cv::destroyWindow(name);
}
