#pragma once

#include <string>

#include <opencv2/core.hpp>

// Process-wide switch for the diagnostic windows that wait for a key. Off by
// default, so tests and batch runs never block; the desktop program turns it on.
void SetDebugWindowsEnabled(bool enabled);
bool DebugWindowsEnabled();

// Shows `image` in a window named `name` at (100, 100), waits for a key and
// closes it, but only while the switch is on.
void ShowDebugWindow(const std::string& name, const cv::Mat& image);
