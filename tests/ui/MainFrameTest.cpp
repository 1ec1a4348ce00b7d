/*
 * Drives the main window through its menus and actions and checks what a user would notice: texts,
 * shortcuts, titles, messages, the open document and the files left behind. Tests build their own
 * CMainFrame on the UiTest fixture, write small frames with WriteFrame and read reports from
 * Messages(). Questions and save names come from handlers that a test installs, so no dialog waits
 * for an answer. Settings outlive a window, and some tests use this by destroying one frame and
 * building another. Segmentation runs on a worker, so a test calls Worker()->Wait() before it
 * reads a result.
 */
#include <QAction>
#include <QFileInfo>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QSettings>
#include <QToolBar>

#include "UiTestSupport.h"
#include "app/ui/Commands.h"
#include "app/ui/LumeronView.h"
#include "app/ui/MainFrame.h"
#include "app/ui/RunWorker.h"
#include "context/SessionFile.h"
#include "imaging/DebugWindows.h"

namespace {

// The visible item texts of a menu, "-" for a separator.
QStringList Items(QMenu* menu)
{
    QStringList items;
    for (QAction* action : menu->actions()) {
        // Separators are tested before visibility, so a hidden separator still yields "-", while a
        // hidden command vanishes from the list.
        if (action->isSeparator())
            items << "-";
        else if (action->isVisible())
            items << action->text();
    }
    return items;
}

} // namespace

using MainFrameTest = UiTest;

