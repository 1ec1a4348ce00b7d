/*
 * Builds the main window around one document and its view, and turns menu, toolbar and key
 * commands into calls on either of them. Commands are QAction objects in a map keyed by numeric
 * ID, so menus, toolbar and the locking during a run act on the same objects. Segmenting or
 * replaying a session first enters the results folder, then takes a detached job from the
 * document, gives it to the worker and returns it to the document in the completion callback. The
 * worker's Started, Progress and Finished signals close the commands, move the progress bar and
 * restore the commands. The functions that open a frame do not ask about unsaved work; the File
 * commands ask before calling them.
 */
#include "app/ui/MainFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QSlider>
#include <QToolBar>
#include <QWindow>

#include <utility>

#include "app/FrameSequence.h"
#include "app/ResultsFolder.h"
#include "app/ViewTransform.h"
#include "app/ui/Commands.h"
#include "app/ui/DebugImageWindows.h"
#include "app/ui/InputLock.h"
#include "app/ui/LogWindow.h"
#include "app/ui/OptionDlg.h"
#include "app/ui/ResultsFolderSetting.h"
#include "app/ui/RunWorker.h"
#include "app/ui/SequenceCommands.h"
#include "app/ui/LumeronView.h"
#include "app/ui/UserMessages.h"
#include "context/SessionFile.h"
#include "imaging/DebugWindows.h"
#include "imaging/DiagnosticLog.h"
#include "imaging/ImageFile.h"

namespace {

// Settings group holding the paths as File1, File2 and so on, newest first. StoreRecentFiles
// removes the whole group before rewriting it, so other settings must not be kept in it.
const char* const kRecentGroup = "Recent File List";
const char* const kDebugWindowsKey = "Settings/DebugWindows";
// Largest frame opened, in megapixels, checked from the file's header.
const char* const kMaxFrameMegapixelsKey = "Settings/MaxFrameMegapixels";

// A round swatch in a tool's pen colour, outlined so that white shows too.
QIcon SwatchIcon(const RgbColor& c)
{
    QPixmap pixmap(16, 16);
    // A new QPixmap has undefined pixels, so it is cleared before painting; the area outside the
    // circle stays transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(c.r, c.g, c.b));
    // The circle spans 2.5 to 13.5 and its one-pixel outline is centred on that edge, so it covers
    // 2 to 14 and leaves two clear pixels on each side of the 16-pixel icon.
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pixmap);
}

// Draws letters as an icon for commands that have no standard picture. One letter is drawn 12
// pixels high, several at 8 so that they fit the 16-pixel square: "P" gets 12, "Seg" and "1:1" get
// 8.
QIcon LetterIcon(const QString& letters)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setPixelSize(letters.size() > 1 ? 8 : 12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, letters);
    return QIcon(pixmap);
}

// The commands that change the work or the frame: closed while a run is on.
// Display commands (modes, zoom, overlay) stay open: they only change the picture.
const int kClosedDuringRun[] = {
    ID_FILE_NEW, ID_FILE_OPEN, ID_OPEN_FOLDER, ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS,
    ID_EXPORT_SESSION, ID_IMPORT_SESSION, ID_EXPORT_ALPHA_MASK, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
    ID_FILE_PRINT_SETUP, ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + 1, ID_FILE_MRU_FILE1 + 2, ID_FILE_MRU_FILE1 + 3,
    ID_EDIT_UNDO, ID_EDIT_REDO, ID_EDIT_CLEAR,
    ID_SELECT_FOREGROUND, ID_SELECT_BACKGROUND, ID_SELECT_HARD_BOUNDARY, ID_SELECT_SOFT_BOUNDARY, ID_SELECT_ERASER,
    ID_NARROWER_BRUSH, ID_WIDER_BRUSH, ID_OPTIONS, ID_SEGMENT,
    ID_PREVIOUS_FRAME, ID_NEXT_FRAME, ID_FIRST_FRAME, ID_LAST_FRAME, ID_PLAY_PAUSE,
    ID_PROPAGATE, ID_EXPORT_SEQUENCE,
};

// The image writer picks the format by the extension.
QString WithPngSuffix(const QString& path)
{
    // Changes just a name without an extension: "mask" becomes "mask.png", while "mask.bmp" stays
    // as typed. The result can therefore name another file than the save dialog asked about, which
    // ExportAlphaAndMaskTo has to handle.
    return QFileInfo(path).suffix().isEmpty() ? path + ".png" : path;
}

} // namespace

// The order of construction matters. The view comes before the menus, which connect commands to
// it; the menus come before the toolbar, which reuses their actions; the worker comes before
// BuildSequenceCommands, which passes it on. The status labels must exist before UpdateTitle,
// because that call writes into them.
CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent)
{
    m_view = new CLumeronView(m_document, this);
    setCentralWidget(m_view);
    BuildMenus();
    BuildToolBar();
    statusBar()->showMessage("Ready");
    // A permanent field: hovering over the commands clears the message line.
    m_runReport = new QLabel(this);
    statusBar()->addPermanentWidget(m_runReport);
    m_frameStatus = new QLabel(this);
    statusBar()->addPermanentWidget(m_frameStatus);
    m_resultsStatus = new QLabel(this);
    statusBar()->addPermanentWidget(m_resultsStatus);
    m_runProgress = new QProgressBar(this);
    // Progress fractions from 0 to 1 are multiplied by 1000 for this range, so the bar moves in
    // tenths of a percent.
    m_runProgress->setRange(0, 1000);
    m_runProgress->setMinimumWidth(260);
    m_runProgress->hide();
    statusBar()->addPermanentWidget(m_runProgress);
    m_cancelRun = new QPushButton("Cancel", this);
    m_cancelRun->setToolTip("Stop the run (Esc); the work stays as it was before it");
    // Clicking the button leaves the keyboard focus where it was.
    m_cancelRun->setFocusPolicy(Qt::NoFocus);
    m_cancelRun->hide();
    statusBar()->addPermanentWidget(m_cancelRun);
    connect(m_cancelRun, &QPushButton::clicked, this, &CMainFrame::OnCancelRun);
    // The action belongs to the window and appears in no menu; it exists for its shortcut. It is
    // enabled from Started to Finished, so outside a run Escape is not taken by it. Escape can
    // also arrive through the input lock and keyPressEvent, and those paths end in OnCancelRun as
    // well.
    auto* cancel = new QAction("Cancel Run", this);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setShortcutContext(Qt::WindowShortcut);
    cancel->setEnabled(false);
    addAction(cancel);
    connect(cancel, &QAction::triggered, this, &CMainFrame::OnCancelRun);

    m_worker = new CRunWorker(this);
    // Every run, whoever starts it, writes into the results folder.
    m_worker->SetPreparation([this](const QString&) { return EnterResultsFolderForRun(); });
    m_inputLock = new CInputLock(this);
    connect(m_inputLock, &CInputLock::EscapePressed, this, &CMainFrame::OnCancelRun);
    connect(m_worker, &CRunWorker::Started, this, &CMainFrame::OnRunStarted);
    connect(m_worker, &CRunWorker::Progress, this, &CMainFrame::OnRunProgress);
    connect(m_worker, &CRunWorker::Finished, this, &CMainFrame::OnRunFinished);
    // The action is the context object of both connections, so Qt drops them if the action is
    // deleted and the captured pointer is not used afterwards.
    connect(m_worker, &CRunWorker::Started, cancel, [cancel] { cancel->setEnabled(true); });
    connect(m_worker, &CRunWorker::Finished, cancel, [cancel] { cancel->setEnabled(false); });
    connect(m_view, &CLumeronView::RunReport, this, [this](const QString& text) {
        m_runReport->setText(text);
        m_runReport->repaint();
    });

    connect(m_view, &CLumeronView::StatusMessage, this, [this](const QString& text) {
        statusBar()->showMessage(text);
        // A run blocks the event loop: show the line before it starts.
        statusBar()->repaint();
    });
    connect(m_view, &CLumeronView::FrameChanged, this, &CMainFrame::UpdateTitle);
    connect(m_view, &CLumeronView::DisplayChanged, this, &CMainFrame::UpdateDisplayCommands);
    connect(m_view, &CLumeronView::WorkChanged, this, &CMainFrame::UpdateEditCommands);
    // Options dialogs are created by the view when asked for, so each one is connected as it is
    // announced; a changed folder then shows in the status bar while the dialog is still open.
    connect(m_view, &CLumeronView::OptionsOpened, this, [this](OptionDlg* dialog) {
        connect(dialog, &OptionDlg::ResultsFolderChanged, this, &CMainFrame::UpdateResultsStatus);
    });
    BuildSequenceCommands();

    // A QSettings built without arguments takes its location from the application's organisation
    // and application names, so these have to be set before this window is created.
    QSettings settings;
    // Off unless asked for: they are for looking into a run, not for everyday use.
    m_debugWindows = new CDebugImageWindows(this);
    const bool debugWindows = settings.value(kDebugWindowsKey, false).toBool();
    // Checking the action emits toggled, and so runs OnDebugWindows, when the stored value is
    // true. A stored false changes nothing on the unchecked action and emits nothing, which is why
    // the setting is also applied directly on the next line.
    Action(ID_DEBUG_WINDOWS)->setChecked(debugWindows);
    SetDebugWindowsEnabled(debugWindows);
    const double megapixels =
        settings.value(kMaxFrameMegapixelsKey, kDefaultMaxImagePixels / 1e6).toDouble();
    if (megapixels > 0.0 && megapixels <= 1000.0)
        m_document.maxFramePixels = static_cast<int64_t>(megapixels * 1e6);

    UpdateRecentFileMenu();
    UpdateTitle();
    UpdateDisplayCommands();
    // Comes after the menus, toolbar and status bar are filled, because the space they need is
    // part of the size measured here.
    FitWindowToScreen();
}

