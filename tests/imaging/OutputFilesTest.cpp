/*
 * Checks that a set of output files replaces its targets as a whole or not at all. The tests stage
 * contents with AddImage, AddImages or AddBytes, look at the folder while the targets must still
 * hold their old bytes, then commit the set, make it fail or let it go, and read the folder again.
 * The fixture gives each test a fresh folder, so an exact listing shows a stray temporary. Further
 * tests cover run scopes, through which the free write functions join one open set, and a child
 * process killed while it writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "imaging/OutputFiles.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty expected
// bytes also catches a missing file.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the
    // bytes are on file before the next step reads them.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every test works in its own folder, which must hold nothing but what it made.
class OutputFilesTest : public testing::Test {
public:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/lumeron_output_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Public, like the rest of the fixture, because the case lambdas below call it through a
    // reference to this base class, which protected access would not allow.
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // The names in the folder, so that a temporary left behind shows.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives the names in no particular order; sorting lets the tests
        // compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(OutputFilesTest, CommitReplacesEveryTargetAndLeavesNoTemporary)
{
    WriteBytes(Path("alpha.png"), "old alpha");
    WriteBytes(Path("score.txt"), "old score");
    const cv::Mat image(3, 4, CV_8UC1, cv::Scalar(200));
    OutputFiles files;
    ASSERT_TRUE(files.AddImage(Path("alpha.png"), image));
    ASSERT_TRUE(files.AddBytes(Path("score.txt"), "new score"));
    EXPECT_EQ(ReadBytes(Path("alpha.png")), "old alpha") << "nothing is replaced before Commit";
    ASSERT_TRUE(files.Commit()) << files.Error();

    // Read unchanged, because the default mode would turn the one-channel image into three
    // channels. PNG is lossless, so not a single pixel may differ.
    const cv::Mat back = cv::imread(Path("alpha.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(cv::countNonZero(back != image), 0);
    EXPECT_EQ(ReadBytes(Path("score.txt")), "new score");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"alpha.png", "score.txt"}));
}

// One failing file fails the set: the targets staged before it keep their old bytes.
TEST_F(OutputFilesTest, AFailedFileLeavesEveryPreviousFileAsItWas)
{
    const cv::Mat image(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    // Each case sets up its obstacle with prepare, then makes the one failing call. The lambdas
    // take the fixture as an argument because the table is built before any case runs.
    const struct {
        const char* name;
        std::function<void(const OutputFilesTest&)> prepare;
        std::function<bool(OutputFiles&, const OutputFilesTest&)> failingAdd;
        const char* message;
    } cases[] = {
        {"folder missing", [](const OutputFilesTest&) {},
         [&](OutputFiles& f, const OutputFilesTest& t) { return f.AddImage(t.Path("gone/mask.png"), image); },
         "mask.png: cannot be written (No such file or directory)"},
        {"a folder at the target", [](const OutputFilesTest& t) { fs::create_directory(t.Path("mask.png")); },
         [&](OutputFiles& f, const OutputFilesTest& t) { return f.AddImage(t.Path("mask.png"), image); },
         "mask.png: cannot be written: it is a folder"},
        {"no image format", [](const OutputFilesTest&) {},
         [&](OutputFiles& f, const OutputFilesTest& t) { return f.AddImage(t.Path("mask.xyz"), image); },
         "mask.xyz: cannot be written"},
        {"empty image", [](const OutputFilesTest&) {},
         [&](OutputFiles& f, const OutputFilesTest& t) { return f.AddImage(t.Path("mask.png"), cv::Mat()); },
         "mask.png: cannot be written: the image is empty"},
        // Images encoded side by side: the first failure in the list is the one
        // reported, and what the list staged before it goes with the set.
        {"a batch whose second image cannot be encoded", [](const OutputFilesTest&) {},
         [&](OutputFiles& f, const OutputFilesTest& t) {
             return f.AddImages({{t.Path("cutout.png"), image}, {t.Path("mask.png"), cv::Mat()},
                                 {t.Path("trimap.xyz"), image}});
         },
         "mask.png: cannot be written: the image is empty"},
        {"a batch whose second image cannot be written", [](const OutputFilesTest&) {},
         [&](OutputFiles& f, const OutputFilesTest& t) {
             // Both images can be encoded here, so the failure comes from writing the second one,
             // and the first may not leave a file either.
             return f.AddImages({{t.Path("cutout.png"), image}, {t.Path("gone/mask.png"), image}});
         },
         "mask.png: cannot be written (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one test and so one folder; it is emptied and made again so that no case
        // sees the obstacle of the one before.
        fs::remove_all(m_dir);
        fs::create_directory(m_dir);
        WriteBytes(Path("alpha.png"), "old alpha");
        c.prepare(*this);
        // Taken after prepare, so a folder that the case itself put at the target counts as part
        // of the expected state.
        const std::vector<std::string> before = Listing();

        OutputFiles files;
        // A good file is staged first, so that the failure has something to undo.
        ASSERT_TRUE(files.AddImage(Path("alpha.png"), image));
        EXPECT_FALSE(c.failingAdd(files, *this));
        EXPECT_FALSE(files.AddBytes(Path("later.txt"), "x")) << "a failed set takes no more files";
        EXPECT_FALSE(files.Commit());
        // Only a part of the message is looked for, since the random folder name may stand in
        // front of the file name.
        EXPECT_NE(files.Error().find(c.message), std::string::npos) << files.Error();
        EXPECT_EQ(ReadBytes(Path("alpha.png")), "old alpha");
        // The set is still alive here, so the temporaries must already be gone after the failure
        // and the refused Commit, not only once the destructor has run.
        EXPECT_EQ(Listing(), before) << "no temporary and no new file left";
    }
}

TEST_F(OutputFilesTest, ABatchOfImagesIsWrittenAsTheImagesOneAtATime)
{
    cv::Mat grey(37, 53, CV_8UC1), colour(37, 53, CV_8UC3);
    cv::randu(grey, 0, 256);
    cv::randu(colour, 0, 256);
    const std::vector<std::string> names = {"mask.png", "alpha.bmp", "cutout.png"};
    // One-channel and three-channel images and two file formats are mixed, so that a batch which
    // swaps entries or encodes them differently gives other bytes.
    const std::vector<cv::Mat> images = {grey, colour, colour};

    fs::create_directory(Path("one"));
    fs::create_directory(Path("batch"));
    OutputFiles one, batch;
    std::vector<OutputFiles::NamedImage> named;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(one.AddImage(Path("one/" + names[i]), images[i]));
        named.push_back({Path("batch/" + names[i]), images[i]});
    }
    ASSERT_TRUE(batch.AddImages(named)) << batch.Error();
    std::vector<std::string> targets;
    for (const auto& n : named)
        targets.push_back(n.first);
    // Compared before Commit, while the set still holds its staged files. Names and images are
    // paired by position, so the order matters.
    EXPECT_EQ(batch.Targets(), targets) << "staged in the order given";
    ASSERT_TRUE(one.Commit());
    ASSERT_TRUE(batch.Commit());
    for (const std::string& name : names)
        EXPECT_EQ(ReadBytes(Path("batch/" + name)), ReadBytes(Path("one/" + name))) << name;
}

TEST_F(OutputFilesTest, ASymlinkAtTheTargetIsReplacedNotFollowed)
{
    WriteBytes(Path("elsewhere.png"), "not mine");
    fs::create_symlink(Path("elsewhere.png"), Path("mask.png"));
    OutputFiles files;
    ASSERT_TRUE(files.AddBytes(Path("mask.png"), "mask bytes"));
    ASSERT_TRUE(files.Commit());
    // ReadBytes follows links, so the bytes alone could not tell a replaced link from one that was
    // written through. This check and the untouched elsewhere.png settle it.
    EXPECT_FALSE(fs::is_symlink(Path("mask.png")));
    EXPECT_EQ(ReadBytes(Path("mask.png")), "mask bytes");
    EXPECT_EQ(ReadBytes(Path("elsewhere.png")), "not mine");
}

TEST_F(OutputFilesTest, WithoutCommitTheTemporariesGoAndTheTargetsStay)
{
    WriteBytes(Path("foreground.bmp"), "old");
    {
        // The block ends the life of the set without a Commit, so what is checked after it is the
        // work of the destructor.
        OutputFiles files;
        ASSERT_TRUE(files.AddBytes(Path("foreground.bmp"), "new"));
        ASSERT_TRUE(files.AddBytes(Path("fresh.txt"), "new"));
        // Three names are foreground.bmp and one temporary for each staged file; fresh.txt itself
        // does not exist yet.
        EXPECT_EQ(Listing().size(), 3u) << "the temporaries sit beside the targets";
    }
    EXPECT_EQ(ReadBytes(Path("foreground.bmp")), "old");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"foreground.bmp"}));
}

TEST_F(OutputFilesTest, TheSameTargetTwiceKeepsTheLaterContent)
{
    OutputFiles files;
    ASSERT_TRUE(files.AddBytes(Path("sb_after.png"), "first stroke"));
    ASSERT_TRUE(files.AddBytes(Path("sb_after.png"), "second stroke"));
    // The second AddBytes replaces the staged entry instead of adding another, so the target is
    // listed once and the first temporary must not survive.
    EXPECT_EQ(files.Targets(), (std::vector<std::string>{Path("sb_after.png")}));
    ASSERT_TRUE(files.Commit());
    EXPECT_EQ(ReadBytes(Path("sb_after.png")), "second stroke");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"sb_after.png"}));
}

TEST_F(OutputFilesTest, RunWritesJoinTheOpenScopeAndOnlyTheOuterScopeOwnsIt)
{
    WriteBytes(Path("foreground.bmp"), "old");
    OutputFiles outer;
    {
        RunOutputScope scope(outer);
        EXPECT_TRUE(scope.Owns());
        OutputFiles inner;
        // Only the outermost scope sets the current output. The nested one leaves it at outer, so
        // the writes below land in outer and inner stays empty.
        RunOutputScope nested(inner);
        EXPECT_FALSE(nested.Owns());
        EXPECT_EQ(CurrentRunOutput(), &outer);
        ASSERT_TRUE(WriteRunText(Path("foreground.bmp"), "staged"));
        EXPECT_TRUE(WriteDiagnosticText(Path("results/corres-soft.txt"), "skipped"))
            << "a diagnostic for a missing folder is skipped, not failed";
        // This failure sticks to outer: the Commit after the scope is refused, and with it the
        // good foreground.bmp staged before.
        EXPECT_FALSE(WriteRunText(Path("results/score.txt"), "x")) << "a run output for a missing folder fails";
    }
    EXPECT_EQ(CurrentRunOutput(), nullptr);
    EXPECT_EQ(ReadBytes(Path("foreground.bmp")), "old");
    EXPECT_FALSE(outer.Commit()) << "the failed run output fails the whole set";
    EXPECT_EQ(ReadBytes(Path("foreground.bmp")), "old");

    ASSERT_TRUE(WriteRunText(Path("foreground.bmp"), "alone")) << "outside a run a write commits at once";
    EXPECT_EQ(ReadBytes(Path("foreground.bmp")), "alone");
}

// A process killed at any moment leaves the old or the new file, never a part of one.
TEST_F(OutputFilesTest, AKillWhileWritingLeavesAWholeFile)
{
    // Two contents with different letters and lengths, 3 MiB and 2 MiB, so that a cut-off or mixed
    // file equals neither.
    const std::string a(3 << 20, 'a');
    const std::string b(2 << 20, 'b');
    WriteBytes(Path("alpha.png"), a);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot return into the test framework and
            // run the remaining tests a second time.
            for (int k = 0;; ++k) {
                OutputFiles files;
                files.AddBytes(Path("alpha.png"), k % 2 ? a : b);
                files.Commit();
            }
        }
        // The delay grows from 5 ms in round 0 to 82 ms in round 11, so the kill falls at
        // different points of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        // SIGKILL cannot be caught, so no destructor cleans up in the child. A temporary may stay
        // behind, which is why the listing is not checked here.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting until the child is gone makes sure that nothing changes the file while it is
        // read.
        waitpid(child, &status, 0);
        const std::string now = ReadBytes(Path("alpha.png"));
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}
