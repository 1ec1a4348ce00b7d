/*
 * Follows a segmentation run to the files it leaves: where the results folder is, who may change
 * it, and how the log reaches the disk and the log window. The fixture opens one frame and seeds
 * it, so a test can start a run at once with SegmentCapturingStdout(). The folder is changed
 * through the options dialog or directly through the setting, and the tests then look at the
 * status bar, the disk and the messages.
 */
#include <filesystem>
#include <string>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

#include "ViewTestFixture.h"
#include "app/ui/LogWindow.h"
#include "app/ui/OptionDlg.h"
#include "app/ui/ResultsFolderSetting.h"
#include "app/ui/RunWorker.h"
#include "support/FileSnapshot.h"

namespace {

int Count(const QString& text, const QString& what)
{
    return text.count(what);
}

} // namespace

// Runs of the small square frame of seq/, where the files go and what the log holds.
class ResultsFolderWindowTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        m_framePath = WriteFrame("seq", 0, SquareFrame());
        ASSERT_TRUE(m_frame->OpenFile(m_framePath));
        // Drags are given as positions in the viewport, so the zoom is fixed before seeding; at
        // another zoom they would hit other pixels.
        m_frame->Action(ID_ACTUAL_SIZE)->trigger();
        SeedSquare();
    }
    // Segments and returns what the run printed on standard output.
    std::string SegmentCapturingStdout()
    {
        // The capture has to span the whole run: without the Wait() below, lines printed later by
        // the worker would be missed. Each capture must be ended by GetCapturedStdout() before
        // another can begin.
        testing::internal::CaptureStdout();
        m_frame->Action(ID_SEGMENT)->trigger();
        m_frame->Worker()->Wait();
        return testing::internal::GetCapturedStdout();
    }
    QString ResultsStatus() const
    {
        // The label is found by how its text begins. Its tool tip is added so that a caller can
        // match either; with no such label the result is empty and the callers' contains() checks
        // fail.
        for (QLabel* label : m_frame->statusBar()->findChildren<QLabel*>())
            if (label->text().startsWith("Results: "))
                return label->text() + " | " + label->toolTip();
        return QString();
    }
    QString Path(const QString& relative) const { return m_dir.filePath(relative); }
    static QString ReadText(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty text, so a missing log fails the check on
        // its content.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString m_framePath;
};

TEST_F(ResultsFolderWindowTest, ARunWritesBesideTheFramesAndItsLinesIntoTheLogNotOnTheConsole)
{
    EXPECT_TRUE(ResultsStatus().contains(QDir::toNativeSeparators(Path("seq/lumeron-results"))))
        << ResultsStatus().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("seq/lumeron-results"))) << "made by the first run, not by opening";

    const std::string console = SegmentCapturingStdout();
    EXPECT_TRUE(m_frame->RunReport().startsWith("Segmented in")) << m_frame->RunReport().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("seq/lumeron-results/foreground.bmp")));
    const QString log = ReadText(Path("seq/lumeron-results/lumeron.log"));
    EXPECT_TRUE(log.contains("Number of seeds")) << log.toStdString();
    EXPECT_TRUE(log.endsWith('\n'));
    EXPECT_EQ(console.find("Number of seeds"), std::string::npos) << console;
    // Nothing in the folder the program was started from but the frames' folder.
    const auto files = FilesUnder(m_dir.path().toStdString());
    // rfind with start 0 can match only at the very beginning, which makes this a test for the
    // prefix.
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(name.rfind("seq/", 0), 0u) << name;
    EXPECT_TRUE(ResultsStatus().contains("lumeron.log")) << "the log's place is named";
}

