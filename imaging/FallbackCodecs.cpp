/*
 * Binds two functions of OpenCV's image codec library at run time, by mangled name, and calls them
 * through the pointers it keeps. The constructor does the loading and the lookup once; decoding
 * and encoding then check that both pointers were found before either is used.
 */
#include "imaging/FallbackCodecs.h"

#include "imaging/SharedLibrary.h"

#ifndef LUMERON_IMGCODECS_LIBRARY
#define LUMERON_IMGCODECS_LIBRARY ""
#endif

namespace {
// cv::imdecode(InputArray, int) and cv::imencode(const String&, InputArray,
// std::vector<uchar>&, const std::vector<int>&), as the library exports them.
const char* const kDecodeSymbol = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
// A mangled name of a plain function carries its parameter types but not its return type, so the
// return types in DecodeFunction and EncodeFunction must be kept right by hand.
const char* const kEncodeSymbol = "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_"
                                  "11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE";
} // namespace

const FallbackCodecs& FallbackCodecs::Instance()
{
    // A function-local static is built on the first call, once even when several threads arrive
    // together; that first call pays for the loading.
    static const FallbackCodecs codecs(LUMERON_IMGCODECS_LIBRARY);
    return codecs;
}

FallbackCodecs::FallbackCodecs(const std::string& soname)
{
    // The handle is not stored and nothing here closes the library, so the pointers stay usable
    // for the object's whole life.
    void* library = OpenSharedLibrary(soname);
    m_decode = LibrarySymbol<DecodeFunction>(library, kDecodeSymbol);
    m_encode = LibrarySymbol<EncodeFunction>(library, kEncodeSymbol);
}

cv::Mat FallbackCodecs::Decode(const std::string& bytes) const
{
    if (!Available() || bytes.empty())
        return cv::Mat();
    // The matrix header only wraps the string's memory as one row of bytes, without copying or
    // owning it; the const_cast is there because cv::Mat takes a plain void pointer.
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    return m_decode(buffer, 1 /* cv::IMREAD_COLOR */);
}

bool FallbackCodecs::Encode(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes) const
{
    if (!Available())
        return false;
    // The empty parameter list leaves quality and compression at OpenCV's defaults.
    return m_encode(extension, image, bytes, std::vector<int>());
}
