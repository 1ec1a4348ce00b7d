/*
 * Checks that a session written by SaveSession comes back unchanged through LoadSession, that
 * malformed files are refused with a message naming the file and the place in it, and that
 * ReplaySession feeds the runs of a session to a segmenter in order. SessionFileTest gives a test
 * its own folder; ReplayTest builds on it and adds a context whose factory makes CReplaySegmenter
 * objects. Those compute no mask: a Segment call is noted in a shared ReplayLog, which the tests
 * compare with the strokes held by the context. Parameters travel by name, so a value counts only
 * when paramsGiven lists it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/SegmentContext.h"
#include "context/SessionFile.h"
#include "segment/Segment.h"

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder per test; the files are written there.
class SessionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart, and the test name
        // keeps the tests of one program apart.
        m_dir = fs::temp_directory_path() /
                ("lumeron-session-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again after a run that ended before TearDown, so leftovers
        // go first. remove_all on a path that does not exist is no error.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Returns the full path, since the error messages are compared against it. The folder part of
    // name must exist already, as with "shots/s.json". An existing file is replaced, which lets
    // the tables below reuse "bad.json" for one case after another.
    std::string Write(const std::string& name, const std::string& text)
    {
        const fs::path path = m_dir / name;
        // Binary mode keeps the bytes exactly as given. The unnamed stream is destroyed at the end
        // of the statement, so the text is flushed and the file closed before the path is
        // returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path m_dir;
};

TEST_F(SessionFileTest, SaveThenLoadKeepsEveryStrokeAndGivenParameter)
{
    Session saved;
    saved.frame = (m_dir / "frame000.jpg").string();
    saved.params.accurateMode = 1;
    // 12.5, and 0.25 below, are exact in binary, so the loaded values can be compared with
    // EXPECT_EQ rather than with a tolerance.
    saved.params.beta = 12.5;
    saved.params.rwTuning[5] = 0.25;
    saved.paramsGiven = {"accurateMode", "beta", "rwTuning"};
    for (int k = 0; k < kStrokeKindCount; ++k) {
        SessionStroke s;
        s.kind = static_cast<StrokeKind>(k);
        // Widths must lie in 0 to 100, so k * 25 is valid for k up to 4; a kind numbered 5 would
        // get 125 and need a smaller step here.
        s.stroke.width = k * 25;
        // 100000.125 is exact as a double but takes nine significant digits in decimal, so a
        // writer that rounds to six would lose the fraction and fail the comparison of the points.
        s.stroke.points = {{1.5 * k, 2.0}, {-3.0, 1e5 + 0.125}};
        // Kinds 0 to 2 go into the first run and the later ones into the second. Resizing to the
        // size it already has changes nothing, so back() is the run meant for this kind on each
        // turn.
        saved.runs.resize(k < 3 ? 1 : 2);
        saved.runs.back().strokes.push_back(s);
    }
    saved.runs.push_back(SessionRun()); // a run without new strokes
    std::string error;
    const std::string path = (m_dir / "s.json").string();
    ASSERT_TRUE(SaveSession(path, saved, error)) << error;

    Session loaded;
    ASSERT_TRUE(LoadSession(path, loaded, error)) << error;
    EXPECT_EQ(loaded.frame, saved.frame);
    EXPECT_EQ(loaded.paramsGiven, saved.paramsGiven);
    // Starts from the defaults, so a parameter the session does not name can be told from one that
    // was written over.
    SegmentParams params;
    ApplySessionParams(loaded, params);
    EXPECT_EQ(params.accurateMode, 1);
    EXPECT_EQ(params.beta, 12.5);
    EXPECT_EQ(params.rwTuning[5], 0.25);
    EXPECT_EQ(params.method, 1); // not given: untouched
    EXPECT_EQ(params.lambda, SegmentParams{}.lambda);
    // An ASSERT, because the lines below index the runs. Two runs come from the loop over the
    // kinds and the third is the empty one.
    ASSERT_EQ(loaded.runs.size(), 3u);
    EXPECT_TRUE(loaded.runs[2].strokes.empty());
    for (int r = 0; r < 2; ++r) {
        ASSERT_EQ(loaded.runs[r].strokes.size(), saved.runs[r].strokes.size());
        for (std::size_t i = 0; i < saved.runs[r].strokes.size(); ++i) {
            EXPECT_EQ(loaded.runs[r].strokes[i].kind, saved.runs[r].strokes[i].kind);
            EXPECT_EQ(loaded.runs[r].strokes[i].stroke.width, saved.runs[r].strokes[i].stroke.width);
            EXPECT_EQ(loaded.runs[r].strokes[i].stroke.points, saved.runs[r].strokes[i].stroke.points);
        }
    }
}

TEST_F(SessionFileTest, RelativeFrameIsFoundBesideTheSessionFile)
{
    // Only "shots" is created. The "frames" folder and the picture never exist, so the path has to
    // be resolved by its text alone.
    fs::create_directories(m_dir / "shots");
    const std::string path = Write("shots/s.json", R"({"format": "lumeron-session", "version": 1,
        "frame": "../frames/frame007.png", "runs": []})");
    Session session;
    std::string error;
    ASSERT_TRUE(LoadSession(path, session, error)) << error;
    // The ".." is folded away: shots/../frames/frame007.png becomes frames/frame007.png under
    // m_dir. The comparison is between strings, so a path that still held the ".." would fail
    // although it names the same place.
    EXPECT_EQ(session.frame, (m_dir / "frames" / "frame007.png").string());
    EXPECT_TRUE(session.paramsGiven.empty());
    EXPECT_TRUE(session.runs.empty());
}

TEST_F(SessionFileTest, PerRunFieldsRoundTripAndOlderFilesReadAsBefore)
{
    // The two runs split the fields between them: the first carries a frame and parameters, the
    // second a frame and both flags. What a run leaves out must come back as its default.
    Session saved;
    saved.runs.resize(2);
    saved.runs[0].frame = 7;
    saved.runs[0].params.beta = 9.0;
    saved.runs[0].params.accurateMode = 1;
    saved.runs[0].paramsGiven = {"accurateMode", "beta"};
    saved.runs[1].frame = 12;
    saved.runs[1].clearStrokes = true;
    saved.runs[1].newSegmenter = true;
    std::string error;
    const std::string path = (m_dir / "runs.json").string();
    ASSERT_TRUE(SaveSession(path, saved, error)) << error;
    Session loaded;
    ASSERT_TRUE(LoadSession(path, loaded, error)) << error;
    ASSERT_EQ(loaded.runs.size(), 2u);
    EXPECT_EQ(loaded.runs[0].frame, 7);
    EXPECT_EQ(loaded.runs[0].paramsGiven, saved.runs[0].paramsGiven);
    SegmentParams params;
    ApplyRunParams(loaded.runs[0], params);
    EXPECT_EQ(params.beta, 9.0);
    EXPECT_EQ(params.accurateMode, 1);
    EXPECT_EQ(params.lambda, SegmentParams{}.lambda) << "not given: untouched";
    EXPECT_FALSE(loaded.runs[0].clearStrokes);
    EXPECT_TRUE(loaded.runs[1].clearStrokes);
    EXPECT_TRUE(loaded.runs[1].newSegmenter);
    // One entry for each frame the runs name. Asking for frame 12 then yields the second run
    // alone, since the first is tied to frame 7.
    EXPECT_EQ(SessionFrames(loaded), (std::vector<int32_t>{7, 12}));
    EXPECT_EQ(RunsOfFrame(loaded, 12).size(), 1u);

    // A file from before the per-run fields: runs name no frame and carry no parameters.
    const std::string old = Write("old.json", R"({"format": "lumeron-session", "version": 1,
        "params": {"beta": 4}, "runs": [{"strokes": []}, {"strokes": []}]})");
    // Loads into the object that still holds the session above. Two runs without a frame or
    // parameters show that the old content is replaced; appending would give four.
    ASSERT_TRUE(LoadSession(old, loaded, error)) << error;
    ASSERT_EQ(loaded.runs.size(), 2u);
    // -1 stands for a run that names no frame. It comes from leaving the field out: written into a
    // file, -1 is refused, as the first entry of the table below shows.
    EXPECT_EQ(loaded.runs[0].frame, -1);
    EXPECT_TRUE(loaded.runs[0].paramsGiven.empty());
    EXPECT_TRUE(SessionFrames(loaded).empty());
    EXPECT_EQ(RunsOfFrame(loaded, 3).size(), 2u) << "runs that name no frame go on any frame";

    // The per-run fields are checked like the others.
    const std::string head = R"({"format": "lumeron-session", "version": 1, "runs": [)";
    // Pairs of one run's text and the place the message must name. They cover a value out of
    // range, a wrong type and an unknown name, for the fields of a run and for the parameters
    // inside it.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"frame": -1, "strokes": []})", "runs[0].frame"},
        {R"({"frame": "3", "strokes": []})", "runs[0].frame"},
        {R"({"params": {"beta": 5000}, "strokes": []})", "runs[0].params.beta"},
        {R"({"params": {"colour": 1}, "strokes": []})", "runs[0].params.colour"},
        {R"({"clearStrokes": 1, "strokes": []})", "runs[0].clearStrokes"},
        {R"({"newSegmenter": "yes", "strokes": []})", "runs[0].newSegmenter"},
    };
    for (const auto& [run, location] : bad) {
        SCOPED_TRACE(run);
        // head stops inside the runs array, so the run is followed by the brackets that close the
        // array and the top-level object.
        const std::string file = Write("bad.json", head + run + "]}");
        EXPECT_FALSE(LoadSession(file, loaded, error));
        // rfind with start 0 can match only at the beginning, so a result of 0 means "starts
        // with". The ": " after the location makes sure the named place ends there and is not the
        // start of a longer one.
        EXPECT_EQ(error.rfind(file + ": " + location + ": ", 0), 0u) << error;
    }
}

TEST_F(SessionFileTest, BadFilesNameTheFileAndTheLocation)
{
    struct Case {
        const char* name;
        std::string text;
        std::string location; // expected right after "<path>: "
        std::string problem;  // part of the message
    };
    // Has no opening brace and ends in a comma, so a case puts "{" before it and its own fields
    // after it.
    const std::string head = R"("format": "lumeron-session", "version": 1, )";
    // A valid stroke placed ahead of the spoilt one. The error must then name strokes[1], which
    // shows that the index is really counted.
    const std::string stroke0 = R"({"kind": "foreground", "width": 3, "points": [[1, 2]]})";
    auto withStroke = [&](const std::string& s) {
        return "{" + head + R"("runs": [{"strokes": [)" + stroke0 + ", " + s + "]}]}";
    };
    // Each text breaks one rule and keeps the rest valid where it can, so the message can only be
    // about that rule. 4294967296 is 2 to the power 32 and would turn into 0 if it were cut to 32
    // bits before the range check. 1e999 is valid JSON but beyond the range of a double. The long
    // texts check the quoting: forty characters are kept and then "...", which for the version
    // means the opening quote and 39 letters.
    const Case cases[] = {
        {"not json", "{\"format\": ", "format", "not valid JSON"},
        {"empty file", "", "", "not valid JSON"},
        {"not an object", "[1, 2]", "top level", "must be an object"},
        {"missing format", R"({"version": 1, "runs": []})", "format", "missing"},
        {"other format", R"({"format": "other", "version": 1, "runs": []})", "format", "lumeron-session"},
        {"version 2", R"({"format": "lumeron-session", "version": 2, "runs": []})", "version",
         "unsupported version 2"},
        {"version as text", R"({"format": "lumeron-session", "version": "1", "runs": []})", "version",
         "unsupported version"},
        {"unknown field", "{" + head + R"("runs": [], "colour": 1})", "colour", "unknown field"},
        {"missing runs", R"({"format": "lumeron-session", "version": 1})", "runs", "missing"},
        {"frame not text", "{" + head + R"("frame": 3, "runs": []})", "frame", "path"},
        {"params not object", "{" + head + R"("params": [], "runs": []})", "params", "object"},
        {"unknown param", "{" + head + R"("params": {"gamma": 1}, "runs": []})", "params.gamma",
         "unknown field"},
        {"param as text", "{" + head + R"("params": {"method": "1"}, "runs": []})", "params.method",
         "whole number"},
        {"param fraction", "{" + head + R"("params": {"accurateMode": 0.5}, "runs": []})",
         "params.accurateMode", "whole number"},
        {"param range", "{" + head + R"("params": {"fgGaussians": -1}, "runs": []})", "params.fgGaussians",
         "from 0 to 1000"},
        {"int32 overflow", "{" + head + R"("params": {"rwModel": 4294967296}, "runs": []})", "params.rwModel",
         "from"},
        {"tuning length", "{" + head + R"("params": {"rwTuning": [1, 2]}, "runs": []})", "params.rwTuning",
         "6 numbers"},
        {"tuning element", "{" + head + R"("params": {"rwTuning": [0, 0, 0, null, 0, 0]}, "runs": []})",
         "params.rwTuning[3]", "number"},
        {"runs not array", "{" + head + R"("runs": {}})", "runs", "array"},
        {"run unknown field", "{" + head + R"("runs": [{"strokes": [], "segment": true}]})", "runs[0].segment",
         "unknown field"},
        {"run without strokes", "{" + head + R"("runs": [{}]})", "runs[0].strokes", "missing"},
        {"unknown kind", withStroke(R"({"kind": "halo", "width": 1, "points": []})"), "runs[0].strokes[1].kind",
         "unknown kind"},
        {"kind missing", withStroke(R"({"width": 1, "points": []})"), "runs[0].strokes[1].kind", "missing"},
        {"width too big", withStroke(R"({"kind": "eraser", "width": 101, "points": []})"),
         "runs[0].strokes[1].width", "from 0 to 100"},
        {"width negative", withStroke(R"({"kind": "eraser", "width": -1, "points": []})"),
         "runs[0].strokes[1].width", "from 0 to 100"},
        {"width fraction", withStroke(R"({"kind": "eraser", "width": 2.5, "points": []})"),
         "runs[0].strokes[1].width", "whole number"},
        {"stroke unknown field", withStroke(R"({"kind": "eraser", "width": 1, "points": [], "alpha": 1})"),
         "runs[0].strokes[1].alpha", "unknown field"},
        {"point not a pair", withStroke(R"({"kind": "eraser", "width": 1, "points": [[1, 2], [3]]})"),
         "runs[0].strokes[1].points[1]", "[x, y]"},
        {"coordinate text", withStroke(R"({"kind": "eraser", "width": 1, "points": [[1, "2"]]})"),
         "runs[0].strokes[1].points[0][1]", "number"},
        {"coordinate overflow", withStroke(R"({"kind": "eraser", "width": 1, "points": [[1, 2], [3, 1e999]]})"),
         "runs[0].strokes[1].points[1][1]", "not finite"},
        {"nested arrays", "{" + head + R"("runs": [{"strokes": [{"points": )" + std::string(100000, '[') +
                              std::string(100000, ']') + "}]}]}",
         "runs[0].strokes[0].points[0][0][0][0][0][0][0][0][0][0][0]", "nested deeper than 16 levels"},
        {"nested objects", [] {
             // Opens 20000 objects and closes none, so the depth has to be refused while reading;
             // a reader that got to the end would report invalid JSON instead. The top object is
             // level 1 and the value of the first "a" is level 2, so the sixteen names in the
             // expected location lead to level 17, the first one past the limit.
             std::string text;
             for (int i = 0; i < 20000; ++i)
                 text += R"({"a": )";
             return text;
         }(),
         "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a", "nested deeper than 16 levels"},
        {"nested version", R"({"format": "lumeron-session", "version": )" + std::string(100000, '[') +
                               std::string(100000, ']') + "}",
         "version[0][0][0][0][0][0][0][0][0][0][0][0][0][0]", "nested deeper"},
        {"shallow nested version", R"({"format": "lumeron-session", "version": [[[[[1]]]]], "runs": []})",
         "version", "unsupported version [[[[[1]]]]]"},
        {"long version", R"({"format": "lumeron-session", "version": ")" + std::string(5000, 'v') + R"(", "runs": []})",
         "version", "unsupported version \"" + std::string(39, 'v') + "..."},
        {"long unknown field", "{" + head + R"("runs": [], ")" + std::string(5000, 'k') + R"(": 1})",
         std::string(40, 'k') + "...", "unknown field"},
        {"negative priorScale", "{" + head + R"("params": {"priorScale": -1e308}, "runs": []})",
         "params.priorScale", "from 0 to 1000"},
        {"huge priorScale", "{" + head + R"("params": {"priorScale": 1001}, "runs": []})", "params.priorScale",
         "from 0 to 1000"},
        {"negative tuning weight", "{" + head + R"("params": {"rwTuning": [0, -1, 0, 0, 0, 0]}, "runs": []})",
         "params.rwTuning[1]", "from 0 to 1000"},
        {"tuning threshold above one", "{" + head + R"("params": {"rwTuning": [0, 0, 0, 0, 0, 1.5]}, "runs": []})",
         "params.rwTuning[5]", "from 0 to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("bad.json", c.text);
        Session session;
        // A marker the failed load must leave alone: the caller's session may change only when the
        // whole file is good.
        session.frame = "untouched";
        std::string error;
        EXPECT_FALSE(LoadSession(path, session, error));
        // Here no ": " is required after the location, so a case may give just the beginning of
        // it, or nothing at all, as the empty file does.
        EXPECT_EQ(error.rfind(path + ": " + c.location, 0), 0u) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // The longest texts run to many thousands of characters, so a message that quoted its
        // input in full would break this bound.
        EXPECT_LT(error.size(), path.size() + 300) << "the message quotes a short prefix at most";
        EXPECT_EQ(session.frame, "untouched");
    }
}

// The frame is read relative to the session file, so it is written so too;
// an absolute path is kept as it is.
TEST_F(SessionFileTest, FramePathsAreStoredRelativeToTheSessionFile)
{
    fs::create_directories(m_dir / "work" / "frames");
    fs::create_directories(m_dir / "sessions");
    // The working folder belongs to the whole process, so it is remembered here and restored after
    // the loop for the tests that follow.
    const fs::path oldDir = fs::current_path();
    fs::current_path(m_dir / "work");
    // The relative frame is meant from "work", the current folder, while the session file lies in
    // "sessions". Seen from there, frames/f000.png is ../work/frames/f000.png.
    const struct {
        const char* name;
        std::string frame;  // as the program holds it
        std::string stored; // as written into the file
    } cases[] = {
        {"relative to the working folder", "frames/f000.png", "../work/frames/f000.png"},
        {"absolute", (m_dir / "work/frames/f000.png").string(), (m_dir / "work/frames/f000.png").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session saved;
        saved.frame = c.frame;
        std::string error;
        const std::string path = (m_dir / "sessions" / "s.json").string();
        ASSERT_TRUE(SaveSession(path, saved, error)) << error;
        // Reads the raw text, because a loaded path is already resolved and would not show in
        // which form it was stored.
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"frame\": \"" + c.stored + "\""), std::string::npos) << text;
        Session loaded;
        ASSERT_TRUE(LoadSession(path, loaded, error)) << error;
        EXPECT_EQ(loaded.frame, (m_dir / "work/frames/f000.png").string());
        // Saved again, the absolute path read back stays absolute.
        ASSERT_TRUE(SaveSession(path, loaded, error)) << error;
        ASSERT_TRUE(LoadSession(path, loaded, error)) << error;
        EXPECT_EQ(loaded.frame, (m_dir / "work/frames/f000.png").string());
    }
    fs::current_path(oldDir);
}

TEST_F(SessionFileTest, UnreadableOrUnwritablePathsAreReported)
{
    Session session;
    std::string error;
    struct Case {
        std::string path;
        std::string problem;
    };
    const Case unreadable[] = {
        {(m_dir / "none.json").string(), "cannot be read"},
        {m_dir.string(), "is a folder"},
    };
    for (const Case& c : unreadable) {
        // Cleared for each case, so that a message left by the case before cannot satisfy the
        // comparison.
        error.clear();
        EXPECT_FALSE(LoadSession(c.path, session, error));
        EXPECT_EQ(error, c.path + ": " + c.problem);
    }
    error.clear();
    // The parent folder is missing and SaveSession is expected to fail rather than create it. Only
    // the path at the front of the message is fixed here, not the reason after it.
    const std::string blocked = (m_dir / "no-folder" / "s.json").string();
    EXPECT_FALSE(SaveSession(blocked, session, error));
    EXPECT_EQ(error.rfind(blocked + ": ", 0), 0u) << error;
}

// Records Segment calls and the number of strokes in the context at each.
struct ReplayLog {
    // One entry for each Segment call, holding its incremental flag. The two vectors grow
    // together, so equal indexes belong to the same call.
    std::vector<bool> calls;
    std::vector<std::size_t> foregroundAtCall;
};

// Notes its calls in place of segmenting, and refuses unless the seed map holds both foreground
// and background. It keeps references to the log and the context, so both must outlive it.
class CReplaySegmenter : public CSegment {
public:
    CReplaySegmenter(const cv::Mat& frame, ReplayLog& log, const CSegmentContext& context)
        : m_log(log), m_context(context)
    {
        InitImages(frame);
    }
    void Segment(bool incremental) override
    {
        // Logged before the seeds are checked, so a refused call is counted too.
        m_log.calls.push_back(incremental);
        m_log.foregroundAtCall.push_back(m_context.strokes[Foreground].size());
        const bool hasFg = cv::countNonZero(m_seedMap == kSeedCode[Foreground]) > 0;
        const bool hasBg = cv::countNonZero(m_seedMap == kSeedCode[Background]) > 0;
        if (hasFg && hasBg) {
            // An empty m_refusal means the call was accepted. It must be cleared here, or the
            // refusal of an earlier call would stick to a later good one.
            m_refusal.clear();
        } else {
            m_refusal = "needs both seeds";
        }
    }
    void SegmentVariant(bool) override {}
    void SetSeeds(const cv::Mat& seedImage) override { DecodeSeeds(seedImage); }
    void SetParameters(const SegmentParams&) override {}

private:
    ReplayLog& m_log;
    const CSegmentContext& m_context;
};

// Replays in the test's folder on a 20 x 20 frame with replay segmenters.
class ReplayTest : public SessionFileTest {
protected:
    void SetUp() override
    {
        // The base class goes first because it creates m_dir, which becomes the working folder
        // next.
        SessionFileTest::SetUp();
        m_oldDir = fs::current_path();
        fs::current_path(m_dir);
        m_context.makeSegmenter = [this](const cv::Mat& frame, const SegmentParams&) {
            return std::make_unique<CReplaySegmenter>(frame, m_log, m_context);
        };
        m_context.SetFrame(cv::Mat(20, 20, CV_8UC3, cv::Scalar(10, 20, 30)));
    }
    void TearDown() override
    {
        // Leaves the folder before it is deleted, since some systems refuse to remove the working
        // folder of a running process.
        fs::current_path(m_oldDir);
        SessionFileTest::TearDown();
    }
    // A one-pixel line across the frame at row y.
    static SessionStroke Across(StrokeKind kind, double y)
    {
        // The line runs from column 2 to column 17. Lines in different rows do not overlap, and an
        // eraser line in the same row covers the earlier one completely.
        SessionStroke s;
        s.kind = kind;
        s.stroke.width = 1;
        s.stroke.points = {{2, y}, {17, y}};
        return s;
    }

    fs::path m_oldDir;
    // Declared before m_context and so destroyed after it, which keeps the log alive for
    // segmenters the context may still hold.
    ReplayLog m_log;
    CSegmentContext m_context;
};

TEST_F(ReplayTest, ReplayRunsThePipelineOncePerRunAndStopsAtARefusal)
{
    Session session;
    session.runs.resize(4);
    session.runs[0].strokes = {Across(Foreground, 3), Across(Background, 15)};
    session.runs[1].strokes = {Across(Foreground, 6), Across(Foreground, 8)};
    // Erases rows 3, 6 and 8, which are all the foreground drawn so far. Only background seeds are
    // left, so the segmenter refuses and the replay ends here.
    session.runs[2].strokes = {Across(Eraser, 3), Across(Eraser, 6), Across(Eraser, 8), Across(Background, 17)};
    session.runs[3].strokes = {Across(Foreground, 10)}; // never reached

    const RunResult result = ReplaySession(session, m_context);

    EXPECT_EQ(result.status, RunStatus::Refused);
    EXPECT_EQ(result.message, "needs both seeds");
    EXPECT_EQ(m_log.calls, (std::vector<bool>{false, true, true}));
    // The third entry stays at 3 because erasing adds eraser strokes and does not take foreground
    // strokes out of the context. The flags above show that only the first call starts from
    // scratch.
    EXPECT_EQ(m_log.foregroundAtCall, (std::vector<std::size_t>{1, 3, 3}));
    EXPECT_EQ(m_context.strokes[Eraser].size(), 3u);
    EXPECT_EQ(m_context.strokes[Foreground].size(), 3u);
}

TEST_F(ReplayTest, AfterRunStepFollowsEveryDoneRunAndItsRefusalStopsTheReplay)
{
    Session session;
    session.runs.resize(4);
    session.runs[0].strokes = {Across(Foreground, 3)}; // refused by the segmenter: no step after it
    session.runs[1].strokes = {Across(Background, 15)};
    session.runs[2].strokes = {Across(Foreground, 6)};
    session.runs[3].strokes = {Across(Foreground, 8)};

    std::vector<std::size_t> stepAt; // foreground strokes in the context at each step
    const AfterRunStep step = [&](CSegmentContext& ctx) -> RunResult {
        stepAt.push_back(ctx.strokes[Foreground].size());
        // Refuses at its second call. stepAt is still empty after the first replay, so the count
        // starts with the second one.
        if (stepAt.size() == 2) {
            return {RunStatus::Refused, "step refused"};
        }
        return {};
    };
    const RunResult first = ReplaySession(session, m_context, step);
    EXPECT_EQ(first.status, RunStatus::Refused);
    EXPECT_EQ(first.message, "needs both seeds");
    EXPECT_TRUE(stepAt.empty());

    // With both seeds from the first run on, the step follows each run until it refuses.
    session.runs[0].strokes.push_back(Across(Background, 17));
    // A new context, because m_context still holds the stroke of the refused replay. It does not
    // get the recording factory, so m_log hears nothing of this replay.
    CSegmentContext fresh;
    fresh.SetFrame(m_context.frame);
    const RunResult second = ReplaySession(session, fresh, step);

    EXPECT_EQ(second.status, RunStatus::Refused);
    EXPECT_EQ(second.message, "step refused");
    // The run after the first adds only background, so the step sees one foreground stroke both
    // times.
    EXPECT_EQ(stepAt, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(fresh.strokes[Foreground].size(), 1u); // runs 2 and 3 never came
    EXPECT_EQ(fresh.strokes[Background].size(), 2u);
}

TEST_F(ReplayTest, EachRunReplaysWithItsOwnParametersClearsAndSegmenter)
{
    int built = 0;
    std::vector<int32_t> builtModes;
    // Replaces the factory from SetUp so that the mode in force at each build is noted as well.
    m_context.makeSegmenter = [&](const cv::Mat& frame, const SegmentParams& params) {
        ++built;
        builtModes.push_back(params.accurateMode);
        return std::make_unique<CReplaySegmenter>(frame, m_log, m_context);
    };
    Session session;
    session.params.beta = 4.0;
    session.paramsGiven = {"beta"};
    session.runs.resize(4);
    session.runs[0].strokes = {Across(Foreground, 3), Across(Background, 15)};
    session.runs[1].params.beta = 9.0;
    session.runs[1].params.accurateMode = 1;
    session.runs[1].paramsGiven = {"beta", "accurateMode"};
    session.runs[1].strokes = {Across(Foreground, 6)};
    session.runs[2].strokes = {Across(Foreground, 8)}; // names no parameters: the last ones stay
    session.runs[3].newSegmenter = true;
    session.runs[3].clearStrokes = true;
    session.runs[3].strokes = {Across(Foreground, 10), Across(Background, 12)};

    // The session-wide parameters go into the context before the replay, so the first run, which
    // names none of its own, works with beta 4.
    ApplySessionParams(session, m_context.params);
    std::vector<std::pair<double, int32_t>> inForce;
    const RunResult result = ReplaySession(session, m_context, [&](CSegmentContext& ctx) -> RunResult {
        inForce.push_back({ctx.params.beta, ctx.params.accurateMode});
        return {};
    });

    ASSERT_EQ(result.status, RunStatus::Done) << result.message;
    // The first run has beta 4 and the default mode 0, the second sets 9 and 1, and the last two
    // name nothing and keep them. Asking for a new segmenter does not reset the parameters.
    EXPECT_EQ(inForce, (std::vector<std::pair<double, int32_t>>{{4.0, 0}, {9.0, 1}, {9.0, 1}, {9.0, 1}}));
    // Built for the first run, for the change of mode, and where the run says so.
    EXPECT_EQ(builtModes, (std::vector<int32_t>{0, 1, 1}));
    // A call is incremental only when its segmenter has already run: the third run reuses the one
    // built for the second, the other three start on a new one.
    EXPECT_EQ(m_log.calls, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(m_context.strokes[Foreground].size(), 1u) << "the last run cleared the earlier strokes";
    // Row 3, column 10 lay on the first run's foreground line and is black again after the
    // clearing. Row 10 carries the new line in red, as the channels are in the order blue, green,
    // red.
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(3, 10), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 255));
}

} // namespace
