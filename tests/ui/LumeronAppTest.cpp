#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "UiTestSupport.h"
#include "app/ui/LumeronApp.h"
#include "app/ui/MainFrame.h"
#include "app/ui/RunWorker.h"

using LumeronAppTest = UiTest;

TEST_F(LumeronAppTest, ResultsFolderIsTheSettingElseAFolderOfTheUser)
{
    const QString fallback = ResultsFolder();
    EXPECT_TRUE(QFileInfo(fallback).isAbsolute()) << fallback.toStdString();
    EXPECT_EQ(QFileInfo(fallback).fileName(), "Lumeron");
    EXPECT_FALSE(fallback.startsWith(QDir::currentPath())) << "not the folder the program started in";

    QSettings().setValue(kResultsFolderKey, m_dir.filePath("cuts/") + "../cuts");
    EXPECT_EQ(ResultsFolder(), m_dir.filePath("cuts"));
}

// Started from one folder with a relative frame, the program works in the results
// folder and still opens that frame; a run's files land in the results folder.
TEST_F(LumeronAppTest, RunsWriteIntoTheResultsFolderAndRelativeFramesStillOpen)
{
    WriteFrame("seq", 0, SquareFrame());
    const QString results = m_dir.filePath("out/cuts");
    QSettings().setValue(kResultsFolderKey, results);

    const QStringList commandLine = EnterResultsFolder({"lumeron", "seq/f000.png"});
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(QDir::currentPath(), results);
    EXPECT_EQ(commandLine, QStringList({"lumeron", m_dir.filePath("seq/f000.png")}));

    CMainFrame frame;
    ASSERT_TRUE(frame.ProcessCommandLine(commandLine));
    const QString session = m_dir.filePath("session.json");
    QFile file(session);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"format": "lumeron-session", "version": 1, "runs": [{"strokes": [
        {"kind": "foreground", "width": 3, "points": [[28, 20], [36, 28]]},
        {"kind": "background", "width": 3, "points": [[3, 3], [60, 3], [60, 44]]}]}]})");
    file.close();
    ASSERT_TRUE(frame.ImportSessionFrom(session));
    frame.Worker()->Wait();
    EXPECT_TRUE(QFileInfo::exists(QDir(results).filePath("foreground.bmp")));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("foreground.bmp")));
}

TEST_F(LumeronAppTest, AnUnusableResultsFolderIsReportedAndTheWorkingFolderStays)
{
    QFile blocker(m_dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString results = m_dir.filePath("blocker/cuts");
    QSettings().setValue(kResultsFolderKey, results);

    const struct {
        QStringList arguments;
        QStringList expected;
    } cases[] = {
        {{"lumeron"}, {"lumeron"}},
        {{"lumeron", "f001.png"}, {"lumeron", m_dir.filePath("f001.png")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Messages().clear();
        EXPECT_EQ(EnterResultsFolder(c.arguments), c.expected);
        EXPECT_EQ(QDir::currentPath(), m_dir.path());
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].kind, MessageKind::Warning);
        EXPECT_TRUE(Messages()[0].text.contains(results)) << Messages()[0].text.toStdString();
        EXPECT_TRUE(Messages()[0].text.contains(m_dir.path())) << "says where the files go instead";
    }
}
