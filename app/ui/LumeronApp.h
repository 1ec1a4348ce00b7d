#pragma once

#include <memory>

#include <QApplication>
#include <QStringList>

class CMainFrame;

// The setting that names the folder every run writes its files into.
extern const char* const kResultsFolderKey;
// The results folder: the setting when it is set, otherwise "Lumeron" in the user's
// pictures folder.
QString ResultsFolder();
// Makes the results folder (created when missing) the working folder, so that the
// files of every run land there wherever the program was started from. Returns the
// command line with the frame argument made absolute first, so that it still opens.
// A folder that cannot be used is reported and the working folder stays as it was.
QStringList EnterResultsFolder(const QStringList& arguments);

// The application object: settings location, the main window and the command
// line (an optional frame file or folder to open).
class CLumeronApp : public QApplication {
    Q_OBJECT
public:
    CLumeronApp(int& argc, char** argv);
    ~CLumeronApp() override;

    // Creates and shows the main window and opens what the command line names;
    // a frame that cannot be opened is reported and the window stays, empty.
    bool InitInstance();
    CMainFrame* MainFrame() const { return m_mainFrame.get(); }

private:
    std::unique_ptr<CMainFrame> m_mainFrame;
};
