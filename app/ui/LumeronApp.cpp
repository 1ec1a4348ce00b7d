#include "app/ui/LumeronApp.h"

#include "app/ui/MainFrame.h"

CLumeronApp::CLumeronApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setOrganizationName("Local AppWizard-Generated Applications");
    setApplicationName("Lumeron");
    setApplicationVersion(LUMERON_VERSION);
}

CLumeronApp::~CLumeronApp() = default;

bool CLumeronApp::InitInstance()
{
    m_mainFrame = std::make_unique<CMainFrame>();
    if (!m_mainFrame->ProcessCommandLine(arguments()))
        return false;
    m_mainFrame->show();
    return true;
}
