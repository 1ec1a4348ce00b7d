/*
 * Sends diagnostic images, while an atomic switch is on, either to an installed sink or to a
 * blocking OpenCV window. The window functions are looked up by name on first use and kept; if one
 * is missing, no window is shown. The sink is held by a shared pointer under a mutex, so it can be
 * replaced while another thread is still calling the old one.
 */
#include "imaging/DebugWindows.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "imaging/SharedLibrary.h"

#ifndef LUMERON_HIGHGUI_LIBRARY
#define LUMERON_HIGHGUI_LIBRARY ""
#endif

namespace {
std::atomic<bool> g_debugWindows{false};
std::mutex g_sinkMutex;
std::shared_ptr<const DebugImageSink> g_sink;

// OpenCV's window functions, loaded only when a window is first shown: the
// command line and the tests never show one, and linking the library would load
// it (and the GUI toolkit behind it) at every start.
struct WindowFunctions {
    using NameFunction = void (*)(const std::string&);
    // These types must agree with the mangled names looked up below; nothing checks a pointer
    // fetched by name.
    void (*named)(const std::string&, int) = nullptr;
    void (*move)(const std::string&, int, int) = nullptr;
    void (*show)(const std::string&, const cv::_InputArray&) = nullptr;
    int (*waitKey)(int) = nullptr;
    NameFunction destroy = nullptr;

    bool Complete() const { return named && move && show && waitKey && destroy; }
};

const WindowFunctions& Windows()
{
    // Initialised once, even with several threads arriving together. A failed lookup is kept too
    // and not tried again.
    static const WindowFunctions functions = [] {
        void* library = OpenSharedLibrary(LUMERON_HIGHGUI_LIBRARY);
        // The mangled form of a const std::string& parameter in libstdc++; the letters appended
        // after it give the further parameters, "ii" for two ints.
        const char* const name = "RKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
        WindowFunctions f;
        f.named = LibrarySymbol<decltype(f.named)>(library, (std::string("_ZN2cv11namedWindowE") + name + "i").c_str());
        f.move = LibrarySymbol<decltype(f.move)>(library, (std::string("_ZN2cv10moveWindowE") + name + "ii").c_str());
        f.show = LibrarySymbol<decltype(f.show)>(
            library, (std::string("_ZN2cv6imshowE") + name + "RKNS_11_InputArrayE").c_str());
        f.waitKey = LibrarySymbol<decltype(f.waitKey)>(library, "_ZN2cv7waitKeyEi");
        f.destroy = LibrarySymbol<decltype(f.destroy)>(library, (std::string("_ZN2cv13destroyWindowE") + name).c_str());
        return f;
    }();
    return functions;
}
} // namespace

bool DebugWindowLibraryAvailable()
{
    return Windows().Complete();
}

void SetDebugImageSink(DebugImageSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // An empty function is stored as null, which is what sends ShowDebugWindow to the window.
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
        // Only the pointer is copied under the lock. The sink runs outside it, so a slow one holds
        // up no other thread here and may itself call SetDebugImageSink.
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(name, image.clone());
        return;
    }
    const WindowFunctions& windows = Windows();
    if (!windows.Complete())
        return; // no window library: the image is not shown
    windows.named(name, 1 /* cv::WINDOW_AUTOSIZE */);
    windows.move(name, 100, 100);
    windows.show(name, image);
    windows.waitKey(0);
    windows.destroy(name);
}