// Whole lists are compared, so an added, moved, renamed or hidden command fails here, and so does
// a lost separator. The part of a text after the tab is the accelerator shown in the menu.
TEST_F(MainFrameTest, MenusCarryTheCommandsInOrder)
{
    CMainFrame frame;
    QStringList titles;
    for (QAction* action : frame.menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "Segment", "Play", "&Help"}));

    const struct {
        const char* menu;
        QStringList items;
    } menus[] = {
        {"File",
         {"&New\tCtrl+N", "&Open...\tCtrl+O", "Open &Folder...", "&Close", "&Save\tCtrl+S", "Save &As...", "-", "Export Session...",
          "Import Session...", "Export Alpha and Mask...", "Export Sequence...", "-", "&Print...\tCtrl+P", "Print Pre&view",
          "P&rint Setup...", "-", "Recent File", "-", "E&xit"}},
        {"Edit", {"&Undo\tCtrl+Z", "&Redo\tCtrl+Shift+Z", "-", "&Clear Strokes"}},
        {"View",
         {"Image", "Seeds", "Alpha", "Foreground", "Background", "-", "Result Overlay", "Fainter Overlay",
          "Stronger Overlay", "Switch Draw Strokes", "-", "Zoom In", "Zoom Out", "Actual Size", "Fit to Window", "-",
          "&Toolbar", "&Status Bar", "-", "Debug Windows"}},
        {"Segment",
         {"Select Foreground", "Select Background", "Select Hard Boundary", "Select Soft Boundary",
          "Select Eraser", "-", "Narrower Brush", "Wider Brush", "-", "Options", "Segment", "Propagate..."}},
        {"Play", {"Previous Frame", "Next Frame", "First Frame", "Last Frame", "Play/Pause"}},
        {"Help", {"Show &Log", "&About Lumeron..."}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.menu);
        // Menus are looked up by their plain name, "File" for the title "&File", so the ampersand
        // is left out here.
        QMenu* menu = frame.Menu(m.menu);
        // Items() dereferences the menu, so a missing one has to end the test before that call.
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Items(menu), m.items);
    }
    // No frame is open at this point, and both menus must be enabled all the same.
    EXPECT_TRUE(frame.Menu("Play")->menuAction()->isEnabled());
    EXPECT_TRUE(frame.Menu("Segment")->menuAction()->isEnabled());

    // The order inside a list counts too, as QAction takes the first entry for the primary
    // shortcut. Return and Enter are two different keys to Qt, the main one and the one on the
    // keypad, so a command meant for both has to list both.
    const std::pair<int, QList<QKeySequence>> shortcuts[] = {
        {ID_FILE_NEW, {QKeySequence("Ctrl+N")}},
        {ID_FILE_OPEN, {QKeySequence("Ctrl+O")}},
        {ID_FILE_SAVE, {QKeySequence("Ctrl+S")}},
        {ID_FILE_PRINT, {QKeySequence("Ctrl+P")}},
        {ID_EDIT_UNDO, {QKeySequence("Ctrl+Z")}},
        {ID_EDIT_REDO, {QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")}},
        {ID_SELECT_FOREGROUND, {QKeySequence("F")}},
        {ID_SELECT_BACKGROUND, {QKeySequence("B")}},
        {ID_SELECT_HARD_BOUNDARY, {QKeySequence("H")}},
        {ID_SELECT_SOFT_BOUNDARY, {QKeySequence("S")}},
        {ID_SELECT_ERASER, {QKeySequence("E")}},
        {ID_NARROWER_BRUSH, {QKeySequence("[")}},
        {ID_WIDER_BRUSH, {QKeySequence("]")}},
        {ID_PREVIOUS_FRAME, {QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::Key_Left)}},
        {ID_NEXT_FRAME, {QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::Key_Right)}},
        {ID_FIRST_FRAME, {QKeySequence(Qt::Key_Home)}},
        {ID_LAST_FRAME, {QKeySequence(Qt::Key_End)}},
        {ID_SEGMENT, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}},
        {ID_PROPAGATE, {QKeySequence("P")}},
        {ID_VIEW_IMAGE, {QKeySequence("1")}},
        {ID_VIEW_SEEDS, {QKeySequence("2")}},
        {ID_VIEW_ALPHA, {QKeySequence("3")}},
        {ID_VIEW_FOREGROUND, {QKeySequence("4")}},
        {ID_VIEW_BACKGROUND, {QKeySequence("5")}},
        {ID_RESULT_OVERLAY, {QKeySequence("O")}},
        {ID_FAINTER_OVERLAY, {QKeySequence(",")}},
        {ID_STRONGER_OVERLAY, {QKeySequence(".")}},
        {ID_ZOOM_IN, {QKeySequence("+"), QKeySequence("="), QKeySequence("Ctrl++")}},
        {ID_ZOOM_OUT, {QKeySequence("-"), QKeySequence("Ctrl+-")}},
        {ID_ACTUAL_SIZE, {QKeySequence("0")}},
        {ID_FIT_TO_WINDOW, {QKeySequence("Ctrl+0")}},
    };
    for (const auto& [id, keys] : shortcuts)
        EXPECT_EQ(frame.Action(id)->shortcuts(), keys) << id;
}

TEST_F(MainFrameTest, ToolbarPromptsAndDisabledCommands)
{
    CMainFrame frame;
    QList<int> order;
    // An action carries its command number in data(). Separators are written as 0, so the expected
    // list fixes the groups as well as the order. An action without any data would read as 0 too,
    // because an empty QVariant converts to that.
    for (QAction* action : frame.ToolBar()->actions())
        order << (action->isSeparator() ? 0 : action->data().toInt());
    EXPECT_EQ(order, QList<int>({ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, 32771, 32772, 32773, 32774, 32775,
                                 32776, ID_PROPAGATE, 0, 32810, 32815, 32811, 0, 32797, 32799, 32800, 0,
                                 ID_RESULT_OVERLAY}))
        << "the last item is the overlay's opacity slider";

    const std::pair<int, const char*> prompts[] = {
        {32771, "Foreground stroke"}, {32772, "Background stroke"}, {32773, "Hard boundary stroke"},
        {32774, "Soft boundary stroke"}, {32775, "Eraser"}, {32776, "Segment"}};
    for (const auto& [id, prompt] : prompts)
        EXPECT_EQ(frame.Action(id)->statusTip(), prompt) << id;
    // The accelerator after the tab belongs to the menu, not to the button's tip.
    const std::pair<int, const char*> tips[] = {{ID_FILE_NEW, "New"}, {ID_FILE_OPEN, "Open"}, {ID_FILE_SAVE, "Save"}};
    for (const auto& [id, tip] : tips) {
        // widgetForAction gives the button the toolbar made for the action, or null if the action
        // is not on this toolbar, hence the check before the tip is read.
        QWidget* button = frame.ToolBar()->widgetForAction(frame.Action(id));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->toolTip().toStdString(), tip) << id;
    }

    // 32815 keeps its place in the toolbar list above but must be greyed. The commands in the loop
    // must be enabled although no frame is open; a few of them, such as 32816 and 32801, are not
    // on the toolbar at all.
    EXPECT_FALSE(frame.Action(32815)->isEnabled());
    for (int id : {32771, 32776, 32810, 32811, 32816, 32801, 32806, 32807, 32808, 32809, 32797, 32799, 32800})
        EXPECT_TRUE(frame.Action(id)->isEnabled()) << id;
}