TEST_F(ResultsFolderWindowTest, AFolderChosenInTheOptionsTakesEffectAndIsKept)
{
    OptionDlg* dialog = m_view->OnOptions();
    auto* field = qobject_cast<QLineEdit*>(dialog->Control(IDC_RESULTS_FOLDER));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->text().isEmpty()) << "beside the frames by default";
    // Neither out nor cuts exists yet, so the run has to create both levels.
    const QString chosen = Path("out/cuts");
    // Takes effect at once, without OK, like the other fields of the dialog.
    field->setText(chosen);
    EXPECT_TRUE(ResultsStatus().contains(QDir::toNativeSeparators(chosen))) << ResultsStatus().toStdString();

    SegmentCapturingStdout();
    EXPECT_TRUE(QFileInfo::exists(Path("out/cuts/foreground.bmp")));
    EXPECT_TRUE(ReadText(Path("out/cuts/lumeron.log")).contains("Number of seeds"));
    EXPECT_FALSE(QFileInfo::exists(Path("seq/lumeron-results")));

    // Kept for the next time the program starts.
    {
        // The second window never saw the dialog, so it can know the folder only from the stored
        // settings.
        CMainFrame again;
        ASSERT_TRUE(again.OpenFile(m_framePath));
        EXPECT_EQ(again.ResultsFolder(), chosen);
    }
    // Back beside the frames.
    QTest::mouseClick(dialog->Control(IDC_RESULTS_BESIDE_FRAMES), Qt::LeftButton);
    // An empty value is how the setting says "beside the frames".
    EXPECT_TRUE(QSettings().value(kResultsFolderKey).toString().isEmpty());
    EXPECT_EQ(m_frame->ResultsFolder(), Path("seq/lumeron-results"));
    // A further stroke, so the second run has new input.
    Drag(m_viewport, {{30, 18}, {30, 30}});
    SegmentCapturingStdout();
    EXPECT_TRUE(QFileInfo::exists(Path("seq/lumeron-results/foreground.bmp")));
    QTest::mouseClick(dialog->Control(IDC_OK), Qt::LeftButton);
}

TEST_F(ResultsFolderWindowTest, AFolderThatCannotBeMadeIsReportedAndNothingRuns)
{
    // A plain file where a parent folder would be needed: no folder can be created below it,
    // whatever rights the user running the test has.
    QFile blocker(Path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString results = Path("blocker/cuts");
    SetConfiguredResultsFolder(results);
    // Taken after the blocker is written, so that file belongs to the expected state.
    const auto before = FilesUnder(m_dir.path().toStdString());
    const QString start = QDir::currentPath();

    m_frame->Action(ID_SEGMENT)->trigger();
    // Checked without Wait(): the refusal must come before any job is started.
    EXPECT_FALSE(m_frame->Worker()->Busy());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].kind, MessageKind::Warning);
    EXPECT_TRUE(Messages()[0].text.contains(results)) << Messages()[0].text.toStdString();
    EXPECT_TRUE(Doc().context->alphaImage.empty());
    EXPECT_TRUE(Doc().CanUndo()) << "the strokes stay";
    // Started by anyone else, a job is refused the same way.
    bool ran = false;
    // Calling the worker directly shows that the refusal lies in Start() and not just in the menu
    // command. It reports again, which makes two messages in all.
    EXPECT_FALSE(m_frame->Worker()->Start("Other", [&](RunProgress&) { ran = true; }, nullptr));
    EXPECT_FALSE(ran);
    EXPECT_EQ(Messages().size(), 2u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the bytes of every file on a
    // failure.
    EXPECT_TRUE(FilesUnder(m_dir.path().toStdString()) == before) << "nothing written elsewhere";
    // Runs enter the results folder, so a refused one must leave the working directory where it
    // was.
    EXPECT_EQ(QDir::currentPath(), start);

    // Once the folder can be made, the same strokes run.
    SetConfiguredResultsFolder(Path("cuts"));
    SegmentCapturingStdout();
    EXPECT_TRUE(QFileInfo::exists(Path("cuts/foreground.bmp")));
}

TEST_F(ResultsFolderWindowTest, ShowLogShowsTheRunsLinesAndFollowsThem)
{
    SegmentCapturingStdout();
    m_frame->Action(ID_SHOW_LOG)->trigger();
    CLogWindow* window = m_frame->LogWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QFileInfo(window->Path()).absoluteFilePath(), Path("seq/lumeron-results/lumeron.log"));
    const int seen = Count(window->Text(), "Number of seeds");
    // A run prints this line once, which lets the count stand for the number of runs shown.
    EXPECT_EQ(seen, 1) << window->Text().toStdString();

    // The window stays open through the next run and takes its lines as they come.
    Drag(m_viewport, {{30, 18}, {30, 30}});
    SegmentCapturingStdout();
    // The window may take up the new lines only after the run has ended, so the event loop is kept
    // going until they arrive, for 5 seconds at most.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(window->Text(), "Number of seeds") == 2; }, 5000))
        << window->Text().toStdString();
    // Comparing the whole text also catches lines that were lost, doubled or shown only in part.
    EXPECT_EQ(window->Text(), ReadText(window->Path()));
}
