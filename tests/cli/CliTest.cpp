/*
 * Runs the lumeron-cli program as a child process and judges it from outside, by exit status,
 * printed text and the files it leaves. A fixture gives each test its own folder with a small
 * frame, seed images and session files, and makes that the working folder, so relative names mean
 * the same files in the tests and in the program. Tests expect status 0 for success, 2 for a wrong
 * command line and 1 for input or a run that fails. Helpers forge damaged images and compare
 * folder contents, to show that a failure leaves earlier results alone.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/EdgeWeightNames.h"
#include "support/Sanitizers.h"

namespace fs = std::filesystem;

namespace {

// What one run left behind. A status of -1 means no normal exit was seen, which matches none of
// the codes 0, 1 and 2 that the tests expect.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as they are, since images are compared through this as well as text.
// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts line ends, not lines, so a message without a closing line end counts one less. A check
// for exactly 1 therefore also demands that the message ends its line.
int LineCount(const std::string& text)
{
    int lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

const std::string kHead = R"({"format": "lumeron-session", "version": 1, )";

// Builds a session with a single run, so its strokes are addressed as runs[0].strokes[n] in
// messages. extra is placed before the runs and must end with a comma of its own.
std::string SessionWith(const std::string& strokes, const std::string& extra = "")
{
    return kHead + extra + R"("runs": [{"strokes": [)" + strokes + "]}]}";
}

// Foreground on the dark left half, background on the bright right half.
const std::string kGoodStrokes =
    R"({"kind": "foreground", "width": 2, "points": [[8, 6], [8, 26]]},
       {"kind": "background", "width": 2, "points": [[40, 6], [40, 26]]})";

// Runs lumeron-cli in a fresh temporary folder that holds a 48 x 32 frame
// (dark left half, bright right half), matching seed images and session files.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldDir = fs::current_path();
        // Process id and test name keep apart tests that run at the same time in separate
        // processes.
        m_dir = fs::temp_directory_path() /
                ("lumeron-cli-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);

        // cv::Mat takes rows first, so this is 48 wide and 32 high; colours are in blue, green,
        // red order.
        cv::Mat frame(32, 48, CV_8UC3, cv::Scalar(200, 210, 220));
        frame(cv::Rect(0, 0, 24, 32)).setTo(cv::Scalar(30, 40, 50));
        cv::imwrite("frame.png", frame);
        cv::Mat seeds = cv::Mat::zeros(frame.size(), CV_8UC3);
        // Red marks foreground and blue background, on the same columns 8 and 40 as kGoodStrokes.
        cv::line(seeds, {8, 6}, {8, 26}, cv::Scalar(0, 0, 255), 2);
        // Saved before the background line is drawn, so this copy holds foreground only; seeds.png
        // below gets both lines.
        cv::imwrite("only-fg-seeds.png", seeds);
        cv::line(seeds, {40, 6}, {40, 26}, cv::Scalar(255, 0, 0), 2);
        cv::imwrite("seeds.png", seeds);
        cv::imwrite("small-seeds.png", cv::Mat::zeros(10, 10, CV_8UC3));
        Write("not-an-image.png", "this is text, not a picture\n");
        Write("good.json", SessionWith(kGoodStrokes, R"("frame": "frame.png", )"));
        Write("no-frame.json", SessionWith(kGoodStrokes));
    }
    void TearDown() override
    {
        // Leave the folder before deleting it: later tests ask for the current folder, and that
        // fails once it no longer exists.
        fs::current_path(m_oldDir);
        fs::remove_all(m_dir);
    }

    static void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(name, std::ios::binary) << text;
    }

    // `environment` goes in front of the command (e.g. "env -u DISPLAY").
    static Outcome Run(const std::vector<std::string>& args, const std::string& environment = "")
    {
        // A shell reads this line. Arguments stand in single quotes, so spaces pass through, but a
        // single quote inside one would end it early. The environment text is unquoted and can be
        // several words or a whole shell command.
        std::string command = environment + " '" + LUMERON_CLI_PATH + "'";
        for (const std::string& a : args) {
            command += " '" + a + "'";
        }
        // With stdin on /dev/null the program cannot wait for typed input.
        command += " > cli-out.txt 2> cli-err.txt < /dev/null";
        Outcome o;
        const int raw = std::system(command.c_str());
        // If a signal ends the program, the shell either passes that on, which gives -1 here, or
        // exits with 128 plus the signal number, such as 134 for an abort. Neither can be mistaken
        // for 0, 1 or 2.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = ReadText("cli-out.txt");
        o.err = ReadText("cli-err.txt");
        fs::remove("cli-out.txt");
        fs::remove("cli-err.txt");
        return o;
    }

    fs::path m_oldDir;
    fs::path m_dir;
};

TEST_F(CliTest, SeedImageRunWritesTheResultsIntoTheOutputFolder)
{
    const Outcome o = Run({"segment", "frame.png", "--seeds", "seeds.png", "--out", "out/nested"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_NE(o.out.find(fs::absolute("out/nested").string()), std::string::npos);

    const cv::Mat mask = cv::imread("out/nested/mask.png", cv::IMREAD_UNCHANGED);
    const cv::Mat alpha = cv::imread("out/nested/alpha.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(alpha.type(), CV_8UC1);
    EXPECT_EQ(mask.size(), cv::Size(48, 32));
    EXPECT_EQ(alpha.size(), cv::Size(48, 32));
    // Exactly two values are allowed: the counts of 0 and 255 together must make all 1536 pixels.
    EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), 48 * 32);
    // Columns 2 to 19 and rows 2 to 29 lie well inside the dark half. The rim and the strip beside
    // the edge at column 24 are left untested.
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(2, 2, 18, 28))), 18 * 28);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(28, 2, 18, 28))), 0);
    // at takes row before column: these are the middle of the foreground stroke in column 8 and of
    // the background stroke in column 40.
    EXPECT_GT(alpha.at<uchar>(16, 8), 200);
    EXPECT_LT(alpha.at<uchar>(16, 40), 55);
    EXPECT_TRUE(fs::exists("out/nested/foreground.bmp"));
    EXPECT_FALSE(fs::exists("foreground.bmp")); // nothing lands outside DIR
}

TEST_F(CliTest, SessionRunTakesItsFrameAndOptionsOverrideItsParams)
{
    // Only the accurate mode's random-walk solve numbers the unknowns, so its
    // line shows which mode ran.
    struct Case {
        const char* sessionMode;
        const char* option;
        bool accurate;
    };
    // Each option contradicts the mode in its session (0 against accurate, 1 against fast), so a
    // run that followed the session would fail the check.
    const Case cases[] = {{"0", "accurate", true}, {"1", "fast", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Write("mode.json", SessionWith(kGoodStrokes, std::string(R"("frame": "frame.png", "params": {"accurateMode": )") +
                                                         c.sessionMode + R"(, "method": 1}, )"));
        const Outcome o = Run({"segment", "--session", "mode.json", "--mode", c.option, "--score-file", "score.txt",
                               "--out", "out"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out.find("Number of unknowns: ") != std::string::npos, c.accurate);
        EXPECT_TRUE(fs::exists("out/score.txt"));
        EXPECT_FALSE(fs::exists("out/example1.txt"));
        EXPECT_TRUE(fs::exists("out/mask.png"));
        fs::remove_all("out");
    }

    // GrabCut names its own diagnostic files.
    const Outcome o = Run({"segment", "--session", "good.json", "--method", "grabcut", "--out", "grab"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists("grab/gmmprobability.png"));
    EXPECT_TRUE(fs::exists("grab/mask.png"));

    // The second entry after every replayed run.
    const Outcome variant = Run({"segment", "--session", "good.json", "--variant", "--out", "variant"});
    ASSERT_EQ(variant.status, 0) << variant.err;
    EXPECT_TRUE(fs::exists("variant/mask.png"));
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing)
{
    // The rows include missing or conflicting seed sources, unknown names, bad numbers and an
    // option without its value. nan needs its own rows because it parses as a number and each
    // ordered comparison with it is false, so a plain test for too low or too high lets it
    // through.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"paint"},
        {"segment", "frame.png", "--out", "out"},
        {"segment", "frame.png", "--session", "good.json", "--seeds", "seeds.png", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--method", "watershed", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--mode", "slow", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--edge-weight", "prior", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--edge-weight", "color-only", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--beta", "2000", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--beta", "nan", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--lambda", "-nan", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--out", ""},
        {"segment", "frame.png", "--seeds", "seeds.png", "--fg-gaussians", "x", "--out", "out"},
        {"segment", "frame.png", "--seeds", "seeds.png", "--out"},
        {"segment", "--seeds", "seeds.png", "--out", "out"},
        {"segment", "--session", "no-frame.json", "--out", "out"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_FALSE(o.err.empty());
        EXPECT_FALSE(fs::exists("out"));
    }

    // Debug windows without a display would abort the process at the first window.
    const Outcome headless = Run({"segment", "frame.png", "--seeds", "seeds.png", "--method", "grabcut",
                                  "--debug-windows", "--out", "out"},
                                 "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
    EXPECT_EQ(headless.status, 2);
    EXPECT_NE(headless.err.find("--debug-windows"), std::string::npos) << headless.err;
    EXPECT_FALSE(fs::exists("out"));
}

TEST_F(CliTest, BadInputExitsWithOneAndOneLineNamingTheProblem)
{
    struct Case {
        const char* name;
        std::string session; // written to case.json when not empty
        std::vector<std::string> args;
        std::string expected; // part of the message
    };
    const std::string stroke = R"({"kind": "foreground", "width": 2, "points": [[8, 6]]})";
    // Indexes in the expected paths count from 0: the stroke of unknown kind is the second one,
    // strokes[1]. In the coordinate row, -1e400 is beyond the range of a double.
    const Case cases[] = {
        {"missing frame", "", {"segment", "nowhere.png", "--seeds", "seeds.png"}, "nowhere.png"},
        {"not an image", "", {"segment", "not-an-image.png", "--seeds", "seeds.png"}, "not-an-image.png"},
        {"missing seeds", "", {"segment", "frame.png", "--seeds", "nowhere.png"}, "nowhere.png"},
        {"seeds of another size", "", {"segment", "frame.png", "--seeds", "small-seeds.png"}, "10x10"},
        {"missing session", "", {"segment", "frame.png", "--session", "nowhere.json"}, "nowhere.json"},
        {"session frame missing", SessionWith(stroke, R"("frame": "gone.png", )"), {"segment", "--session", "case.json"},
         "gone.png"},
        {"not json", "{\"format\": \"lumeron-session\", ", {}, "not valid JSON"},
        {"wrong format", R"({"format": "x", "version": 1, "runs": []})", {}, "format"},
        {"unsupported version", R"({"format": "lumeron-session", "version": 3, "runs": []})", {}, "version"},
        {"unknown field", kHead + R"("runs": [], "extra": 1})", {}, "extra: unknown field"},
        {"wrong type", kHead + R"("params": {"beta": "high"}, "runs": []})", {}, "params.beta"},
        {"unknown kind", SessionWith(stroke + R"(, {"kind": "glow", "width": 1, "points": []})"), {},
         "runs[0].strokes[1].kind"},
        {"width out of range", SessionWith(R"({"kind": "eraser", "width": 500, "points": []})"), {},
         "runs[0].strokes[0].width"},
        {"non-finite coordinate", SessionWith(R"({"kind": "eraser", "width": 5, "points": [[-1e400, 2]]})"), {},
         "runs[0].strokes[0].points[0][0]"},
        {"no runs", kHead + R"("runs": []})", {}, "runs"},
        {"refused run", "", {"segment", "frame.png", "--seeds", "only-fg-seeds.png"}, ""},
        {"unknown method", SessionWith(kGoodStrokes, R"("params": {"method": 4}, )"), {}, "4"},
        {"unknown model", SessionWith(kGoodStrokes, R"("params": {"rwModel": 4, "accurateMode": 1}, )"), {},
         "Unknown RW model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (!c.session.empty()) {
            Write("case.json", c.session);
            if (args.empty()) {
                args = {"segment", "frame.png", "--session", "case.json"};
            }
        }
        args.push_back("--out");
        args.push_back("out");
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(LineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
        // A fault in the session has to name case.json. Rows that expect an image name are about
        // another file, and the last two rows fail while running, after the session was read.
        if (!c.session.empty() && c.expected.find(".png") == std::string::npos && c.expected != "4" &&
            c.expected != "Unknown RW model") { // runtime refusals name no file
            EXPECT_NE(o.err.find("case.json"), std::string::npos) << o.err;
        }
        EXPECT_FALSE(fs::exists("out/alpha.png"));
        EXPECT_FALSE(fs::exists("out/mask.png"));
        EXPECT_FALSE(fs::exists("out/foreground.bmp"));
        fs::remove_all("out");
    }
}

// PNG chunk checksum, so that a test can make a header that lies consistently.
uint32_t Crc32(const std::string& bytes)
{
    // The register starts as all ones and is inverted at the end, as PNG requires. Bits are taken
    // lowest first, which is why the shifts go right and the polynomial appears in mirrored form.
    // For the four bytes IEND the result is AE426082.
    uint32_t c = 0xFFFFFFFFu;
    // unsigned char matters: a signed byte such as 0x89 would widen to 0xFFFFFF89 and disturb the
    // upper 24 bits.
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// Writes the highest byte first, the order PNG uses: 100000 is 0x000186A0 and becomes 00 01 86 A0.
// The braces build the string from four separate characters, so zero bytes are kept and do not end
// it.
std::string Big32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// Framing costs 12 bytes, so an empty IEND takes 12 and an IHDR with 13 bytes of data takes 25.
std::string PngChunk(const std::string& type, const std::string& data)
{
    return Big32(static_cast<uint32_t>(data.size())) + type + data + Big32(Crc32(type + data));
}

// A 57-byte PNG whose header claims a width x height, 8-bit RGB image, with no pixel data.
std::string LyingPng(uint32_t width, uint32_t height)
{
    // The explicit count of 5 is needed for the binary part: without it the string would stop at
    // the first zero byte. Signature, IHDR and IEND come to 8 + 25 + 12 = 45 bytes.
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           PngChunk("IHDR", Big32(width) + Big32(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
           PngChunk("IEND", "");
}

// Encodes in memory with OpenCV's default settings, the same ones cv::imwrite uses when given no
// parameters, so the result can be cut, altered or compared with a file.
std::string Encoded(const char* extension, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Every file of a folder with its bytes, to show that a failed command changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    // Walks subfolders too and notes folders with a marker, so a leftover temporary file or a new
    // empty folder changes the snapshot just as altered bytes do.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().lexically_relative(folder).string()] =
            entry.is_regular_file() ? ReadText(entry.path()) : std::string("<folder>");
    }
    return files;
}

// A failed command leaves the previous results, diagnostics and score report
// exactly as they were, whatever made it fail.
TEST_F(CliTest, AFailedCommandLeavesThePreviousFilesByteIdentical)
{
    const cv::Mat frame = cv::imread("frame.png");
    const std::string jpeg = Encoded(".jpg", frame);
    Write("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    std::string png = Encoded(".png", frame);
    // Counted from the end, IEND takes 12 bytes and the IDAT checksum 4, so offset 20 is the
    // fourth-last byte of the compressed data. Lengths and headers stay intact.
    png[png.size() - 20] ^= 0x55; // inside the last IDAT: its CRC no longer matches
    Write("bad-crc.png", png);
    Write("short.png", Encoded(".png", frame).substr(0, 200));
    // 100000 x 100000 pixels at three bytes each would be 30 GB; the 20000 x 20000 seed header
    // claims 1.2 GB.
    Write("huge.png", LyingPng(100000, 100000));
    Write("huge-seeds.png", LyingPng(20000, 20000));
    cv::Mat small;
    // Nearest-neighbour keeps the pure seed colours, where blending would mix them with black
    // along the lines. The result replaces the 10 x 10 small-seeds.png from SetUp.
    cv::resize(cv::imread("seeds.png"), small, cv::Size(24, 16), 0, 0, cv::INTER_NEAREST);
    Write("small-seeds.png", Encoded(".png", small));
    // A parser that calls itself for each level could run out of stack on 100000 open brackets, so
    // the depth has to be limited.
    Write("nested.json", R"({"format": "lumeron-session", "version": )" + std::string(100000, '[') +
                             std::string(100000, ']') + R"(, "runs": []})");
    // A stroke 100 wide along row 16 reaches some 50 rows up and down and so covers the whole
    // 32-row frame. It comes last in the third run, so the refusal arrives only after two earlier
    // runs.
    const std::string erase = R"({"kind": "eraser", "width": 100, "points": [[0, 16], [47, 16]]})";
    Write("third-refused.json",
          kHead + R"("frame": "frame.png", "runs": [{"strokes": [)" + kGoodStrokes + R"(]}, )" +
              R"({"strokes": [{"kind": "foreground", "width": 2, "points": [[12, 6], [12, 26]]}]}, )" +
              R"({"strokes": [{"kind": "background", "width": 2, "points": [[44, 6], [44, 26]]}, )" + erase +
              "]}]}");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected; // part of the one message line
    };
    const Case cases[] = {
        {"truncated JPEG", {"segment", "cut.jpg", "--seeds", "seeds.png"}, "cut off before its end marker"},
        {"PNG CRC", {"segment", "bad-crc.png", "--seeds", "seeds.png"}, "fails its CRC check"},
        {"PNG cut short", {"segment", "short.png", "--seeds", "seeds.png"}, "cut off"},
        {"lying PNG header", {"segment", "huge.png", "--seeds", "seeds.png"}, "100000x100000"},
        {"lying seed header", {"segment", "frame.png", "--seeds", "huge-seeds.png"}, "20000x20000"},
        // The frame and the seed image decode side by side; the frame's refusal still comes first.
        {"seed PNG CRC", {"segment", "frame.png", "--seeds", "bad-crc.png"}, "not a whole image file (seed image): the PNG chunk IDAT fails its CRC check"},
        {"seeds of another size", {"segment", "frame.png", "--seeds", "small-seeds.png"},
         "the seed image is 24x16 but the frame is 48x32"},
        {"frame and seeds both cut off", {"segment", "cut.jpg", "--seeds", "short.png"},
         "cut.jpg: not a whole image file (frame): "},
        {"below --max-megapixels", {"segment", "frame.png", "--seeds", "seeds.png", "--max-megapixels", "0.001"},
         "more than the limit"},
        {"nested arrays", {"segment", "frame.png", "--session", "nested.json"}, "nested deeper than"},
        {"out-of-range priorScale",
         {"segment", "--session", "prior.json"}, "params.priorScale: must be from 0 to 1000"},
        {"out-of-range rwTuning", {"segment", "--session", "tuning.json"}, "params.rwTuning[4]: must be from 0 to 1"},
        {"unwritable target", {"segment", "frame.png", "--seeds", "seeds.png"}, "mask.png: cannot be written"},
        {"refused third run", {"segment", "--session", "third-refused.json"}, "one background seed"},
    };
    // -1e308 is a valid finite double, so it takes the range check to refuse it. In tuning.json
    // the entry at index 4 is 2, above its limit of 1.
    Write("prior.json", SessionWith(kGoodStrokes, R"("frame": "frame.png", "params": {"priorScale": -1e308}, )"));
    Write("tuning.json", SessionWith(kGoodStrokes, R"("frame": "frame.png", "params": {"rwTuning": [0, 0, 0, 0, 2, 0]}, )"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("out");
        fs::create_directories("out");
        // The previous command's set, with the names every kind of output uses.
        for (const char* name : {"alpha.png", "foreground.bmp", "example1.txt", "FG_before_refined.bmp",
                                 "refined_foreground.bmp", "new_mask.png"}) {
            Write((fs::path("out") / name).string(), std::string("previous ") + name);
        }
        if (std::string(c.name) == "unwritable target") {
            // A folder in the place of the file blocks the write even for a user whose rights
            // override file permissions.
            fs::create_directory("out/mask.png");
        } else {
            Write("out/mask.png", "previous mask");
        }
        const auto before = Snapshot("out");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", "out"});
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(LineCount(o.err), 1) << o.err;
        // Matters for nested.json, which holds 200000 brackets that a message could echo.
        EXPECT_LT(o.err.size(), 400u) << "a message quotes no more than a short part of the input";
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
        EXPECT_EQ(Snapshot("out"), before);
    }
}

TEST_F(CliTest, ASymlinkAtAResultIsReplacedAndItsTargetKept)
{
    fs::create_directories("out");
    Write("precious.png", "not a result");
    // The target is absolute because a relative link is resolved from the link's own folder, here
    // out, where precious.png does not exist.
    fs::create_symlink(fs::absolute("precious.png"), "out/mask.png");
    const Outcome o = Run({"segment", "frame.png", "--seeds", "seeds.png", "--out", "out"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadText("precious.png"), "not a result");
    // A write through the link would have left it a link and overwritten precious.png.
    EXPECT_FALSE(fs::is_symlink("out/mask.png"));
    EXPECT_EQ(cv::imread("out/mask.png", cv::IMREAD_UNCHANGED).size(), cv::Size(48, 32));
}

// Points off the frame are legitimate (a stroke dragged past its edge); far ones
// are moved onto a margin of one frame size, with their JSON location printed.
TEST_F(CliTest, FarStrokePointsAreBroughtNearTheFrame)
{
    // kGoodStrokes already holds strokes 0 and 1, so the two added here are 2 and 3 in the
    // messages. One frame width of margin allows x from -48 to 48 + 48 - 1 = 95: 1e308 becomes 95
    // and -1e7 becomes -48. The y values 5 and 30 lie inside the frame and stay.
    Write("far.json",
          SessionWith(kGoodStrokes + R"(, {"kind": "hard-boundary", "width": 1, "points": [[20, 5], [1e308, 5]]},
                                          {"kind": "soft-boundary", "width": 2, "points": [[20, 8], [-1e7, 30]]})",
                      R"("frame": "frame.png", )"));
    const Outcome o = Run({"segment", "--session", "far.json", "--out", "out"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("runs[0].strokes[2].points[1]: (1e+308, 5) lies far outside the 48x32 frame: moved to (95, 5)"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("runs[0].strokes[3].points[1]: (-1e+07, 30) lies far outside the 48x32 frame: moved to (-48, 30)"),
              std::string::npos)
        << o.out;
    EXPECT_TRUE(fs::exists("out/mask.png"));
}

// The names once pointed at the opposite weights; a stale spelling must not run
// with a meaning its user did not ask for.
TEST_F(CliTest, EdgeWeightNamesMapToTheStoredTypesAndOldSpellingsNameTheNewOnes)
{
    EXPECT_EQ(EdgeWeightTypeFromName("color"), 1);
    EXPECT_EQ(EdgeWeightTypeFromName("color-and-prior"), 2);
    for (const char* refused : {"color-only", "colour", "Color", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(EdgeWeightTypeFromName(refused).has_value());
    }

    const Outcome old = Run({"segment", "frame.png", "--seeds", "seeds.png", "--edge-weight", "color-only", "--out", "out"});
    EXPECT_EQ(old.status, 2);
    // The space after color tells the suggested name apart from color-and-prior and from the
    // refused color-only, which both begin the same way.
    EXPECT_NE(old.err.find("--edge-weight color "), std::string::npos) << old.err;
    EXPECT_NE(old.err.find("--edge-weight color-and-prior"), std::string::npos) << old.err;

    for (const char* name : {"color", "color-and-prior"}) {
        SCOPED_TRACE(name);
        const Outcome o = Run({"segment", "frame.png", "--seeds", "seeds.png", "--edge-weight", name, "--out", name});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(fs::exists(fs::path(name) / "mask.png"));
    }
}

TEST_F(CliTest, HelpAndVersion)
{
    Outcome o = Run({"--help"});
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"segment", "propagate", "--session", "--seeds", "--out", "Exit status"}) {
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
    }
    o = Run({"segment", "--help"});
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"--method", "--mode", "--edge-weight", "--beta", "--lambda", "--fg-gaussians",
                             "--bg-gaussians", "--score-file", "--debug-windows", "alpha.png", "mask.png"}) {
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
    }
    o = Run({"propagate", "--help"});
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"--to", "--method", "--mode", "mask", "alpha", "correction", "Exit status"}) {
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
    }
    o = Run({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find(LUMERON_VERSION), std::string::npos) << o.out;
}

// The command line reads frames and seeds of every kind OpenCV reads, though it
// decodes only the common ones itself: the others (TIFF, run-length BMP, text
// PNM) go through OpenCV's codecs loaded on demand. Each kind gives the results of
// the PNG frame, and the written files are the bytes OpenCV writes.
TEST_F(CliTest, EveryImageKindOpenCvReadsGivesTheResultsOfThePngFrame)
{
    ASSERT_EQ(Run({"segment", "frame.png", "--seeds", "seeds.png", "--out", "png"}).status, 0);
    const cv::Mat frame = cv::imread("frame.png");
    const cv::Mat mask = cv::imread("png/mask.png", cv::IMREAD_UNCHANGED);
    const cv::Mat alpha = cv::imread("png/alpha.png", cv::IMREAD_UNCHANGED);
    // PNG loses nothing, so decoding the file and encoding it again gives the same bytes if the
    // program writes as OpenCV does. IMREAD_UNCHANGED matters, because the default would load the
    // grey image as three channels.
    EXPECT_EQ(ReadText("png/mask.png"), Encoded(".png", mask));
    EXPECT_EQ(ReadText("png/alpha.png"), Encoded(".png", alpha));
    EXPECT_EQ(ReadText("png/foreground.bmp"), Encoded(".bmp", cv::imread("png/foreground.bmp")));
    struct Case {
        const char* file;
        std::vector<int> params;
    };
    const Case cases[] = {
        {"frame.tiff", {}},
        {"frame.ppm", {}},
        {"frame-text.ppm", {cv::IMWRITE_PXM_BINARY, 0}},
        {"frame.bmp", {}},
        {"seeds.tiff", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // rfind with position 0 can only match at the start, so this asks whether the name begins
        // with seeds.
        const bool isSeeds = std::string(c.file).rfind("seeds", 0) == 0;
        ASSERT_TRUE(cv::imwrite(c.file, isSeeds ? cv::imread("seeds.png") : frame, c.params));
        const Outcome o = Run({"segment", isSeeds ? "frame.png" : c.file, "--seeds", isSeeds ? c.file : "seeds.png",
                               "--out", "out"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(ReadText("out/mask.png"), ReadText("png/mask.png"));
        EXPECT_EQ(ReadText("out/alpha.png"), ReadText("png/alpha.png"));
        fs::remove_all("out");
    }
}

// A dark textured block moving 2 px a frame over a bright textured background:
// frames f000.png .. f<count-1>.png, and seeds for f000.png.
void WriteMovingBlock(int count)
{
    cv::Mat background(48, 64, CV_8UC3), block(20, 20, CV_8UC3);
    // A fixed start value gives the same texture in each call, so frames from separate calls
    // match.
    cv::RNG rng(5);
    // The upper bound is exclusive: background values run from 170 to 229 and block values from 20
    // to 79, so the two ranges do not overlap.
    rng.fill(background, cv::RNG::UNIFORM, cv::Scalar::all(170), cv::Scalar::all(230));
    rng.fill(block, cv::RNG::UNIFORM, cv::Scalar::all(20), cv::Scalar::all(80));
    for (int n = 0; n < count; ++n) {
        cv::Mat frame = background.clone();
        // The block starts at column 10 + 2n, so frame 3 has it in columns 16 to 35. It must stay
        // inside the 64 columns, which limits count to 18: n = 17 ends at column 63.
        block.copyTo(frame(cv::Rect(10 + 2 * n, 14, 20, 20)));
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.png", n);
        cv::imwrite(name, frame);
    }
    // Three nested areas, largest first because each overwrites the one before: blue background
    // everywhere, black without a seed in columns 6 to 33, red foreground in columns 15 to 24. The
    // block fills columns 10 to 29, so its outline lies in the undecided ring, 4 pixels from the
    // blue and 5 from the red.
    cv::Mat seeds(48, 64, CV_8UC3, cv::Scalar(255, 0, 0));
    seeds(cv::Rect(6, 10, 28, 28)).setTo(cv::Scalar(0, 0, 0));
    seeds(cv::Rect(15, 19, 10, 10)).setTo(cv::Scalar(0, 0, 255));
    cv::imwrite("f-seeds.png", seeds);
}

// The first progress line can open the text with no line end before it, so the first search leaves
// the line end out and the later ones require it. Two lines that start with frame 000 and frame
// 001 give 2.
int ProgressLines(const std::string& err)
{
    int lines = 0;
    for (std::size_t at = err.find("frame "); at != std::string::npos; at = err.find("\nframe ", at + 1))
        ++lines;
    return lines;
}

TEST_F(CliTest, PropagateWritesEveryFrameUpToTheLastOne)
{
    WriteMovingBlock(4);
    // Without --to, the numbered files themselves set the end: f004.png does not exist, and the
    // run stops after frame 3 with status 0.
    const Outcome o = Run({"propagate", "f000.png", "--seeds", "f-seeds.png", "--out", "out"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ProgressLines(o.err), 4) << o.err;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        char name[32];
        std::snprintf(name, sizeof name, "%03d.png", n);
        const cv::Mat mask = cv::imread(std::string("out/mask") + name, cv::IMREAD_UNCHANGED);
        const cv::Mat alpha = cv::imread(std::string("out/alpha") + name, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(mask.type(), CV_8UC1);
        ASSERT_EQ(alpha.type(), CV_8UC1);
        // The sample column follows the block: 20 + 2n is 26 in frame 3, where the block covers 16
        // to 35. Column 55 is background throughout.
        EXPECT_EQ(mask.at<uchar>(24, 20 + 2 * n), 255);
        EXPECT_EQ(mask.at<uchar>(24, 55), 0);
        EXPECT_NE(o.err.find("frame " + std::string(name, 3) + ":"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists("out/mask004.png"));
}

// Frame 3 of a five-frame run is missing, cut off, or of another size: the run
// ends after frame 2 with exit 1, frames 0-2 whole, nothing of frame 3 and no
// staged temporary left behind.
TEST_F(CliTest, PropagateEndsAtABadFrameWithTheFramesBeforeItWritten)
{
    struct Case {
        const char* name;
        std::function<void()> spoil; // makes f003.png bad
        const char* says;
    };
    const Case cases[] = {
        {"missing", [] {}, "f003.png"},
        {"cut off",
         [] {
             std::vector<uchar> bytes;
             cv::imencode(".png", cv::imread("f002.png"), bytes);
             bytes.resize(bytes.size() / 2);
             std::ofstream("f003.png", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
         },
         "f003.png"},
        {"another size", [] { cv::imwrite("f003.png", cv::Mat(40, 64, CV_8UC3, cv::Scalar(200, 200, 200))); },
         "f003.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("out");
        WriteMovingBlock(3);
        // No f003.png may remain from an earlier case. Removing a file that is not there is not an
        // error.
        fs::remove("f003.png");
        c.spoil();
        // --to 5 asks for frames that do not exist, so a gap at frame 3 is an error here, while
        // the same gap without --to is simply the end.
        const Outcome o = Run({"propagate", "f000.png", "--seeds", "f-seeds.png", "--to", "5", "--out", "out"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("stopped after frame 2"), std::string::npos) << o.err;
        for (const char* name : {"out/mask000.png", "out/mask001.png", "out/mask002.png", "out/alpha002.png"})
            EXPECT_EQ(cv::imread(name, cv::IMREAD_UNCHANGED).type(), CV_8UC1) << name;
        EXPECT_FALSE(fs::exists("out/mask003.png"));
        EXPECT_FALSE(fs::exists("out/alpha003.png"));
        for (const fs::directory_entry& entry : fs::directory_iterator("out"))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F(CliTest, PropagateAddsASessionRunAsACorrectionOfItsFrame)
{
    WriteMovingBlock(4);
    const std::string first =
        R"({"strokes": [{"kind": "foreground", "width": 4, "points": [[16, 24], [24, 24]]},
                        {"kind": "background", "width": 4, "points": [[4, 4], [60, 4], [60, 44], [4, 44]]}]})";
    // At frame 2 the block's lower part is declared background.
    const std::string correction =
        R"({"frame": 2, "strokes": [{"kind": "background", "width": 3, "points": [[12, 30], [36, 30]]}]})";
    Write("plain.json", kHead + R"("runs": [)" + first + "]}");
    Write("corrected.json", kHead + R"("runs": [)" + first + ", " + correction + "]}");
    ASSERT_EQ(Run({"propagate", "f000.png", "--session", "plain.json", "--out", "plain"}).status, 0);
    const Outcome o = Run({"propagate", "f000.png", "--session", "corrected.json", "--out", "corrected"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        char name[32];
        std::snprintf(name, sizeof name, "mask%03d.png", n);
        const cv::Mat plain = cv::imread(std::string("plain/") + name, cv::IMREAD_GRAYSCALE);
        const cv::Mat corrected = cv::imread(std::string("corrected/") + name, cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(corrected.empty());
        // The correction works from its own frame on: frames 0 and 1 stay identical and frames 2
        // and 3 must differ. In frame 2 its stroke in row 30 crosses the whole block, which covers
        // columns 14 to 33.
        if (n < 2)
            EXPECT_EQ(cv::countNonZero(plain != corrected), 0);
        else
            EXPECT_GT(cv::countNonZero(plain != corrected), 0);
    }
}

} // namespace

TEST_F(CliTest, AccurateRunWithoutMemoryIsRefusedWithExitOne)
{
    // Over the memory budget the factorisation is not even tried; under a
    // process memory limit the allocations themselves fail somewhere in the
    // run (a 1920 x 1080 frame needs some 550-650 MB of address space, the
    // program starts within 250 MB). Neither aborts, and neither writes results.
    cv::Mat big(1080, 1920, CV_8UC3);
    // Noise gives values 0 to 59 in the dark half, and adding 150 makes the right half 150 to 209,
    // so nothing saturates at 255.
    cv::randu(big, 0, 60);
    big(cv::Rect(960, 0, 960, 1080)) += cv::Scalar(150, 150, 150);
    cv::imwrite("big.png", big);
    cv::Mat bigSeeds = cv::Mat::zeros(big.size(), CV_8UC3);
    cv::line(bigSeeds, {300, 100}, {300, 980}, cv::Scalar(0, 0, 255), 4);
    cv::line(bigSeeds, {1600, 100}, {1600, 980}, cv::Scalar(255, 0, 0), 4);
    cv::imwrite("big-seeds.png", bigSeeds);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Put in front of the command in the same shell, so the program inherits the limit; the
        // semicolon separates the two commands. 450000 KiB is about 461 MB, between the 250 MB
        // needed to start and the 550 MB or more the run needs.
        std::string environment;
    };
    const Case cases[] = {
        {"over the budget", {"segment", "frame.png", "--seeds", "seeds.png", "--memory-budget", "0.01"}, ""},
        {"allocation failure", {"segment", "big.png", "--seeds", "big-seeds.png", "--memory-budget", "0"},
         "ulimit -v 450000;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (kAddressSanitizer && !c.environment.empty())
            continue; // an address-space cap cannot be set under AddressSanitizer
        std::vector<std::string> args = c.args;
        for (const char* a : {"--mode", "accurate", "--out", "out"}) {
            args.push_back(a);
        }
        const Outcome o = Run(args, c.environment);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("frame too large for accurate mode at this memory budget; use fast mode or a smaller "
                             "frame"),
                  std::string::npos)
            << o.err;
        EXPECT_FALSE(fs::exists("out/mask.png"));
        EXPECT_FALSE(fs::exists("out/alpha.png"));
        fs::remove_all("out");
    }
}