TEST_F(MainFrameTest, OpensFramesAndReportsFailures)
{
    CMainFrame frame;
    EXPECT_EQ(frame.windowTitle(), "Untitled - Lumeron");
    // The folder name has a dot and digits of its own. The frame number must still come from the
    // file name: f007.png gives 7, not 2024.
    const QString first = WriteFrame("takes.2024", 7, SquareFrame());
    ASSERT_TRUE(frame.OpenFile(first));
    EXPECT_EQ(frame.windowTitle(), "f007.png - Lumeron");
    EXPECT_EQ(frame.Document().frameNumber, 7);
    EXPECT_TRUE(Messages().empty());

    // WriteFrame creates f000.png and only the returned string is changed to ab.png, so the first
    // path has neither a number nor a file behind it. The second does hold a number but does not
    // exist either.
    const QString bad[] = {WriteFrame("seq", 0, SquareFrame()).replace("f000", "ab"), first + ".missing"};
    for (const QString& path : bad) {
        SCOPED_TRACE(path.toStdString());
        // Emptied in each round, so that the single message expected below belongs to this path
        // alone.
        Messages().clear();
        EXPECT_FALSE(frame.OpenFile(path));
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].kind, MessageKind::Warning);
        EXPECT_TRUE(Messages()[0].text.contains(path));
        // A failed open must leave the earlier frame and the title as they were, not an empty
        // window.
        EXPECT_EQ(frame.Document().framePath, first.toStdString());
        EXPECT_EQ(frame.windowTitle(), "f007.png - Lumeron");
    }

    frame.Action(ID_FILE_CLOSE)->trigger();
    EXPECT_FALSE(frame.Document().HasImage());
    EXPECT_EQ(frame.windowTitle(), "Untitled - Lumeron");
}