// Sizes the window for the open frame. It measures what the window adds around the viewport, lets
// WindowSizeForFrame choose an outer size within the screen's available area, resizes, moves a
// visible window back onto the screen and refits the view. For example, an outer size of 1040 x
// 800 with a viewport of 1000 x 650 gives 40 x 150 for everything around the picture.
void CMainFrame::FitWindowToScreen()
{
    // A maximized or full-screen window keeps its size, and the view is not refitted here either.
    if (isMaximized() || isFullScreen())
        return;
    // windowHandle() is null until the native window exists, as during construction; the primary
    // screen stands in for it then. That can be null too when no screen is connected.
    const QScreen* screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // In the screen's logical pixels, so that a high-density screen gets the same share of its area.
    const QRect available = screen->availableGeometry();
    const QSize viewport = m_view->viewport()->size();
    // Menus, toolbar, status bar, scroll bars and frame: what the window adds around the picture.
    const QSize chrome = (isVisible() ? frameGeometry().size() : sizeHint().expandedTo(size())) - viewport;
    const cv::Size frame = m_document.HasImage() ? cv::Size(m_document.imageWidth, m_document.imageHeight) : cv::Size();
    // Before the window is laid out the viewport's size need not fit inside the measured outer
    // size, so negative differences are raised to zero.
    const cv::Size fitted = WindowSizeForFrame(frame, {std::max(0, chrome.width()), std::max(0, chrome.height())},
                                               {available.width(), available.height()}, {1000, 700});
    // resize() takes the size inside the window's own frame.
    const QSize decoration = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    // The fitted size includes the window's frame but resize() does not. With an outer size of
    // 1040 x 800 and an inner one of 1024 x 761, 16 x 39 is taken off. A window not yet shown has
    // no frame to measure, so nothing is taken off.
    resize(QSize(fitted.width, fitted.height) - decoration);
    if (isVisible()) {
        // Keep the whole window on the screen.
        QRect placed = frameGeometry();
        // QRect::right() is left + width - 1, hence the + 1. With an available area from 0 to 1919
        // and a window 800 wide, left may be at most 1919 - 800 + 1 = 1120. For a window wider
        // than the screen that bound would fall below the lower one, which std::clamp does not
        // allow; the inner max prevents this and the window is aligned to the left edge.
        placed.moveLeft(std::clamp(placed.left(), available.left(), std::max(available.left(), available.right() - placed.width() + 1)));
        // The same rule vertically: a window taller than the available area is aligned to its top,
        // which keeps the title bar within reach.
        placed.moveTop(std::clamp(placed.top(), available.top(), std::max(available.top(), available.bottom() - placed.height() + 1)));
        move(placed.topLeft());
    }
    // The viewport may have a new size now, so the frame is fitted to it again.
    m_view->InitialUpdate();
}

// Copies the document's display state to the menu marks. setChecked does not emit triggered, the
// signal the view's slots are connected to, so calling this from DisplayChanged does not loop back
// into the view.
void CMainFrame::UpdateDisplayCommands()
{
    // Relies on the mode IDs following ID_VIEW_IMAGE in the order of the mode numbers. The action
    // group unchecks the previous mode by itself.
    if (QAction* mode = Action(ID_VIEW_IMAGE + m_document.displayMode))
        mode->setChecked(true);
    // The overlay counts as on in mode 0 alone, even if showOverlay is still set while another
    // mode is displayed. Qt flips a checkable action on a click before the view has handled it,
    // and this puts the mark back in line with the document.
    Action(ID_RESULT_OVERLAY)->setChecked(m_document.displayMode == 0 && m_document.showOverlay);
}

// Qt would delete the child widgets in the base class destructor, which runs after this class's
// members are destroyed. The view refers to the document, so it is deleted here by hand;
// takeCentralWidget() passes its ownership to the caller.
CMainFrame::~CMainFrame()
{
    // A run still on holds the document's context: it stops and gives it back first.
    m_worker->CancelAndWait();
    // The view and its option dialogs hold the document: they go before it does.
    delete takeCentralWidget();
    // A QPrinter is not a QObject and has no parent to delete it. The pointer is null if nothing
    // was printed, previewed or set up, and deleting null does nothing.
    delete m_printer;
}

QString CMainFrame::RunReport() const
{
    return m_runReport->text();
}

// Returns null for an ID that AddCommand has not registered. Many callers use the result without a
// check, so a command must be added before the code that sets its shortcut, icon or state.
QAction* CMainFrame::Action(int id) const
{
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Finds a top-level menu by its title without the mnemonic mark: "File" matches "&File". Returns
// null if there is none. The text is a copy, so removing the ampersand does not change the menu.
QMenu* CMainFrame::Menu(const QString& title) const
{
    for (QAction* action : menuBar()->actions()) {
        if (action->menu() && action->text().remove('&') == title)
            return action->menu();
    }
    return nullptr;
}

// Creates a command, owned by the window, and registers it under its ID for Action(). With a null
// menu it is registered but placed nowhere, and the caller puts it into a menu or toolbar.
// Registering an ID again replaces the map entry, while the earlier action lives on where it was
// added.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, const QString& prompt)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    // The tip is derived from the text, and would keep the menu's accelerator column.
    if (text.contains('\t')) {
        // "&Open...\tCtrl+O" gives the tip "Open": the text is cut at the tab, then the mnemonic
        // mark and the dots are removed.
        QString tip = text.left(text.indexOf('\t'));
        tip.remove('&');
        tip.remove("...");
        action->setToolTip(tip);
    }
    if (!prompt.isEmpty())
        action->setStatusTip(prompt);
    if (menu)
        menu->addAction(action);
    m_actions[id] = action;
    return action;
}

