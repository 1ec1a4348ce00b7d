#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "UiTestSupport.h"
#include "app/ui/Commands.h"
#include "app/ui/LumeronApp.h"
#include "app/ui/MainFrame.h"
#include "app/ui/RunWorker.h"

using LumeronAppTest = UiTest;

// Started from one folder with a relative frame, the program still opens that
// frame once its runs have entered the results folder beside the frames.
TEST_F(LumeronAppTest, RelativeFramesStillOpenAndRunsWriteBesideThem)
{
    WriteFrame("seq", 0, SquareFrame());
    WriteFrame("seq", 1, SquareFrame());
    const QStringList commandLine = WithAbsoluteFrame({"lumeron", "seq/f000.png"});
    EXPECT_EQ(commandLine, QStringList({"lumeron", m_dir.filePath("seq/f000.png")}));
    EXPECT_EQ(WithAbsoluteFrame({"lumeron"}), QStringList({"lumeron"}));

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
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath("seq/lumeron-results/foreground.bmp")));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("foreground.bmp")));
    // The next frame is still found from inside the results folder.
    frame.Action(ID_NEXT_FRAME)->trigger();
    EXPECT_EQ(frame.Document().frameNumber, 1);
    EXPECT_TRUE(frame.Document().HasImage());
}
