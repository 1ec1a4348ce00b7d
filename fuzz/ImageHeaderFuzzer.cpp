// libFuzzer target: the image header and completeness checks and the program's
// own decoders, run on untrusted files. What decodes must also survive a PNG
// round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ImageCodecs.h"
#include "imaging/ImageFile.h"
#include "imaging/PngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ImageHeader header;
    std::string problem;
    const bool whole = InspectImageBytes(bytes, header, problem);
    if (!whole && problem.empty())
        __builtin_trap(); // a refusal always says why
    if (whole && !header.format.empty() && (header.size.width <= 0 || header.size.height <= 0))
        __builtin_trap(); // a recognised header always gives a real size
    // The reader decodes only what passed the checks, but the decoders must hold on
    // their own too: they also see refused files whose header gives a modest size.
    if (header.size.width <= 0 || static_cast<int64_t>(header.size.width) * header.size.height > (1 << 20))
        return 0;
    cv::Mat image;
    if (DecodeWithOwnCodecs(bytes, image) != CodecOutcome::Done)
        return 0;
    if (image.empty() || image.type() != CV_8UC3)
        __builtin_trap();
    if (image.total() <= (1 << 16)) {
        std::vector<uint8_t> png;
        if (EncodePng(image, png) != CodecOutcome::Done)
            __builtin_trap();
        cv::Mat back;
        if (DecodePng(std::string(png.begin(), png.end()), back) != CodecOutcome::Done ||
            cv::norm(back, image, cv::NORM_INF) != 0)
            __builtin_trap();
    }
    return 0;
}
