#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

// Process-wide switch for the diagnostic windows that wait for a key. Off by
// default, so tests and batch runs never block; the desktop program turns it on.
void SetDebugWindowsEnabled(bool enabled);
bool DebugWindowsEnabled();

// Where the images go while the switch is on. Called on the thread of the run
// with the run's image (its own copy): a window program posts it to its own
// thread and shows it there without stopping the run. Empty (the default): an
// image window that waits for a key, for the command line.
using DebugImageSink = std::function<void(const std::string& name, const cv::Mat& image)>;
void SetDebugImageSink(DebugImageSink sink);

// Hands `image` to the sink, or shows it in a window named `name` at (100, 100),
// waits for a key and closes it; only while the switch is on.
void ShowDebugWindow(const std::string& name, const cv::Mat& image);

// True when the window library for the default (no sink) can be loaded.
bool DebugWindowLibraryAvailable();
