#include "app/ui/LumeronApp.h"

#include <QFileInfo>

#include "app/ui/MainFrame.h"

QStringList WithAbsoluteFrame(const QStringList& arguments)
{
    QStringList result = arguments;
    if (result.size() > 1 && !result[1].isEmpty())
        result[1] = QFileInfo(result[1]).absoluteFilePath();
    return result;
}

CLumeronApp::CLumeronApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Settings live under the program's own name.
    setOrganizationName("Lumeron");
    setApplicationName("Lumeron");
    setApplicationVersion(LUMERON_VERSION);
}

CLumeronApp::~CLumeronApp() = default;

bool CLumeronApp::InitInstance()
{
    const QStringList commandLine = WithAbsoluteFrame(arguments());
    m_mainFrame = std::make_unique<CMainFrame>();
    // Shown first, so that a frame that does not open is reported over the (empty) window.
    m_mainFrame->show();
    if (!m_mainFrame->ProcessCommandLine(commandLine))
        return false;
    m_mainFrame->FitWindowToScreen();
    return true;
}