// Creates the commands menu by menu and connects them. Commands that need just the view go
// straight to its slots; those that need the worker, a file dialog or the question about unsaved
// work go to slots of this window. Recent files, display modes and tools use an ID plus an index,
// so those ID ranges must stay consecutive and in the order of the indices.
void CMainFrame::BuildMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    AddCommand(file, ID_FILE_NEW, "&New\tCtrl+N", "Create a new document");
    AddCommand(file, ID_FILE_OPEN, "&Open...\tCtrl+O", "Open an existing document");
    AddCommand(file, ID_OPEN_FOLDER, "Open &Folder...", "Open the first numbered frame of a folder");
    AddCommand(file, ID_FILE_CLOSE, "&Close", "Close the active document");
    AddCommand(file, ID_FILE_SAVE, "&Save\tCtrl+S", "Save the active document");
    AddCommand(file, ID_FILE_SAVE_AS, "Save &As...", "Save the active document with a new name");
    file->addSeparator();
    AddCommand(file, ID_EXPORT_SESSION, "Export Session...", "Save the strokes of every run and the options as a session file");
    AddCommand(file, ID_IMPORT_SESSION, "Import Session...", "Replay a session file on the open frame");
    AddCommand(file, ID_EXPORT_ALPHA_MASK, "Export Alpha and Mask...", "Save the alpha map and the mask as PNG files");
    file->addSeparator();
    AddCommand(file, ID_FILE_PRINT, "&Print...\tCtrl+P", "Print the active document");
    AddCommand(file, ID_FILE_PRINT_PREVIEW, "Print Pre&view", "Display full pages");
    AddCommand(file, ID_FILE_PRINT_SETUP, "P&rint Setup...", "Change the printer and printing options");
    file->addSeparator();
    // Shown, disabled, while the recent list is empty; UpdateRecentFileMenu hides it once there is
    // a path to offer.
    m_recentPlaceholder = file->addAction("Recent File");
    m_recentPlaceholder->setEnabled(false);
    // The entries are created once with empty text, and UpdateRecentFileMenu later gives each a
    // path or hides it. The handler reads the path from the action when it is clicked, because the
    // same entry stands for different files over time.
    for (int i = 0; i < kRecentFileCount; ++i) {
        m_recentActions[i] = AddCommand(file, ID_FILE_MRU_FILE1 + i, QString(), "Open this document");
        connect(m_recentActions[i], &QAction::triggered, this, [this, i] {
            const QString path = m_recentActions[i]->property("path").toString();
            if (path.isEmpty() || !MaybeSaveWork())
                return;
            // An entry that no longer opens leaves the list.
            if (!OpenFile(path))
                RemoveRecentFile(path);
        });
    }
    file->addSeparator();
    AddCommand(file, ID_APP_EXIT, "E&xit", "Quit the application");

    // The part of a menu text after the tab is only drawn. The shortcut works because it is set
    // here, so the two have to be changed together.
    Action(ID_FILE_NEW)->setShortcut(QKeySequence("Ctrl+N"));
    Action(ID_FILE_OPEN)->setShortcut(QKeySequence("Ctrl+O"));
    Action(ID_FILE_SAVE)->setShortcut(QKeySequence("Ctrl+S"));
    Action(ID_FILE_PRINT)->setShortcut(QKeySequence("Ctrl+P"));
    Action(ID_FILE_NEW)->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    Action(ID_FILE_OPEN)->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    Action(ID_FILE_SAVE)->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));

    connect(Action(ID_FILE_NEW), &QAction::triggered, this, &CMainFrame::OnFileNew);
    connect(Action(ID_FILE_OPEN), &QAction::triggered, this, &CMainFrame::OnFileOpen);
    connect(Action(ID_OPEN_FOLDER), &QAction::triggered, this, &CMainFrame::OnOpenFolder);
    connect(Action(ID_FILE_CLOSE), &QAction::triggered, this, &CMainFrame::OnFileClose);
    connect(Action(ID_FILE_SAVE), &QAction::triggered, this, &CMainFrame::OnFileSave);
    // Save As shares the slot of Save, which writes nothing and shows where results and strokes
    // can be exported.
    connect(Action(ID_FILE_SAVE_AS), &QAction::triggered, this, &CMainFrame::OnFileSave);
    connect(Action(ID_EXPORT_SESSION), &QAction::triggered, this, &CMainFrame::OnExportSession);
    connect(Action(ID_IMPORT_SESSION), &QAction::triggered, this, &CMainFrame::OnImportSession);
    connect(Action(ID_EXPORT_ALPHA_MASK), &QAction::triggered, this, &CMainFrame::OnExportAlphaAndMask);
    connect(Action(ID_FILE_PRINT), &QAction::triggered, this, &CMainFrame::OnPrint);
    connect(Action(ID_FILE_PRINT_PREVIEW), &QAction::triggered, this, &CMainFrame::OnPrintPreview);
    connect(Action(ID_FILE_PRINT_SETUP), &QAction::triggered, this, &CMainFrame::OnPrintSetup);
    // Goes through close() and so through closeEvent, which stops a run and asks about unsaved
    // work.
    connect(Action(ID_APP_EXIT), &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("&Edit");
    AddCommand(edit, ID_EDIT_UNDO, "&Undo\tCtrl+Z", "Undo the last stroke, clear or run");
    AddCommand(edit, ID_EDIT_REDO, "&Redo\tCtrl+Shift+Z", "Redo what was undone");
    edit->addSeparator();
    AddCommand(edit, ID_EDIT_CLEAR, "&Clear Strokes", "Remove every stroke of this frame");
    Action(ID_EDIT_UNDO)->setShortcut(QKeySequence::Undo);
    Action(ID_EDIT_REDO)->setShortcuts({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
    connect(Action(ID_EDIT_UNDO), &QAction::triggered, m_view, &CLumeronView::OnUndo);
    connect(Action(ID_EDIT_REDO), &QAction::triggered, m_view, &CLumeronView::OnRedo);
    connect(Action(ID_EDIT_CLEAR), &QAction::triggered, m_view, &CLumeronView::OnClearStrokes);

    QMenu* view = menuBar()->addMenu("&View");
    // An action group is exclusive by default, so checking one mode unchecks the others.
    auto* modes = new QActionGroup(this);
    const char* modeTexts[] = {"Image", "Seeds", "Alpha", "Foreground", "Background"};
    // Mode number, ID and key run in step: mode 2 is "Alpha", has the ID ID_VIEW_IMAGE + 2 and the
    // key 3.
    for (int mode = 0; mode < 5; ++mode) {
        QAction* action = AddCommand(view, ID_VIEW_IMAGE + mode, modeTexts[mode]);
        action->setCheckable(true);
        action->setShortcut(QKeySequence(QString::number(mode + 1)));
        modes->addAction(action);
        // Connected to triggered, which a user's choice emits and setChecked does not, so the
        // marks can be updated from code without setting the mode again.
        connect(action, &QAction::triggered, this, [this, mode] { m_view->OnDisplayMode(mode); });
    }
    Action(ID_VIEW_IMAGE)->setChecked(true);
    view->addSeparator();
    AddCommand(view, ID_RESULT_OVERLAY, "Result Overlay", "Tint the segmented foreground on the image and outline it");
    AddCommand(view, ID_FAINTER_OVERLAY, "Fainter Overlay", "Lower the opacity of the result overlay");
    AddCommand(view, ID_STRONGER_OVERLAY, "Stronger Overlay", "Raise the opacity of the result overlay");
    Action(ID_RESULT_OVERLAY)->setCheckable(true);
    Action(ID_RESULT_OVERLAY)->setShortcut(QKeySequence("O"));
    Action(ID_FAINTER_OVERLAY)->setShortcut(QKeySequence(","));
    Action(ID_STRONGER_OVERLAY)->setShortcut(QKeySequence("."));
    connect(Action(ID_RESULT_OVERLAY), &QAction::triggered, m_view, &CLumeronView::OnToggleOverlay);
    connect(Action(ID_FAINTER_OVERLAY), &QAction::triggered, m_view, &CLumeronView::OnFainterOverlay);
    connect(Action(ID_STRONGER_OVERLAY), &QAction::triggered, m_view, &CLumeronView::OnStrongerOverlay);
    AddCommand(view, ID_SWITCH_DRAW_STROKES, "Switch Draw Strokes");
    connect(Action(ID_SWITCH_DRAW_STROKES), &QAction::triggered, m_view, &CLumeronView::OnSwitchDrawStrokes);
    view->addSeparator();
    AddCommand(view, ID_ZOOM_IN, "Zoom In", "Zoom in on the frame");
    AddCommand(view, ID_ZOOM_OUT, "Zoom Out", "Zoom out of the frame");
    AddCommand(view, ID_ACTUAL_SIZE, "Actual Size", "Show the frame one image pixel to a screen pixel");
    AddCommand(view, ID_FIT_TO_WINDOW, "Fit to Window", "Show the whole frame as large as the window allows");
    // On a US keyboard plus is Shift with the = key, so the key is accepted without Shift as well.
    Action(ID_ZOOM_IN)->setShortcuts({QKeySequence("+"), QKeySequence("="), QKeySequence(QKeySequence::ZoomIn)});
    Action(ID_ZOOM_OUT)->setShortcuts({QKeySequence("-"), QKeySequence(QKeySequence::ZoomOut)});
    Action(ID_ACTUAL_SIZE)->setShortcut(QKeySequence("0"));
    Action(ID_FIT_TO_WINDOW)->setShortcut(QKeySequence("Ctrl+0"));
    connect(Action(ID_ZOOM_IN), &QAction::triggered, m_view, &CLumeronView::OnZoomIn);
    connect(Action(ID_ZOOM_OUT), &QAction::triggered, m_view, &CLumeronView::OnZoomOut);
    connect(Action(ID_ACTUAL_SIZE), &QAction::triggered, m_view, &CLumeronView::OnActualSize);
    connect(Action(ID_FIT_TO_WINDOW), &QAction::triggered, m_view, &CLumeronView::OnFitToWindow);
    view->addSeparator();
    AddCommand(view, ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar")->setCheckable(true);
    AddCommand(view, ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar")->setCheckable(true);
    // The toolbar does not exist yet, so this mark is set here and connected to it later, in
    // BuildToolBar.
    Action(ID_VIEW_TOOLBAR)->setChecked(true);
    Action(ID_VIEW_STATUS_BAR)->setChecked(true);
    connect(Action(ID_VIEW_STATUS_BAR), &QAction::toggled, statusBar(), &QWidget::setVisible);
    view->addSeparator();
    QAction* debug = AddCommand(view, ID_DEBUG_WINDOWS, "Debug Windows",
                                "Show the diagnostic images of a run in windows that follow it");
    debug->setCheckable(true);
    // Connected to toggled and not triggered, so that restoring the stored setting in the
    // constructor takes the same path as a click.
    connect(debug, &QAction::toggled, this, &CMainFrame::OnDebugWindows);

    QMenu* segment = menuBar()->addMenu("Segment");
    auto* tools = new QActionGroup(this);
    const char* toolTexts[] = {"Select Foreground", "Select Background", "Select Hard Boundary",
                               "Select Soft Boundary", "Select Eraser"};
    const char* toolPrompts[] = {"Foreground stroke", "Background stroke", "Hard boundary stroke",
                                 "Soft boundary stroke", "Eraser"};
    const char* toolKeys[] = {"F", "B", "H", "S", "E"};
    // The tool number is the index into the texts, prompts, keys and pen colours and the offset
    // from ID_SELECT_FOREGROUND. A new tool needs an entry in each of them, in the same position,
    // or the loop would read past an array's end or pair a tool with another's colour.
    for (int tool = 0; tool < kStrokeKindCount; ++tool) {
        QAction* action = AddCommand(segment, ID_SELECT_FOREGROUND + tool, toolTexts[tool], toolPrompts[tool]);
        action->setShortcut(QKeySequence(toolKeys[tool]));
        action->setCheckable(true);
        action->setIcon(SwatchIcon(kPenColor[tool]));
        tools->addAction(action);
        connect(action, &QAction::triggered, this, [this, tool] { m_view->OnSelectTool(tool); });
    }
    segment->addSeparator();
    AddCommand(segment, ID_NARROWER_BRUSH, "Narrower Brush", "Make the current tool's stroke narrower");
    AddCommand(segment, ID_WIDER_BRUSH, "Wider Brush", "Make the current tool's stroke wider");
    Action(ID_NARROWER_BRUSH)->setShortcut(QKeySequence("["));
    Action(ID_WIDER_BRUSH)->setShortcut(QKeySequence("]"));
    connect(Action(ID_NARROWER_BRUSH), &QAction::triggered, m_view, &CLumeronView::OnNarrowerBrush);
    connect(Action(ID_WIDER_BRUSH), &QAction::triggered, m_view, &CLumeronView::OnWiderBrush);
    segment->addSeparator();
    AddCommand(segment, ID_OPTIONS, "Options");
    connect(Action(ID_OPTIONS), &QAction::triggered, m_view, &CLumeronView::OnOptions);
    AddCommand(segment, ID_SEGMENT, "Segment", "Segment");
    // The main Return key and the keypad's Enter are different key codes in Qt.
    Action(ID_SEGMENT)->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    Action(ID_SEGMENT)->setIcon(LetterIcon("Seg"));
    // Handled by the window and not by the view, because a run needs the worker, the results
    // folder and the status bar.
    connect(Action(ID_SEGMENT), &QAction::triggered, this, &CMainFrame::OnSegment);

    QMenu* play = menuBar()->addMenu("Play");
    AddCommand(play, ID_PREVIOUS_FRAME, "Previous Frame", "Show the previous frame of the sequence");
    AddCommand(play, ID_NEXT_FRAME, "Next Frame", "Show the next frame of the sequence");
    AddCommand(play, ID_FIRST_FRAME, "First Frame", "Show the first frame of the sequence");
    AddCommand(play, ID_LAST_FRAME, "Last Frame", "Show the last frame of the sequence");
    AddCommand(play, ID_PLAY_PAUSE, "Play/Pause");
    Action(ID_PREVIOUS_FRAME)->setShortcuts({QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::Key_Left)});
    Action(ID_NEXT_FRAME)->setShortcuts({QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::Key_Right)});
    Action(ID_FIRST_FRAME)->setShortcut(QKeySequence(Qt::Key_Home));
    Action(ID_LAST_FRAME)->setShortcut(QKeySequence(Qt::Key_End));
    Action(ID_PLAY_PAUSE)->setEnabled(false);
    connect(Action(ID_FIRST_FRAME), &QAction::triggered, m_view, &CLumeronView::OnFirstFrame);
    connect(Action(ID_LAST_FRAME), &QAction::triggered, m_view, &CLumeronView::OnLastFrame);
    Action(ID_PREVIOUS_FRAME)->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    Action(ID_NEXT_FRAME)->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    connect(Action(ID_PREVIOUS_FRAME), &QAction::triggered, m_view, &CLumeronView::OnPreviousFrame);
    connect(Action(ID_NEXT_FRAME), &QAction::triggered, m_view, &CLumeronView::OnNextFrame);
    connect(Action(ID_PLAY_PAUSE), &QAction::triggered, m_view, &CLumeronView::OnPlayPause);

    QMenu* help = menuBar()->addMenu("&Help");
    AddCommand(help, ID_SHOW_LOG, "Show &Log", "Show the diagnostic lines of the runs, kept in the results folder");
    connect(Action(ID_SHOW_LOG), &QAction::triggered, this, &CMainFrame::OnShowLog);
    AddCommand(help, ID_APP_ABOUT, "&About Lumeron...", "Display program information, version number and copyright");
    connect(Action(ID_APP_ABOUT), &QAction::triggered, this, &CMainFrame::OnAbout);

    // Toolbar buttons of their own: play (without a command yet) and the three zoom buttons.
    const std::pair<int, const char*> buttons[] = {
        {ID_TOOLBAR_32815, "P"}, {ID_TOOLBAR_32797, "+"}, {ID_TOOLBAR_32799, "-"}, {ID_TOOLBAR_32800, "1:1"}};
    // Without a menu these are known just by their ID until BuildToolBar places them.
    for (const auto& [id, letters] : buttons)
        AddCommand(nullptr, id, QString())->setIcon(LetterIcon(letters));
    Action(ID_TOOLBAR_32815)->setEnabled(false);
    const std::pair<int, int> zoomButtons[] = {
        {ID_TOOLBAR_32797, ID_ZOOM_IN}, {ID_TOOLBAR_32799, ID_ZOOM_OUT}, {ID_TOOLBAR_32800, ID_ACTUAL_SIZE}};
    // A zoom button triggers the menu command, so both take the same path, and it borrows that
    // command's text for its tip.
    for (const auto& [button, command] : zoomButtons) {
        Action(button)->setToolTip(Action(command)->text());
        connect(Action(button), &QAction::triggered, Action(command), &QAction::trigger);
    }
}

// Fills the toolbar from a list of IDs in which 0 means a separator. The actions are those made by
// BuildMenus, so that function must have run and each ID listed must be registered.
void CMainFrame::BuildToolBar()
{
    m_toolBar = addToolBar("Toolbar");
    m_toolBar->setObjectName("toolbar");
    const int order[] = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0,
                         ID_SELECT_FOREGROUND, ID_SELECT_BACKGROUND, ID_SELECT_HARD_BOUNDARY,
                         ID_SELECT_SOFT_BOUNDARY, ID_SELECT_ERASER, ID_SEGMENT, 0,
                         ID_PREVIOUS_FRAME, ID_TOOLBAR_32815, ID_NEXT_FRAME, 0,
                         ID_TOOLBAR_32797, ID_TOOLBAR_32799, ID_TOOLBAR_32800};
    for (int id : order) {
        if (id == 0)
            m_toolBar->addSeparator();
        else
            m_toolBar->addAction(Action(id));
    }
    m_toolBar->addSeparator();
    // addWidget() returns the action that stands for the slider in the toolbar. It carries the
    // overlay's ID as data, but it is not in m_actions, where that ID means the menu command.
    m_toolBar->addWidget(m_view->NewOpacitySlider(m_toolBar))->setData(ID_RESULT_OVERLAY);
    connect(Action(ID_VIEW_TOOLBAR), &QAction::toggled, m_toolBar, &QWidget::setVisible);
    // Mark and toolbar follow each other, so the mark stays right when the toolbar is hidden other
    // than through the menu. The two connections do not chase each other, because setChecked emits
    // toggled just when the state changes.
    connect(m_toolBar, &QToolBar::visibilityChanged, Action(ID_VIEW_TOOLBAR), &QAction::setChecked);
}

// Opens one frame and brings marks, view, recent list and title into line with it. Returns false
// after showing the error itself, so callers need no message of their own. Unsaved work is not
// asked about here; a caller that could lose some calls MaybeSaveWork first.
bool CMainFrame::OpenFile(const QString& typed)
{
    // Runs change the working folder: a relative path would name another file later.
    const QString path = QFileInfo(typed).isRelative() ? QFileInfo(typed).absoluteFilePath() : typed;
    std::string error;
    // toStdString() gives UTF-8, and fromStdString() reads it back the same way, so paths and
    // messages keep their non-ASCII characters between the window and the document.
    if (!m_document.Open(path.toStdString(), error)) {
        ShowUserMessage(this, MessageKind::Warning, "Lumeron", QString::fromStdString(error));
        return false;
    }
    Action(ID_VIEW_IMAGE)->setChecked(true);
    // The tool marks follow the tool the document holds now, whatever was checked before.
    if (QAction* tool = Action(ID_SELECT_FOREGROUND + m_document.currentTool))
        tool->setChecked(true);
    m_view->InitialUpdate();
    // Added after the open succeeded, so a file that cannot be read does not enter the list. The
    // path is made absolute because entries are compared as text.
    AddRecentFile(QFileInfo(path).absoluteFilePath());
    UpdateTitle();
    UpdateEditCommands();
    statusBar()->showMessage("Ready");
    return true;
}

// An empty path from FirstFrameInFolder means failure, with the reason in `error`. Otherwise the
// frame found goes through OpenFile, so the recent list receives that frame and not the folder.
bool CMainFrame::OpenFolder(const QString& folder)
{
    std::string error;
    const std::string first = FirstFrameInFolder(folder.toStdString(), error);
    if (first.empty()) {
        ShowUserMessage(this, MessageKind::Warning, "Lumeron", QString::fromStdString(error));
        return false;
    }
    return OpenFile(QString::fromStdString(first));
}

// Opens the first argument after the program's name, a file or a folder, and ignores further ones.
// The result is true in every case, even if the target could not be opened.
bool CMainFrame::ProcessCommandLine(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return true;
    const QString target = arguments.at(1);
    // A failure is reported and the window opens empty, ready for File > Open.
    if (QFileInfo(target).isDir())
        OpenFolder(target);
    else if (!QFileInfo::exists(target))
        ShowUserMessage(this, MessageKind::Warning, "Lumeron",
                        QString("Cannot open \"%1\": there is no such file or folder.").arg(target));
    else
        OpenFile(target);
    return true;
}

// Returns true when the caller may go on and let the current work go. That is so if there is
// nothing unsaved, if the user discards it, or if it was written to a file. Cancel, an answer
// other than the first two buttons, a dismissed file dialog and a failed save return false, and
// the caller must then leave the document alone.
bool CMainFrame::MaybeSaveWork()
{
    if (!m_document.HasUnsavedWork())
        return true;
    const int answer = AskUser(this, "Lumeron",
                               "Strokes or results have not been saved in a session. Save them first?",
                               {"Save Session...", "Discard", "Cancel"});
    if (answer == 1)
        return true;
    if (answer != 0)
        return false;
    const QString path =
        AskSavePath(this, "Save Session", "session.json", "Lumeron sessions (*.json);;All Files (*)");
    return !path.isEmpty() && ExportSessionTo(path);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A run is cancelled first: its work would be dropped anyway, and the
    // question about unsaved work must be about the work as it was.
    m_worker->CancelAndWait();
    // Answering Cancel keeps the window open, but a run that was on has already been stopped by
    // then.
    if (MaybeSaveWork())
        event->accept();
    else
        event->ignore();
}

QString CMainFrame::FrameStatus() const
{
    return m_frameStatus->text();
}

void CMainFrame::UpdateEditCommands()
{
    Action(ID_EDIT_UNDO)->setEnabled(m_document.CanUndo());
    Action(ID_EDIT_REDO)->setEnabled(m_document.CanRedo());
    m_frameStatus->setText(QString::fromStdString(m_document.FrameStatus()));
}

// The broadest refresh, for when another frame or none is open: besides the title it updates the
// results folder, undo and redo, the frame status and the display marks.
void CMainFrame::UpdateTitle()
{
    const QString name = m_document.HasImage()
                             ? QFileInfo(QString::fromStdString(m_document.framePath)).fileName()
                             : QString("Untitled");
    setWindowTitle(name + " - Lumeron");
    UpdateResultsStatus();
    UpdateEditCommands();
    // The display-mode marks follow the document (an open resets it to Image).
    UpdateDisplayCommands();
}

// Reads the stored paths, newest first. Empty slots are skipped, so a missing File2 between File1
// and File3 gives a list of two.
QStringList CMainFrame::RecentFiles() const
{
    QSettings settings;
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = settings.value(QString("%1/File%2").arg(kRecentGroup).arg(i)).toString();
        if (!path.isEmpty())
            files << path;
    }
    return files;
}

