// libFuzzer target: the session reader on arbitrary bytes. It must refuse or
// accept every input with a message, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "context/SessionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    Session session;
    std::string error;
    if (ParseSession(content, "/fuzz/session.json", session, error)) {
        // A loaded session can be applied and its strokes brought near a frame.
        SegmentParams params;
        ApplySessionParams(session, params);
        for (const SessionRun& run : session.runs)
            for (const SessionStroke& s : run.strokes)
                StrokeNearFrame(s.stroke, cv::Size(64, 48), "");
    } else if (error.empty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
