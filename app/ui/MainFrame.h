#pragma once

#include <map>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "app/LumeronDoc.h"
#include "segment/RunProgress.h"

class CDebugImageWindows;
class CInputLock;
class CLumeronView;
class CRunWorker;
class CSequenceCommands;
struct RunOutcome;
class CLogWindow;
class QAction;
class QProgressBar;
class QPushButton;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;

// The main window: menus, toolbar and status bar around the one view. It owns
// the document.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CLumeronDoc& Document() { return m_document; }
    CLumeronView* View() const { return m_view; }
    // Runs Segment, session replays and other long work off the window's thread.
    CRunWorker* Worker() const { return m_worker; }
    // Propagate and Export Sequence.
    CSequenceCommands* SequenceCommands() const { return m_sequence; }
    // The run's diagnostic image windows (shown while View > Debug Windows is on).
    CDebugImageWindows* DebugWindows() const { return m_debugWindows; }
    // The log window of Help > Show Log (null until first shown).
    CLogWindow* LogWindow() const { return m_logWindow; }
    // The folder the runs of the open sequence write into (see ResultsFolderFor);
    // empty without a frame.
    QString ResultsFolder() const;
    // Creates and enters the results folder, with its log, before a run; says
    // why and returns false when it cannot, and then nothing may run.
    bool EnterResultsFolderForRun();
    QToolBar* ToolBar() const { return m_toolBar; }
    // The status-bar field that reports the last run.
    QString RunReport() const;
    // The action of a command number, or null.
    QAction* Action(int id) const;
    // The top-level menu with the given title (mnemonic markers ignored), or null.
    QMenu* Menu(const QString& title) const;

    // Opens a frame file as the open dialog, the recent-file list and the command
    // line do. A failure is reported to the user and leaves the document as it was.
    bool OpenFile(const QString& path);
    // Opens the first numbered frame of a folder; a folder without one is reported.
    bool OpenFolder(const QString& folder);
    // Start-up: opens the frame (or the first frame of the folder) named after
    // the program on the command line, if any. One that cannot be opened is
    // reported and leaves the window empty.
    bool ProcessCommandLine(const QStringList& arguments);
    // Before work is dropped (close, open, new, import): with unsaved strokes or
    // results, asks Save Session / Discard / Cancel. False: keep the work, stop.
    bool MaybeSaveWork();
    // The frame counter and the frames that hold work, as the status bar shows them.
    QString FrameStatus() const;
    QStringList RecentFiles() const;
    static constexpr int kRecentFileCount = 4;
    // The work of the export and import commands once their file is chosen.
    bool ExportSessionTo(const QString& path);
    // The replay runs on the worker: true when it started (or there were no
    // runs); how it ended shows in the run report when it is done.
    bool ImportSessionFrom(const QString& path);
    // Adds ".png" to a name without a suffix, and then asks before replacing a file.
    bool ExportAlphaAndMaskTo(const QString& alphaPath, const QString& maskPath);
    // Sizes the window for the open frame at up to 100%, within the screen, and fits the frame in it.
    void FitWindowToScreen();
    // Prints what the view shows, fitted to the page.
    void PrintTo(QPrinter* printer);

public slots:
    // Starts "Segment" on the worker; the result is shown when it is done.
    void OnSegment();
    // Stops the run at its next check (the Cancel button, Esc).
    void OnCancelRun();
    void OnFileNew();
    void OnFileOpen();
    void OnOpenFolder();
    void OnFileClose();
    void OnFileSave();
    void OnPrint();
    void OnPrintPreview();
    void OnPrintSetup();
    void OnAbout();
    void OnExportSession();
    void OnImportSession();
    void OnExportAlphaAndMask();
    void OnDebugWindows(bool on);
    void OnShowLog();
    // The status bar's field naming the results folder.
    void UpdateResultsStatus();
    void UpdateTitle();
    // Undo and Redo follow the history; the status bar follows the frame.
    void UpdateEditCommands();
    // The display-mode and overlay marks follow the document.
    void UpdateDisplayCommands();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc that no child took (and the window's shortcut missed) cancels a run.
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    // While a run is on, the commands that change the work, the canvas and the
    // option windows take no input; the status bar shows the run's progress.
    void OnRunStarted(const QString& title);
    void OnRunProgress(RunStage stage, double fraction);
    void OnRunFinished();

private:
    QAction* AddCommand(QMenu* menu, int id, const QString& text, const QString& prompt = QString());
    void BuildMenus();
    void BuildToolBar();
    // Writes the list (the first four entries) to the settings and the File menu.
    void StoreRecentFiles(const QStringList& files);
    void AddRecentFile(const QString& path);
    void RemoveRecentFile(const QString& path);
    void UpdateRecentFileMenu();
    // Propagate (Segment menu, toolbar) and Export Sequence (File menu).
    void BuildSequenceCommands();

    CLumeronDoc m_document;
    CLumeronView* m_view = nullptr;
    CRunWorker* m_worker = nullptr;
    CSequenceCommands* m_sequence = nullptr;
    CInputLock* m_inputLock = nullptr;
    CDebugImageWindows* m_debugWindows = nullptr;
    QProgressBar* m_runProgress = nullptr;
    QPushButton* m_cancelRun = nullptr;
    // The commands closed during a run, with whether each was enabled before.
    std::vector<std::pair<QAction*, bool>> m_closedCommands;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_runReport = nullptr;
    QLabel* m_frameStatus = nullptr;
    QLabel* m_resultsStatus = nullptr;
    CLogWindow* m_logWindow = nullptr;
    std::map<int, QAction*> m_actions;
    QAction* m_recentPlaceholder = nullptr;
    QAction* m_recentActions[kRecentFileCount] = {};
    QPrinter* m_printer = nullptr;
};