// Writes at most kRecentFileCount paths and rebuilds the menu. The group is cleared first;
// otherwise going from three paths to two would leave the old File3 behind.
void CMainFrame::StoreRecentFiles(const QStringList& files)
{
    QSettings settings;
    settings.remove(kRecentGroup);
    for (int i = 0; i < files.size() && i < kRecentFileCount; ++i)
        settings.setValue(QString("%1/File%2").arg(kRecentGroup).arg(i + 1), files[i]);
    UpdateRecentFileMenu();
}

// Moves a known path to the front instead of listing it twice: adding c to a, b, c gives c, a, b.
// The oldest path drops out when the list is longer than StoreRecentFiles keeps.
void CMainFrame::AddRecentFile(const QString& path)
{
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    StoreRecentFiles(files);
}

void CMainFrame::RemoveRecentFile(const QString& path)
{
    QStringList files = RecentFiles();
    files.removeAll(path);
    StoreRecentFiles(files);
}

void CMainFrame::UpdateRecentFileMenu()
{
    const QStringList files = RecentFiles();
    m_recentPlaceholder->setVisible(files.isEmpty());
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* action = m_recentActions[i];
        if (i < files.size()) {
            // The ampersand makes the number the entry's mnemonic. The text shows the platform's
            // separators, while the property below keeps the path as stored, for opening and for
            // removal from the list.
            action->setText(QString("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(files[i])));
            action->setProperty("path", files[i]);
            action->setVisible(true);
        } else {
            // An empty path makes the entry's handler return without doing anything.
            action->setProperty("path", QString());
            action->setVisible(false);
        }
    }
}

void CMainFrame::OnFileNew()
{
    // A new document is an empty one: the frame goes, the options stay.
    if (MaybeSaveWork())
        m_view->OnClose();
}

void CMainFrame::OnFileClose()
{
    if (MaybeSaveWork())
        m_view->OnClose();
}

void CMainFrame::OnFileOpen()
{
    const QString path =
        QFileDialog::getOpenFileName(this, "Open", QString(), QString::fromStdString(ImageFileFilter()));
    // The question about unsaved work comes after the file dialog, so a user who cancels the
    // dialog is not asked.
    if (path.isEmpty() || !MaybeSaveWork())
        return;
    OpenFile(path);
}

void CMainFrame::OnOpenFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "Open Folder");
    if (folder.isEmpty() || !MaybeSaveWork())
        return;
    OpenFolder(folder);
}

