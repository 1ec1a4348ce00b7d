#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "segment/SegmentParams.h"
#include "randomwalks/RandomWalks.h"

// Runs each test inside a fresh temporary directory, since the segmenter
// writes its diagnostic images and score report into the working directory.
// The process id keeps two runs of this executable at the same time (two
// build trees, parallel ctest) out of each other's files.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("lumeron_rw_") + std::to_string(getpid()) + "_" + info->test_suite_name() +
                           "_" + info->name();
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        m_dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};

// Parameters for the tests: accurate mode by default, so that rwModel is read.
inline SegmentParams TestParams(int edgeWeightType = 1, int rwModel = 1, int accurateMode = 1)
{
    SegmentParams p;
    p.edgeWeightType = edgeWeightType;
    p.rwModel = rwModel;
    p.accurateMode = accurateMode;
    return p;
}

// A frame of one grey level: every colour distance is 0.
inline cv::Mat FlatFrame(int rows, int cols, uchar value = 100)
{
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(value));
}

// Seed map from rows of codes.
inline cv::Mat SeedMap(const std::vector<std::vector<int>>& rows)
{
    cv::Mat m((int)rows.size(), (int)rows[0].size(), CV_8UC1);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<uchar>(r, c) = static_cast<uchar>(rows[r][c]);
    return m;
}

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string CaptureOutput(F&& f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}
