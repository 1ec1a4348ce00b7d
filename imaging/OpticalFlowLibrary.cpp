/*
 * Computes dense optical flow with OpenCV functions looked up by mangled name at run time, so the
 * video library is not called through ordinary linked symbols. One shared instance looks up both
 * addresses when first used, and each flow request then casts the address it needs back to its
 * function type and calls it.
 */
#include "imaging/OpticalFlowLibrary.h"

#include <stdexcept>

#include <opencv2/video/tracking.hpp>

#include "imaging/SharedLibrary.h"

#ifndef LUMERON_VIDEO_LIBRARY
#define LUMERON_VIDEO_LIBRARY ""
#endif

namespace {

// The two functions as the library exports them:
// cv::calcOpticalFlowFarneback(InputArray, InputArray, InputOutputArray, double, int, int, int, int, double, int)
// and cv::DISOpticalFlow::create(int).
const char* const kFarnebackSymbol =
    "_ZN2cv24calcOpticalFlowFarnebackERKNS_11_InputArrayES2_RKNS_17_InputOutputArrayEdiiiidi";
const char* const kCreateDisSymbol = "_ZN2cv14DISOpticalFlow6createEi";

using FarnebackFunction = void (*)(const cv::_InputArray&, const cv::_InputArray&, const cv::_InputOutputArray&,
                                   double, int, int, int, int, double, int);
using CreateDisFunction = cv::Ptr<cv::DISOpticalFlow> (*)(int);

} // namespace

const OpticalFlowLibrary& OpticalFlowLibrary::Instance()
{
    static const OpticalFlowLibrary library(LUMERON_VIDEO_LIBRARY);
    return library;
}

OpticalFlowLibrary::OpticalFlowLibrary(const std::string& soname) : m_soname(soname)
{
    void* library = OpenSharedLibrary(soname);
    m_farneback = LibrarySymbolAddress(library, kFarnebackSymbol);
    m_createDis = LibrarySymbolAddress(library, kCreateDisSymbol);
}

cv::Mat OpticalFlowLibrary::Flow(const cv::Mat& from, const cv::Mat& to, Method method) const
{
    // Checked before either address is called, so a missing library ends in an exception that
    // names it.
    if (!Available())
        throw std::runtime_error("no optical flow: OpenCV's video library (" + m_soname + ") cannot be loaded");
    cv::Mat flow;
    if (method == Method::Farneback) {
        // The cast is unchecked: alias and mangled name must describe the same parameters. Pyramid
        // scale 0.5 with 4 levels halves the size per level, so 640 pixels become 320, 160 and 80.
        reinterpret_cast<FarnebackFunction>(m_farneback)(from, to, flow, 0.5, 4, 15, 3, 5, 1.2, 0);
    } else {
        const cv::Ptr<cv::DISOpticalFlow> dis =
            reinterpret_cast<CreateDisFunction>(m_createDis)(cv::DISOpticalFlow::PRESET_MEDIUM);
        dis->calc(from, to, flow);
    }
    return flow;
}
