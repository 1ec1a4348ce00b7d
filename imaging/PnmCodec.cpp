/*
 * Decodes binary PNM data in memory to a three-channel BGR image. The three header numbers are
 * read in turn by one helper that moves a shared position forward, and after the third that
 * position is the first pixel byte. Unsupported headers are told apart from supported ones with
 * too little data, which count as failed.
 */
#include "imaging/PnmCodec.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Reads one header number the way OpenCV's reader does: whitespace and '#'
// comments before it, and the one byte after its digits consumed. False when the
// data ends or holds anything else.
bool ReadNumber(const std::string& b, size_t& at, int& number)
{
    auto next = [&](int& code) {
        if (at >= b.size())
            return false;
        // The cast keeps bytes above 127 from becoming negative, which isdigit and isspace do not
        // allow.
        code = uint8_t(b[at++]);
        return true;
    };
    int code = 0;
    if (!next(code))
        return false;
    while (!std::isdigit(code)) {
        // A comment runs to the end of its line; the byte after it is then judged afresh, so
        // several comments may follow each other.
        if (code == '#') {
            do {
                if (!next(code))
                    return false;
            } while (code != '\n' && code != '\r');
            if (!next(code))
                return false;
        } else if (std::isspace(code)) {
            while (std::isspace(code))
                if (!next(code))
                    return false;
        } else {
            return false;
        }
    }
    long long value = 0;
    do {
        value = value * 10 + (code - '0');
        // Checked after each digit, so `value` stays far below the range of long long however many
        // digits follow.
        if (value > INT_MAX)
            return false;
        // Consumes exactly one byte after the digits. Skipping more whitespace after the last
        // number could swallow pixels, as a pixel byte may be 10 or 32.
        if (!next(code))
            return false;
    } while (std::isdigit(code));
    number = static_cast<int>(value);
    return true;
}

} // namespace

CodecOutcome DecodePnm(const std::string& b, cv::Mat& image)
{
    image.release();
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6') || !std::isspace(uint8_t(b[2])))
        return CodecOutcome::NotMine;
    const bool colour = b[1] == '6';
    // Starts at the whitespace after the magic number, which ReadNumber() skips.
    size_t at = 2;
    int width = 0, height = 0, largest = 0;
    if (!ReadNumber(b, at, width) || !ReadNumber(b, at, height) || !ReadNumber(b, at, largest))
        return CodecOutcome::NotMine;
    if (largest != 255)
        return CodecOutcome::NotMine;
    if (!WithinDecoderLimits(width, height))
        return CodecOutcome::Failed;
    const size_t rowBytes = size_t(width) * (colour ? 3 : 1);
    // Dividing avoids a product that could overflow. A 4 x 2 colour image has 12-byte rows: 23
    // bytes left give 1 row and fail, 24 give 2. Extra bytes at the end are ignored.
    if ((b.size() - at) / rowBytes < size_t(height))
        return CodecOutcome::Failed;
    cv::Mat decoded(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(b.data()) + at + size_t(y) * rowBytes;
        uint8_t* out = decoded.ptr(y);
        for (int x = 0; x < width; ++x, out += 3) {
            if (colour) {
                out[0] = src[3 * x + 2];
                out[1] = src[3 * x + 1];
                out[2] = src[3 * x];
            } else {
                out[0] = out[1] = out[2] = src[x];
            }
        }
    }
    image = decoded;
    return CodecOutcome::Done;
}