void CMainFrame::OnFileSave()
{
    // Frames are never written back: saving must not touch any file.
    ShowUserMessage(this, MessageKind::Information, "Lumeron",
                    "Lumeron does not save frames. Use File > Export Alpha and Mask... for the result "
                    "or File > Export Session... for the strokes.");
}

// Paints the composed picture on one page of `printer`, for both direct printing and the preview.
// The picture is copied because ComposedImage shares the view's buffer, which the next paint of
// the view would overwrite.
void CMainFrame::PrintTo(QPrinter* printer)
{
    const QImage picture = m_view->ComposedImage().copy();
    if (picture.isNull())
        return;
    QPainter painter(printer);
    // Fit the frame to the page, keeping its shape.
    const QRect page = painter.viewport();
    // A picture of 2000 x 1000 on a page of 4000 x 6000 is scaled to 4000 x 2000. Setting that as
    // the viewport and the picture's rectangle as the window lets the drawing below use image
    // coordinates. A picture smaller than the page is enlarged in the same way.
    QSize size = picture.size();
    size.scale(page.size(), Qt::KeepAspectRatio);
    painter.setViewport(page.x(), page.y(), size.width(), size.height());
    painter.setWindow(picture.rect());
    painter.drawImage(0, 0, picture);
}

void CMainFrame::OnPrint()
{
    // Created at first use and kept, so settings chosen in the setup or print dialog carry over to
    // later prints and previews. The destructor deletes it.
    if (!m_printer)
        m_printer = new QPrinter(QPrinter::HighResolution);
    QPrintDialog dialog(m_printer, this);
    if (dialog.exec() == QDialog::Accepted)
        PrintTo(m_printer);
}

