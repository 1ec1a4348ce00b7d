#pragma once

#include <memory>

#include <QApplication>
#include <QStringList>

class CMainFrame;

// The command line with the frame argument made absolute: runs enter the
// results folder, and a relative frame path must still name the same file.
QStringList WithAbsoluteFrame(const QStringList& arguments);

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
