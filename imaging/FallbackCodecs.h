#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// OpenCV's own image codecs, for the formats and variants that the program does not
// decode or encode itself (TIFF, WebP, run-length BMP, text PNM, ...). The library is
// loaded the first time one of them is met, so that the program does not pay for it
// (and the hundred-odd libraries it pulls in) at every start.
class FallbackCodecs {
public:
    // The library the program was built against.
    static const FallbackCodecs& Instance();
    // Loads `soname`; Available() is false when it or its functions cannot be found.
    explicit FallbackCodecs(const std::string& soname);

    bool Available() const { return m_decode && m_encode; }
    // cv::imdecode(bytes, cv::IMREAD_COLOR); empty when unavailable or unreadable.
    // May throw cv::Exception, as cv::imdecode does.
    cv::Mat Decode(const std::string& bytes) const;
    // cv::imencode(extension, image, bytes); false when unavailable or refused.
    // May throw cv::Exception, as cv::imencode does.
    bool Encode(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes) const;

private:
    using DecodeFunction = cv::Mat (*)(const cv::_InputArray&, int);
    using EncodeFunction = bool (*)(const std::string&, const cv::_InputArray&, std::vector<uchar>&,
                                    const std::vector<int>&);
    DecodeFunction m_decode = nullptr;
    EncodeFunction m_encode = nullptr;
};
