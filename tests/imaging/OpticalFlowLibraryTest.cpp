#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "imaging/OpticalFlowLibrary.h"

namespace {

// A smooth random texture, so that every patch has gradients to follow.
cv::Mat Texture(cv::Size size)
{
    cv::Mat noise(size, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    return smooth;
}

bool VideoLibraryLoaded()
{
    void* handle = dlopen(LUMERON_VIDEO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

// First in the file: in a run of the whole program nothing else asks for a flow before it.
TEST(OpticalFlowLibrary, TheVideoLibraryLoadsOnlyWithTheFirstFlow)
{
    EXPECT_FALSE(VideoLibraryLoaded());
    const cv::Mat a = Texture({64, 48});
    const cv::Mat flow = OpticalFlowLibrary::Instance().Flow(a, a, OpticalFlowLibrary::Method::Dis);
    EXPECT_EQ(flow.type(), CV_32FC2);
    EXPECT_TRUE(VideoLibraryLoaded());
}

TEST(OpticalFlowLibrary, BothMethodsFollowAShiftedTexture)
{
    const cv::Mat before = Texture({160, 120});
    // Every pixel moves 3 to the right and 2 up.
    cv::Mat after;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(before, after, shift, before.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    for (const auto method : {OpticalFlowLibrary::Method::Dis, OpticalFlowLibrary::Method::Farneback}) {
        const cv::Mat flow = OpticalFlowLibrary::Instance().Flow(before, after, method);
        ASSERT_EQ(flow.type(), CV_32FC2);
        ASSERT_EQ(flow.size(), before.size());
        // Away from the borders, where the shifted texture has no counterpart.
        const cv::Scalar mean = cv::mean(flow(cv::Rect(20, 20, 120, 80)));
        EXPECT_NEAR(mean[0], 3.0, 0.3) << static_cast<int>(method);
        EXPECT_NEAR(mean[1], -2.0, 0.3) << static_cast<int>(method);
    }
}

TEST(OpticalFlowLibrary, AMissingLibraryIsReportedByName)
{
    const OpticalFlowLibrary missing("libopencv_video-not-there.so.0");
    EXPECT_FALSE(missing.Available());
    const cv::Mat a = Texture({32, 32});
    try {
        missing.Flow(a, a, OpticalFlowLibrary::Method::Farneback);
        FAIL() << "a flow without its library";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("libopencv_video-not-there.so.0"), std::string::npos) << e.what();
    }
}
