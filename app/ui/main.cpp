#include <cstdio>
#include <cstring>

#include "app/ui/LumeronApp.h"
#include "imaging/BlasThreads.h"
#include "imaging/HeapPages.h"

namespace {

const char* const kUsage =
    "Usage: lumeron [FRAME]\n"
    "Opens the desktop program, on FRAME when given (an image file whose name carries a\n"
    "three-digit frame number before its first '.', e.g. frame000.jpg).\n"
    "Every run writes its files into the results folder (see lumeron(1)).\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    // Before any thread allocates.
    UseOneHeapForAllThreads();
    KeepBlasToCallingThread();
    // Answered before the application object exists, so that neither needs a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumeron %s\n", LUMERON_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Sizes in logical pixels, scaled for high-density screens; set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    CLumeronApp app(argc, argv);
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
