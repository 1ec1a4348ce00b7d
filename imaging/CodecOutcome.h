#pragma once

// What one of the program's own image codecs made of its input.
enum class CodecOutcome {
    Done,     // decoded or encoded
    Failed,   // a file of this kind that cannot be read (OpenCV's codecs refuse it too)
    NotMine,  // a variant this codec leaves to OpenCV's codecs
};

// The largest image OpenCV's decoders accept (their default limits), kept so that
// a file decodes here exactly when it decoded there.
inline bool WithinDecoderLimits(long long width, long long height)
{
    return width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) &&
           width * height <= (1LL << 30);
}
