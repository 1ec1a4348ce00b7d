/*
 * Runs ExportSequence on synthetic frames and checks the PNG files it leaves in a folder. The
 * request carries the frame numbers and a loadFrame callback, so the tests supply each frame, its
 * alpha and its mask from memory and can make a chosen one fail. A successful export must write an
 * alpha, a mask and a cut-out for each frame; a cancelled or failed one must leave the folder as
 * it was. An older file under one of the target names, put there by the fixture, shows whether
 * that file was replaced or kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SequenceExport.h"
#include "support/ScratchWorkingDirectory.h"

namespace fs = std::filesystem;

namespace {

// Frame n: a colour ramp; its alpha a soft-edged block moving with n.
ExportFrame MakeFrame(int32_t number)
{
    ExportFrame f;
    f.number = number;
    f.frame.create(12, 16, CV_8UC3);
    // The largest values are 10 * 15 = 150 and 20 * 11 = 220, so the ramp does not wrap in a byte.
    // The red channel carries the number and tells frames apart: 4 and 12 have the same alpha
    // block, since 12 % 8 is 4.
    for (int r = 0; r < f.frame.rows; ++r)
        for (int c = 0; c < f.frame.cols; ++c)
            f.frame.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(10 * c), static_cast<uchar>(20 * r),
                                                    static_cast<uchar>(number));
    f.alpha = cv::Mat::zeros(12, 16, CV_8UC1);
    // The offset is at most 7, so the 6-wide block ends by column 13 of 16 and stays inside the
    // image.
    f.alpha(cv::Rect(number % 8, 2, 6, 6)).setTo(255);
    // One partly transparent pixel at 100 falls under the threshold of 127: it is set in the alpha
    // but 0 in the mask, so an export that mixed the two up would fail.
    f.alpha.at<uchar>(2, number % 8) = 100;
    f.mask = f.alpha > 127;
    return f;
}

std::set<std::string> Listing(const fs::path& folder)
{
    // A directory is iterated in no fixed order; the set sorts the names so that two listings can
    // be compared. Subfolders are listed by name too, and so is a leftover temporary file.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Bytes(const fs::path& path)
{
    // A file that cannot be opened gives an empty string, which differs from the older file's
    // text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SequenceExportTest : public ::testing::Test {
protected:
    SequenceExportTest() : m_scratch("lumeron-sequence-export-")
    {
        // m_scratch is constructed before this body runs, so the relative paths here come after
        // the switch of working directory.
        fs::create_directories("out");
        std::ofstream("out/alpha004.png") << "an older file";
    }
    SequenceExportRequest Request(std::vector<int32_t> numbers)
    {
        SequenceExportRequest request;
        request.folder = "out";
        request.numbers = std::move(numbers);
        request.loadFrame = [](int32_t n, ExportFrame& f, std::string&) {
            f = MakeFrame(n);
            return true;
        };
        return request;
    }
    CScratchWorkingDirectory m_scratch;
};

TEST_F(SequenceExportTest, WritesAlphaMaskAndCutOutOfEveryFrameByItsOwnNumber)
{
    const SequenceExportOutcome outcome = ExportSequence(Request({4, 5, 12}));
    ASSERT_EQ(outcome.status, ExportStatus::Written) << outcome.message;
    EXPECT_EQ(outcome.framesWritten, 3);
    // The numbers have a gap, so naming by position would give 006 instead of 012. The set is
    // compared whole, which also rules out extra files.
    EXPECT_EQ(Listing("out"), (std::set<std::string>{"alpha004.png", "mask004.png", "cutout004.png", "alpha005.png",
                                                     "mask005.png", "cutout005.png", "alpha012.png", "mask012.png",
                                                     "cutout012.png"}));
    for (int32_t n : {4, 5, 12}) {
        SCOPED_TRACE(n);
        const ExportFrame expected = MakeFrame(n);
        char name[32];
        std::snprintf(name, sizeof name, "%03d.png", n);
        // IMREAD_UNCHANGED keeps the stored channels; the default mode would turn all three files
        // into 3-channel images and drop the cut-out's alpha.
        const cv::Mat alpha = cv::imread(std::string("out/alpha") + name, cv::IMREAD_UNCHANGED);
        const cv::Mat mask = cv::imread(std::string("out/mask") + name, cv::IMREAD_UNCHANGED);
        const cv::Mat cutout = cv::imread(std::string("out/cutout") + name, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(alpha.type(), CV_8UC1);
        ASSERT_EQ(mask.type(), CV_8UC1);
        ASSERT_EQ(cutout.type(), CV_8UC4);
        EXPECT_EQ(cv::norm(alpha, expected.alpha, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(mask, expected.mask, cv::NORM_INF), 0);
        cv::Mat colour, cutAlpha;
        cv::cvtColor(cutout, colour, cv::COLOR_BGRA2BGR);
        cv::extractChannel(cutout, cutAlpha, 3);
        // The colour must match the frame even where alpha is 0, so the cut-out is stored without
        // multiplying colour by alpha.
        EXPECT_EQ(cv::norm(colour, expected.frame, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(cutAlpha, expected.alpha, cv::NORM_INF), 0);
    }
}

// A cancel, a frame that cannot be loaded, a frame without a result and a file
// that cannot be written: each leaves the folder exactly as it was.
TEST_F(SequenceExportTest, NothingChangesOnACancelOrAFailure)
{
    struct Case {
        const char* name;
        std::function<void(SequenceExportRequest&)> spoil;
        ExportStatus status;
        const char* says;
    };
    // Frames 4 and 5 come before each trouble spot, so their finished output has to be discarded
    // as well. In the cancel case the callback returns true after one frame and false after two,
    // and false stops the export.
    const Case cases[] = {
        {"cancel after the second frame",
         [](SequenceExportRequest& r) { r.onProgress = [](int done, int) { return done < 2; }; },
         ExportStatus::Cancelled, "cancelled"},
        {"third frame unreadable",
         [](SequenceExportRequest& r) {
             r.loadFrame = [](int32_t n, ExportFrame& f, std::string& error) {
                 f = MakeFrame(n);
                 // The text is set for each frame, but only the return value decides: frames 4 and
                 // 5 load normally despite it.
                 error = "cannot be read";
                 return n != 6;
             };
         },
         ExportStatus::Failed, "Frame 6: cannot be read"},
        {"third frame without a result",
         [](SequenceExportRequest& r) {
             r.loadFrame = [](int32_t n, ExportFrame& f, std::string&) {
                 f = MakeFrame(n);
                 if (n == 6)
                     f.alpha = cv::Mat();
                 return true;
             };
         },
         ExportStatus::Failed, "Frame 6: it has no result"},
        {"a target that is a folder",
         [](SequenceExportRequest&) { fs::create_directories("out/mask006.png"); }, ExportStatus::Failed,
         "mask006.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceExportRequest request = Request({4, 5, 6, 7});
        c.spoil(request);
        // Taken after spoil, so the folder made by the last case is part of the expected listing.
        const std::set<std::string> before = Listing("out");
        const SequenceExportOutcome outcome = ExportSequence(request);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
        EXPECT_EQ(Listing("out"), before);
        // The listing compares names only; an overwritten alpha004.png would pass it, so the
        // content is checked too.
        EXPECT_EQ(Bytes("out/alpha004.png"), "an older file");
        // The cases share one folder, so the obstacle is removed before the next; remove_all does
        // nothing if it is not there.
        fs::remove_all("out/mask006.png");
    }
}

TEST_F(SequenceExportTest, RefusesAMissingFolderOrNoFrames)
{
    SequenceExportRequest request = Request({4});
    request.folder = "no-such-folder";
    EXPECT_EQ(ExportSequence(request).status, ExportStatus::Failed);
    // The export must not create the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists("no-such-folder"));
    EXPECT_EQ(ExportSequence(Request({})).status, ExportStatus::Failed);
}

} // namespace