TEST_F(MainFrameTest, StartsWithTheFrameOrFolderNamedOnTheCommandLine)
{
    // The numbers start at 3 and leave a gap before 5, so opening the folder has to find the
    // lowest number present; assuming frame 0 or counting files would fail.
    const QString path = WriteFrame("seq", 3, SquareFrame());
    WriteFrame("seq", 5, SquareFrame());
    QDir(m_dir.path()).mkpath("nothing");
    const QString folder = QFileInfo(path).absolutePath();
    const struct {
        QStringList arguments;
        std::string opened; // the frame open afterwards; empty: none
    } cases[] = {
        {{"lumeron"}, ""},
        {{"lumeron", path}, path.toStdString()},
        {{"lumeron", folder}, path.toStdString()}, // the first numbered frame of the folder
        {{"lumeron", path + ".gone"}, ""},
        {{"lumeron", "ab.png"}, ""},
        {{"lumeron", QDir(m_dir.path()).filePath("nothing")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Messages().clear();
        // A new window for each case, so a frame opened by one case cannot pass for the result of
        // the next.
        CMainFrame frame;
        // An argument that does not open is reported; the window stays, empty.
        EXPECT_TRUE(frame.ProcessCommandLine(c.arguments));
        EXPECT_EQ(frame.Document().HasImage(), !c.opened.empty());
        EXPECT_EQ(frame.Document().framePath, c.opened);
        // A message is due only when an argument was given and nothing opened. {"lumeron"} alone
        // has size 1 and expects 0 messages; {"lumeron", "ab.png"} has size 2 with no frame opened
        // and expects 1.
        EXPECT_EQ(Messages().size(), c.opened.empty() && c.arguments.size() > 1 ? 1u : 0u);
    }
}

TEST_F(MainFrameTest, UnsavedWorkAsksBeforeItIsDropped)
{
    const QString first = WriteFrame("seq", 0, SquareFrame());
    const QString other = WriteFrame("seq", 1, SquareFrame());
    std::vector<QStringList> asked;
    // The reply is an index into the choices offered: 0 saves, 1 discards, 2 cancels, and -1
    // stands for a box closed without a choice. The handler captures it by reference, so assigning
    // to it later changes the next reply without installing the handler again.
    int answer = 2;
    SetChoiceHandler([&](const QString&, const QString&, const QStringList& choices) {
        asked.push_back(choices);
        return answer;
    });
    // An empty name plays the part of a file dialog that was cancelled.
    QString savePath;
    SetSavePathHandler([&](const QString&, const QString&) { return savePath; });

    CMainFrame frame;
    frame.show();
    ASSERT_TRUE(frame.OpenFile(first));
    EXPECT_TRUE(frame.close()) << "nothing drawn yet: no question";
    EXPECT_TRUE(asked.empty());
    // A successful close() hides the window but the object lives on, so it is shown again;
    // otherwise the isVisible() check below could not tell a refused close from an accepted one.
    frame.show();
    frame.Document().AddStroke(Foreground, Stroke{{{10, 10}, {20, 20}}, 6});

    // Cancel (or closing the box) keeps the window and the work.
    for (int cancel : {2, -1}) {
        answer = cancel;
        EXPECT_FALSE(frame.close());
        EXPECT_TRUE(frame.isVisible());
        // New and Close would drop the strokes just as closing the window does, so a cancel must
        // stop them too.
        frame.Action(ID_FILE_NEW)->trigger();
        frame.Action(ID_FILE_CLOSE)->trigger();
        EXPECT_TRUE(frame.Document().HasImage());
        EXPECT_EQ(frame.Document().context->strokes[Foreground].size(), 1u);
    }
    // The list has grown through both rounds of the loop; front() on an empty vector would be
    // undefined, so this check comes first.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), QStringList({"Save Session...", "Discard", "Cancel"}));

    // Save with the file dialog cancelled is a cancel too; with a name it saves, then goes on.
    answer = 0;
    EXPECT_FALSE(frame.close());
    savePath = "work.json";
    asked.clear();
    frame.Action(ID_FILE_NEW)->trigger();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(frame.Document().HasImage());
    Session saved;
    std::string error;
    // Reading the file back shows that the work was written before New emptied the document. The
    // stroke was drawn but never segmented, and it is still saved, as a single run of frame 0.
    ASSERT_TRUE(LoadSession("work.json", saved, error)) << error;
    ASSERT_EQ(saved.runs.size(), 1u);
    EXPECT_EQ(saved.runs[0].frame, 0);

    // Discard drops the work; a saved document closes without a question.
    ASSERT_TRUE(frame.OpenFile(first));
    frame.Document().AddStroke(Background, Stroke{{{1, 1}, {5, 5}}, 6});
    answer = 1;
    asked.clear();
    frame.Action(ID_FILE_CLOSE)->trigger();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(frame.Document().HasImage());
    ASSERT_TRUE(frame.OpenFile(other));
    EXPECT_TRUE(frame.close());
    // Still the one question from the discard above: the newly opened frame has no strokes, so
    // closing added none.
    EXPECT_EQ(asked.size(), 1u);
    // The handlers refer to locals of this test, which are gone once it returns, so they must not
    // stay installed.
    SetChoiceHandler({});
    SetSavePathHandler({});
}

TEST_F(MainFrameTest, KeepsTheFourMostRecentFiles)
{
    QStringList paths;
    for (int i = 0; i < 5; ++i)
        paths << WriteFrame("seq", i, SquareFrame());
    {
        CMainFrame frame;
        // An empty list is expected at the start, so recent files must not carry over from a test
        // that ran earlier.
        EXPECT_TRUE(frame.RecentFiles().isEmpty());
        EXPECT_TRUE(Items(frame.Menu("File")).contains("Recent File"));
        for (const QString& p : paths)
            ASSERT_TRUE(frame.OpenFile(p));
        // Opening 0 to 4 in turn leaves 4, 3, 2, 1, with 0 pushed out by the limit of four.
        // Opening 2 again moves it to the front instead of listing it twice: 2, 4, 3, 1.
        ASSERT_TRUE(frame.OpenFile(paths[2]));
        EXPECT_EQ(frame.RecentFiles(), QStringList({paths[2], paths[4], paths[3], paths[1]}));
    }
    // Remembered across runs; choosing an entry opens it.
    CMainFrame frame;
    EXPECT_EQ(frame.RecentFiles(), QStringList({paths[2], paths[4], paths[3], paths[1]}));
    const QStringList items = Items(frame.Menu("File"));
    EXPECT_FALSE(items.contains("Recent File"));
    EXPECT_TRUE(items.contains("&1 " + paths[2]));
    EXPECT_TRUE(items.contains("&4 " + paths[1]));
    // The commands count up from the first entry, so + 1 is the second one, paths[4]. Opening it
    // moves it to the front and the order becomes 4, 2, 3, 1.
    frame.Action(ID_FILE_MRU_FILE1 + 1)->trigger();
    EXPECT_EQ(frame.Document().framePath, paths[4].toStdString());
    EXPECT_EQ(frame.RecentFiles().front(), paths[4]);

    // An entry that no longer opens is reported and dropped.
    QFile::remove(paths[3]);
    // In that order paths[3] is third, hence + 2. Once it is dropped 4, 2, 1 remain, and the open
    // frame stays as it was.
    frame.Action(ID_FILE_MRU_FILE1 + 2)->trigger();
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(frame.RecentFiles(), QStringList({paths[4], paths[2], paths[1]}));
    EXPECT_EQ(frame.Document().framePath, paths[4].toStdString());
}

TEST_F(MainFrameTest, SaveNeverTouchesAFile)
{
    CMainFrame frame;
    const QString path = WriteFrame("seq", 0, SquareFrame());
    ASSERT_TRUE(frame.OpenFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    for (int id : {ID_FILE_SAVE, ID_FILE_SAVE_AS}) {
        frame.Action(id)->trigger();
        // The same QFile is opened afresh for each command, so the bytes come from disk as that
        // command left them.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << id;
        file.close();
    }
    // One message for each of the two commands: they report to the user instead of writing.
    EXPECT_EQ(Messages().size(), 2u);
    // The frame lies one level down in seq, and entryList does not descend, so the top folder is
    // expected to list no files.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList()) << "nothing written beside the frames";
}

TEST_F(MainFrameTest, DebugWindowsAreOffByDefaultAndRemembered)
{
    // Without this a value stored earlier could stand in for the default that is checked next.
    QSettings().clear();
    {
        CMainFrame frame;
        EXPECT_FALSE(frame.Action(ID_DEBUG_WINDOWS)->isChecked());
        // The menu's check mark and this setting are kept apart, so both are looked at: the action
        // could look right and have no effect.
        EXPECT_FALSE(DebugWindowsEnabled());
        frame.Action(ID_DEBUG_WINDOWS)->trigger();
        EXPECT_TRUE(DebugWindowsEnabled());
    }
    CMainFrame frame;
    EXPECT_TRUE(frame.Action(ID_DEBUG_WINDOWS)->isChecked());
    EXPECT_TRUE(DebugWindowsEnabled());
    // DebugWindowsEnabled() takes no window, so its state outlasts this one; left on, it would
    // reach the tests that follow.
    frame.Action(ID_DEBUG_WINDOWS)->trigger();
    EXPECT_FALSE(DebugWindowsEnabled());
}

TEST_F(MainFrameTest, PrintsWhatTheViewShows)
{
    CMainFrame frame;
    QPrinter printer;
    // PDF output goes to a file and needs no printer on the machine.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName("empty.pdf");
    frame.PrintTo(&printer);
    EXPECT_FALSE(QFile::exists("empty.pdf")) << "no frame, no page";

    ASSERT_TRUE(frame.OpenFile(WriteFrame("seq", 0, SquareFrame())));
    printer.setOutputFileName("frame.pdf");
    frame.PrintTo(&printer);
    // The size of a missing file is 0 as well, so this one check covers both that the file exists
    // and that it has content.
    EXPECT_GT(QFile("frame.pdf").size(), 0);
}

TEST_F(MainFrameTest, ImportAsksWhichFrameASessionOfAnotherFrameGoesTo)
{
    const QString first = WriteFrame("seq", 0, SquareFrame());
    // The session's own frame has to exist on disk, since the last import below switches to it.
    WriteFrame("seq", 4, SquareFrame());
    Session session;
    session.runs.resize(1);
    session.runs[0].frame = 4;
    session.runs[0].strokes = {{Foreground, Stroke{{{26, 20}, {38, 28}}, 4}},
                               {Background, Stroke{{{3, 3}, {60, 3}, {60, 44}}, 4}}};
    std::string error;
    // Absolute, as the file dialog gives it: runs enter the results folder.
    const QString path = m_dir.filePath("s.json");
    ASSERT_TRUE(SaveSession(path.toStdString(), session, error)) << error;

    // Index of the reply once more: 0 goes to the session's frame 4, 1 stays on the open frame 0,
    // and 2 cancels.
    int answer = 2;
    int asked = 0;
    SetChoiceHandler([&](const QString&, const QString&, const QStringList&) {
        ++asked;
        return answer;
    });
    CMainFrame frame;
    ASSERT_TRUE(frame.OpenFile(first));
    EXPECT_FALSE(frame.ImportSessionFrom(path)) << "cancelled";
    EXPECT_EQ(asked, 1);
    // A cancelled import must not have started a run, so there is no alpha yet.
    EXPECT_TRUE(frame.Document().context->alphaImage.empty());

    answer = 1; // the open frame
    ASSERT_TRUE(frame.ImportSessionFrom(path));
    frame.Worker()->Wait();
    EXPECT_EQ(frame.Document().frameNumber, 0);
    EXPECT_FALSE(frame.Document().context->alphaImage.empty());
    EXPECT_EQ(frame.Document().RecordedSession().runs.at(0).frame, 0) << "recorded as done on this frame";

    // With the recorded run marked as saved, no question about unsaved work can reach the same
    // handler, where it would take the wrong answer and add to the count.
    frame.Document().MarkSaved();
    answer = 0; // the session's frame
    ASSERT_TRUE(frame.ImportSessionFrom(path));
    frame.Worker()->Wait();
    EXPECT_EQ(frame.Document().frameNumber, 4);
    EXPECT_EQ(frame.windowTitle(), "f004.png - Lumeron");
    EXPECT_FALSE(frame.Document().context->alphaImage.empty());
    // Three imports, one question each, the cancelled one included.
    EXPECT_EQ(asked, 3);
    frame.Document().MarkSaved();
    SetChoiceHandler({});
}