void CMainFrame::OnPrintPreview()
{
    if (!m_printer)
        m_printer = new QPrinter(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(m_printer, this);
    // The preview emits this whenever it has to lay out its pages again, for instance after a
    // change of paper, so PrintTo may run several times for one preview.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &CMainFrame::PrintTo);
    dialog.exec();
}

void CMainFrame::OnPrintSetup()
{
    if (!m_printer)
        m_printer = new QPrinter(QPrinter::HighResolution);
    QPageSetupDialog dialog(m_printer, this);
    dialog.exec();
}

void CMainFrame::OnAbout()
{
    // The text is shown as HTML, so the folder is escaped; an ampersand or angle bracket in its
    // name would otherwise be read as markup. Version and folder text go into one arg() call,
    // which replaces both in a single pass and leaves a "%1" inside a folder's name alone.
    QMessageBox::about(this, "About Lumeron",
                       QString("<b>Lumeron</b> Version %1<br>Cuts a foreground object out of the frames of an "
                               "image sequence.<br><br>%2")
                           .arg(LUMERON_VERSION,
                                ResultsFolder().isEmpty()
                                    ? QString("The files of each run go to a folder \"%1\" beside its frames, "
                                              "unless Segment &gt; Options names another.")
                                          .arg(kResultsFolderName)
                                    : QString("The files of each run go to %1")
                                          .arg(QDir::toNativeSeparators(ResultsFolder()).toHtmlEscaped())));
}

bool CMainFrame::ExportSessionTo(const QString& path)
{
    std::string error;
    if (!SaveSession(path.toStdString(), m_document.RecordedSession(), error)) {
        ShowUserMessage(this, MessageKind::Warning, "Export Session", QString::fromStdString(error));
        return false;
    }
    // Marked after the file was written, so a failed save still counts as unsaved work and
    // MaybeSaveWork asks again.
    m_document.MarkSaved();
    statusBar()->showMessage(QString("Session saved to %1").arg(path));
    return true;
}

// Loads a session and replays the runs of one of its frames on a frame of the document. The
// function returns once the worker has been asked to start; the replay's outcome is reported by
// the callback. A false result can come after a frame was opened or changed, for instance when the
// results folder cannot be entered.
bool CMainFrame::ImportSessionFrom(const QString& path)
{
    Session session;
    std::string error;
    // Read before the question about unsaved work, so a file that cannot be loaded costs the user
    // no decision.
    if (!LoadSession(path.toStdString(), session, error)) {
        ShowUserMessage(this, MessageKind::Warning, "Import Session", QString::fromStdString(error));
        return false;
    }
    // The replay replaces the work of the frame it lands on.
    if (!MaybeSaveWork())
        return false;
    // Without an open frame, the session's own frame is opened first.
    if (!m_document.HasImage()) {
        if (session.frame.empty()) {
            ShowUserMessage(this, MessageKind::Warning, "Import Session",
                            "Open a frame first: the session names none.");
            return false;
        }
        if (!OpenFile(QString::fromStdString(session.frame)))
            return false;
    }
    // Runs made on another frame: the user says where they go.
    const std::vector<int32_t> frames = SessionFrames(session);
    // The frame whose recorded runs are replayed, at first the open one. If the session has runs
    // on frame 5 but not on the open frame 8, the user chooses between "Frame 005" and "Frame 008
    // (open)". The choice decides where the runs land; they are taken from frame 5 either way. For
    // a session with several frames, the first one listed is offered.
    int32_t source = m_document.frameNumber;
    if (!frames.empty() && std::find(frames.begin(), frames.end(), source) == frames.end()) {
        const int32_t named = frames.front();
        const int answer = AskUser(
            this, "Import Session",
            QString("The session was made on frame %1, but frame %2 is open. Apply it to which frame?")
                .arg(named, 3, 10, QChar('0'))
                .arg(m_document.frameNumber, 3, 10, QChar('0')),
            {QString("Frame %1").arg(named, 3, 10, QChar('0')),
             QString("Frame %1 (open)").arg(m_document.frameNumber, 3, 10, QChar('0')), "Cancel"});
        if (answer == 0) {
            std::string error;
            // Unless the step ends in Loaded, the import stops here and no run is started.
            if (m_document.GoToFrame(named, error) != FrameStep::Loaded) {
                ShowUserMessage(this, MessageKind::Warning, "Import Session", QString::fromStdString(error));
                return false;
            }
            m_view->InitialUpdate();
            UpdateTitle();
        } else if (answer != 1) {
            return false;
        }
        source = named;
    }
    // Runs of other frames are left out, so the count in the final report is that of the chosen
    // frame.
    session.runs = RunsOfFrame(session, source);
    if (!EnterResultsFolderForRun())
        return false;
    m_runReport->clear();
    // Held by a shared pointer because the callback uses it after this function has returned.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    std::shared_ptr<DetachedReplay> replay = m_document.StartDetachedReplay(session);
    const size_t runs = session.runs.size();
    return m_worker->Start(
        "Import Session", [replay](RunProgress& progress) { replay->Work(&progress); },
        [this, replay, timer, runs](const RunOutcome& outcome) {
            // An exception that reached the worker arrives as text in the outcome. Turning it into
            // a Failed result lets the code below deal with a single status.
            if (!outcome.error.empty())
                replay->result = {RunStatus::Failed, outcome.error};
            // Called for each outcome, cancelled and failed ones included, and before anything is
            // repainted or reported.
            m_document.FinishDetachedReplay(*replay);
            const double seconds = timer->elapsed() / 1000.0;
            m_view->viewport()->update();
            UpdateEditCommands();
            if (replay->result.status == RunStatus::Cancelled || outcome.cancelled) {
                m_runReport->setText("Cancelled");
                statusBar()->showMessage("Cancelled: the frame's work and files are as they were.");
                return;
            }
            if (replay->result.status != RunStatus::Done) {
                m_runReport->setText("Session not replayed");
                ShowUserMessage(this, MessageKind::Warning, "Import Session",
                                QString::fromStdString(replay->result.message) +
                                    "\nNothing of the session was kept.");
                return;
            }
            m_view->ShowResult();
            UpdateTitle();
            m_runReport->setText(QString("Replayed %1 runs in %2 s").arg(runs).arg(seconds, 0, 'f', 2));
        });
}

// Runs the segmentation on the worker. The document hands out a detached run, the worker executes
// it, and the callback gives it back and reports how it ended. The command does nothing without a
// frame, while another run is on or in the middle of a stroke, which Enter could otherwise
// interrupt.
void CMainFrame::OnSegment()
{
    if (!m_document.HasImage() || m_worker->Busy() || m_view->isDrawing)
        return;
    // Before the run takes its "before" state: the files it replaces are the results folder's.
    if (!EnterResultsFolderForRun())
        return;
    m_runReport->clear();
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // The work function and the callback each hold a share of the run, so it lives until the later
    // of them is released.
    std::shared_ptr<DetachedRun> run = m_document.StartDetachedRun();
    const bool started = m_worker->Start(
        "Segment", [run](RunProgress& progress) { run->Work(&progress); },
        [this, run, timer](const RunOutcome& outcome) {
            if (!outcome.error.empty()) {
                // Thrown past the pipeline's own guard: the segmenter may hold half a run.
                run->result = {RunStatus::Failed, outcome.error};
                run->context->segmenterReady = false;
            }
            // Comes before the repaint and the messages: the view paints from the document, and a
            // message box runs its own event loop in which such paints can happen.
            m_document.FinishDetachedRun(*run);
            const double seconds = timer->elapsed() / 1000.0;
            m_view->viewport()->update();
            UpdateEditCommands();
            switch (run->result.status) {
            case RunStatus::Done:
                m_view->ShowResult();
                m_runReport->setText(QString("Segmented in %1 s").arg(seconds, 0, 'f', 2));
                return;
            case RunStatus::Cancelled:
                m_runReport->setText("Cancelled");
                statusBar()->showMessage("Cancelled: the results, strokes and files are as they were.");
                return;
            // Covers failed and refused runs alike; the text shown is the one stored with the
            // result.
            default:
                m_runReport->setText("Not segmented");
                ShowUserMessage(this, MessageKind::Warning, "Segment", QString::fromStdString(run->result.message));
                return;
            }
        });
    if (!started) {
        // Refused before it began: the document takes its context back unchanged.
        run->result = {RunStatus::Refused, std::string()};
        m_document.FinishDetachedRun(*run);
    }
}

// Asks the worker to stop and returns at once; the commands stay closed until OnRunFinished.
// Disabling the button shows that the request was taken. Escape can call this at a moment when no
// run is on, and the check on Busy makes that harmless.
void CMainFrame::OnCancelRun()
{
    if (!m_worker->Busy())
        return;
    m_worker->Cancel();
    m_cancelRun->setEnabled(false);
    statusBar()->showMessage("Cancelling...");
}

// Catches an Escape that reaches the window as a plain key press instead of through the shortcut
// or the input lock. Other keys, and Escape outside a run, go to the base class.
void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_worker->Busy()) {
        OnCancelRun();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CMainFrame::OnRunStarted(const QString& title)
{
    m_closedCommands.clear();
    for (int id : kClosedDuringRun) {
        if (QAction* action = Action(id)) {
            // The state before the run is kept with each action. With nothing to redo, for
            // example, Redo is stored as disabled and is not switched on when the run ends.
            m_closedCommands.emplace_back(action, action->isEnabled());
            action->setEnabled(false);
        }
    }
    std::vector<QWidget*> others{m_view};
    // The options dialogs are descendants of the view and are found there by type. They are
    // disabled so that options cannot be edited in them during the run, and they are passed to the
    // lock together with the view.
    for (OptionDlg* dialog : m_view->findChildren<OptionDlg*>()) {
        dialog->setEnabled(false);
        others.push_back(dialog);
    }
    m_inputLock->Lock(m_view->viewport(), others);
    m_runProgress->setValue(0);
    m_runProgress->setFormat(title + "...");
    m_runProgress->show();
    m_cancelRun->setEnabled(true);
    m_cancelRun->show();
    // OnRunFinished recognises this line by its ending, "(Esc cancels)", so the two texts must be
    // changed together.
    statusBar()->showMessage(title + "...  (Esc cancels)");
}

void CMainFrame::OnRunProgress(RunStage stage, double fraction)
{
    // Each stage fills its share of the bar; a fraction moves within it.
    constexpr int kStages = static_cast<int>(RunStage::WritingFiles);
    // Stages are taken to be numbered from 1, with WritingFiles as the last. If there were eight,
    // the third one half done would give (3 - 1 + 0.5) / 8 = 0.3125, and the bar would stand at
    // 312. A stage numbered 0 would give a value below zero, which the clamp on the next line
    // raises to 0.
    const double done = (static_cast<int>(stage) - 1 + std::clamp(fraction, 0.0, 1.0)) / kStages;
    m_runProgress->setValue(static_cast<int>(1000 * std::clamp(done, 0.0, 1.0)));
    m_runProgress->setFormat(QString("%1: %2").arg(m_worker->Title(), RunStageName(stage)));
}

// Undoes what OnRunStarted did: restores the recorded command states, enables the dialogs,
// releases the input and hides the progress fields.
void CMainFrame::OnRunFinished()
{
    for (const auto& [action, enabled] : m_closedCommands)
        action->setEnabled(enabled);
    m_closedCommands.clear();
    for (OptionDlg* dialog : m_view->findChildren<OptionDlg*>())
        dialog->setEnabled(true);
    m_inputLock->Unlock();
    m_runProgress->hide();
    m_cancelRun->hide();
    // Clears just the two lines that belong to a running job. A message about the outcome, if one
    // is already shown, stays.
    if (statusBar()->currentMessage().endsWith("(Esc cancels)") || statusBar()->currentMessage() == "Cancelling...")
        statusBar()->clearMessage();
    // The states restored above date from before the run. The run may have changed what can be
    // undone or redone, so both are read from the document again.
    UpdateEditCommands();
}

bool CMainFrame::ExportAlphaAndMaskTo(const QString& typedAlpha, const QString& typedMask)
{
    // The save dialog asked about the name as typed; with ".png" added it can name another, existing file.
    const QString alphaPath = WithPngSuffix(typedAlpha);
    const QString maskPath = WithPngSuffix(typedMask);
    // Asks just when the added extension led to a different name that exists: "cut" becomes
    // "cut.png", and the question comes if that file is there. Both names are settled before
    // anything is written, so a refusal for the mask leaves the alpha file untouched too.
    for (const auto& [typed, path] : {std::pair(typedAlpha, alphaPath), std::pair(typedMask, maskPath)}) {
        if (typed != path && QFileInfo::exists(path) &&
            AskUser(this, "Export Alpha and Mask", QString("%1 already exists. Replace it?").arg(path),
                    {"Replace", "Cancel"}) != 0)
            return false;
    }
    std::string error;
    if (!ExportAlphaAndMask(*m_document.context, alphaPath.toStdString(), maskPath.toStdString(), error)) {
        ShowUserMessage(this, MessageKind::Warning, "Export Alpha and Mask", QString::fromStdString(error));
        return false;
    }
    statusBar()->showMessage(QString("Saved %1 and %2").arg(alphaPath, maskPath));
    return true;
}

void CMainFrame::OnExportSession()
{
    const QString path =
        QFileDialog::getSaveFileName(this, "Export Session", "session.json", "Lumeron sessions (*.json);;All Files (*)");
    if (!path.isEmpty())
        ExportSessionTo(path);
}

void CMainFrame::OnImportSession()
{
    const QString path =
        QFileDialog::getOpenFileName(this, "Import Session", QString(), "Lumeron sessions (*.json);;All Files (*)");
    if (!path.isEmpty())
        ImportSessionFrom(path);
}

void CMainFrame::OnExportAlphaAndMask()
{
    if (m_document.context->alphaImage.empty()) {
        ShowUserMessage(this, MessageKind::Information, "Export Alpha and Mask",
                        "There is no result to export yet: press Segment first.");
        return;
    }
    // completeBaseName() removes the last extension alone, so "shot.0012.png" suggests
    // "shot.0012_alpha.png" and keeps the frame number.
    const QString base = m_document.HasImage()
                             ? QFileInfo(QString::fromStdString(m_document.framePath)).completeBaseName()
                             : QString("frame");
    const QString alphaPath =
        QFileDialog::getSaveFileName(this, "Save Alpha Map", base + "_alpha.png", "PNG images (*.png)");
    if (alphaPath.isEmpty())
        return;
    // Starts in the folder just chosen for the alpha map. Cancelling this second dialog writes
    // neither file.
    const QString maskPath = QFileDialog::getSaveFileName(
        this, "Save Mask", QFileInfo(alphaPath).dir().filePath(base + "_mask.png"), "PNG images (*.png)");
    if (maskPath.isEmpty())
        return;
    ExportAlphaAndMaskTo(alphaPath, maskPath);
}

// Empty when no frame is open; callers treat that as having no folder to show.
QString CMainFrame::ResultsFolder() const
{
    return m_document.HasImage() ? ResultsFolderFor(QString::fromStdString(m_document.framePath)) : QString();
}

// Makes the open frame's results folder the one the next run writes to, and returns false, with a
// message shown, if that fails. Segment and the session import call it before they take a job from
// the document, and the worker has it as its preparation step, so it can be called more than once
// for the same run.
bool CMainFrame::EnterResultsFolderForRun()
{
    const QString folder = ResultsFolder();
    std::string error;
    if (!EnterResultsFolder(folder.toStdString(), error)) {
        UpdateResultsStatus();
        ShowUserMessage(this, MessageKind::Warning, "Lumeron",
                        QString::fromStdString(error) +
                            "\nNothing was run and nothing was written. Choose another results folder in "
                            "Segment > Options.");
        return false;
    }
    UpdateResultsStatus();
    // An open log window follows the log into the new folder. The comparison avoids setting the
    // same file again when the folder has not changed.
    if (m_logWindow && m_logWindow->Path() != QString::fromStdString(DiagnosticLogFile()))
        m_logWindow->SetPath(QString::fromStdString(DiagnosticLogFile()));
    return true;
}

void CMainFrame::UpdateResultsStatus()
{
    const QString folder = ResultsFolder();
    m_resultsStatus->setVisible(!folder.isEmpty());
    if (folder.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(folder);
    // Cut in the middle to 320 pixels so that the start and the end of a long path remain
    // readable; the tip below gives the path in full.
    m_resultsStatus->setText("Results: " + m_resultsStatus->fontMetrics().elidedText(shown, Qt::ElideMiddle, 320));
    m_resultsStatus->setToolTip(
        QString("Each run writes its files into %1, and its diagnostic lines into %2 there (Help > Show Log). "
                "Segment > Options changes the folder.")
            .arg(shown, kLogFileName));
}

void CMainFrame::OnShowLog()
{
    if (!m_logWindow)
        m_logWindow = new CLogWindow(this);
    QString path = QString::fromStdString(DiagnosticLogFile());
    // Before the first run of this program: the log the next run will add to, if there is one.
    if (path.isEmpty() && !ResultsFolder().isEmpty())
        path = QDir(ResultsFolder()).filePath(kLogFileName);
    if (m_logWindow->Path() != path)
        m_logWindow->SetPath(path);
    // An already open log window can be hidden or lie behind others, so it is both shown and
    // raised.
    m_logWindow->show();
    m_logWindow->raise();
}

void CMainFrame::OnDebugWindows(bool on)
{
    SetDebugWindowsEnabled(on);
    QSettings().setValue(kDebugWindowsKey, on);
}

namespace {

// Puts `action` right after `anchor` in a menu or toolbar.
void InsertAfter(QWidget* container, QAction* anchor, QAction* action)
{
    // In the list A, B, C, inserting after B means inserting before C. After C, or with an anchor
    // that is not found, the action before which to insert is null, and Qt then appends.
    const QList<QAction*> actions = container->actions();
    const int at = actions.indexOf(anchor);
    container->insertAction(at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr, action);
}

} // namespace

// Adds the commands that work on several frames. It runs after the menus, the toolbar and the
// worker exist, because it places its actions next to existing ones and hands the worker to the
// object that carries them out.
void CMainFrame::BuildSequenceCommands()
{
    m_sequence = new CSequenceCommands(*this, m_document, *m_view, *m_worker);
    QAction* propagate = AddCommand(nullptr, ID_PROPAGATE, "Propagate...",
                                    "Carry this frame's result frame by frame to a later frame");
    propagate->setShortcut(QKeySequence("P"));
    propagate->setToolTip("Propagate (P)");
    propagate->setIcon(LetterIcon("Pro"));
    // AddCommand received no menu, since it would have appended the command at the end; here it
    // goes directly below Segment, and into the toolbar beside the same action.
    InsertAfter(Menu("Segment"), Action(ID_SEGMENT), propagate);
    InsertAfter(m_toolBar, Action(ID_SEGMENT), propagate);
    QAction* exportSequence = AddCommand(nullptr, ID_EXPORT_SEQUENCE, "Export Sequence...",
                                         "Save the alpha map, mask and cut-out of every frame with a result into a folder");
    InsertAfter(Menu("File"), Action(ID_EXPORT_ALPHA_MASK), exportSequence);
    connect(propagate, &QAction::triggered, m_sequence, &CSequenceCommands::OnPropagate);
    connect(exportSequence, &QAction::triggered, m_sequence, &CSequenceCommands::OnExportSequence);

    connect(m_sequence, &CSequenceCommands::StatusMessage, this, [this](const QString& text) {
        // The last Segment's report no longer describes the work, and its room
        // in the status bar is what the outcome needs to be read whole.
        m_runReport->clear();
        statusBar()->showMessage(text);
    });
    // The frame being done, in the run's progress bar.
    connect(m_sequence, &CSequenceCommands::Progress, this, [this](const QString& text, double fraction) {
        // Progress that arrives with no run on is dropped, so it cannot write into the hidden bar.
        if (!m_worker->Busy())
            return;
        // The fraction is placed directly on the bar's scale, without the division into stages
        // made in OnRunProgress: 0.25 sets 250.
        m_runProgress->setValue(static_cast<int>(1000 * std::clamp(fraction, 0.0, 1.0)));
        m_runProgress->setFormat(text);
    });
    // Results of the sequence may concern the frame on show, so the picture is repainted and undo,
    // redo and the frame status are read again.
    connect(m_sequence, &CSequenceCommands::FramesChanged, this, [this] {
        m_view->viewport()->update();
        UpdateEditCommands();
    });
}
