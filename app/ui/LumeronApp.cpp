#include "app/ui/LumeronApp.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "app/ui/MainFrame.h"
#include "app/ui/UserMessages.h"

const char* const kResultsFolderKey = "Settings/ResultsFolder";

QString ResultsFolder()
{
    const QString configured = QSettings().value(kResultsFolderKey).toString();
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir::fromNativeSeparators(configured));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).filePath("Lumeron");
}

QStringList EnterResultsFolder(const QStringList& arguments)
{
    QStringList result = arguments;
    if (result.size() > 1 && !result[1].isEmpty())
        result[1] = QFileInfo(result[1]).absoluteFilePath();
    const QString folder = ResultsFolder();
    // Started from the menu, the program works wherever the desktop put it, and from a
    // terminal wherever that was: neither need be a place the user can write or wants
    // result files in.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable() || !QDir::setCurrent(folder)) {
        ShowUserMessage(nullptr, MessageKind::Warning, "Lumeron",
                        QString("The results folder %1 cannot be created or written. The files of each run "
                                "go to %2 instead.")
                            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(QDir::currentPath())));
    }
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
    const QStringList commandLine = EnterResultsFolder(arguments());
    m_mainFrame = std::make_unique<CMainFrame>();
    // Shown first, so that a frame that does not open is reported over the (empty) window.
    m_mainFrame->show();
    if (!m_mainFrame->ProcessCommandLine(commandLine))
        return false;
    m_mainFrame->FitWindowToScreen();
    return true;
}
