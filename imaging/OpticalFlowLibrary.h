#pragma once

#include <string>

#include <opencv2/core.hpp>

// OpenCV's optical flow, from its video library loaded the first time a flow is
// asked for: linked into the program, that library and the twenty-odd it pulls
// in (the neural-network module, protocol buffers, calibration, features) were
// loaded at every start, some 8 ms of every command that never carries a cut.
class OpticalFlowLibrary {
public:
    enum class Method {
        Dis,       // cv::DISOpticalFlow, medium preset
        Farneback, // cv::calcOpticalFlowFarneback
    };

    // The library the program was built against.
    static const OpticalFlowLibrary& Instance();
    // Loads `soname`; Available() is false when it or its functions cannot be found.
    explicit OpticalFlowLibrary(const std::string& soname);

    bool Available() const { return m_farneback && m_createDis; }
    // The dense flow from `from` to `to` (8-bit, one channel, same size) as CV_32FC2.
    // Throws std::runtime_error naming the library when it cannot be used, and
    // cv::Exception as OpenCV does.
    cv::Mat Flow(const cv::Mat& from, const cv::Mat& to, Method method) const;

private:
    std::string m_soname;
    // cv::calcOpticalFlowFarneback and cv::DISOpticalFlow::create, typed where they are called.
    void* m_farneback = nullptr;
    void* m_createDis = nullptr;
};
