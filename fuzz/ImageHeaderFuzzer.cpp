// libFuzzer target: the image header and completeness checks run on untrusted
// files before any decoder sees them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ImageHeader header;
    std::string problem;
    if (InspectImageBytes(bytes, header, problem)) {
        if (!header.format.empty() && (header.size.width <= 0 || header.size.height <= 0))
            __builtin_trap(); // a recognised header always gives a real size
    } else if (problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
