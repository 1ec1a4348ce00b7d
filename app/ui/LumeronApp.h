#pragma once

#include <memory>

#include <QApplication>

class CMainFrame;

// The application object: settings location, the main window and the command
// line (an optional frame file to open).
class CLumeronApp : public QApplication {
    Q_OBJECT
public:
    CLumeronApp(int& argc, char** argv);
    ~CLumeronApp() override;

    // Creates and shows the main window; false when the frame named on the
    // command line cannot be opened, and the program then ends.
    bool InitInstance();
    CMainFrame* MainFrame() const { return m_mainFrame.get(); }

private:
    std::unique_ptr<CMainFrame> m_mainFrame;
};
