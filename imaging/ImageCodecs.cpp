/*
 * Routes image bytes to a codec: decoding goes by the leading signature, encoding by the
 * lower-cased extension. A codec of the program answers Done, Failed or NotMine, and only NotMine
 * moves on to OpenCV's library, so that library is not touched for images handled here. Exceptions
 * of type cv::Exception from the library are turned into an empty image or an error text.
 */
#include "imaging/ImageCodecs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imaging/BmpCodec.h"
#include "imaging/FallbackCodecs.h"
#include "imaging/JpegCodec.h"
#include "imaging/PngCodec.h"
#include "imaging/PnmCodec.h"

namespace {

// The length is passed in rather than measured, and the size test comes first so that memcmp does
// not read past short input.
bool StartsWith(const std::string& b, const char* prefix, size_t length)
{
    return b.size() >= length && std::memcmp(b.data(), prefix, length) == 0;
}

} // namespace

// The codec for these bytes by their signature, as OpenCV tells formats apart.
CodecOutcome DecodeWithOwnCodecs(const std::string& b, cv::Mat& image)
{
    if (StartsWith(b, "\xFF\xD8\xFF", 3))
        return DecodeJpeg(b, image);
    if (StartsWith(b, "\x89PNG\r\n\x1a\n", 8))
        return DecodePng(b, image);
    if (StartsWith(b, "BM", 2))
        return DecodeBmp(b, image);
    // One letter is a weak signature, so DecodePnm also receives bytes that merely begin with P.
    if (StartsWith(b, "P", 1))
        return DecodePnm(b, image);
    return CodecOutcome::NotMine;
}

cv::Mat DecodeImageBytes(const std::string& bytes)
{
    cv::Mat image;
    switch (DecodeWithOwnCodecs(bytes, image)) {
    case CodecOutcome::Done:
        return image;
    // A failure is final: the bytes were recognised, so OpenCV's codecs get no second try at them.
    case CodecOutcome::Failed:
        return cv::Mat();
    case CodecOutcome::NotMine:
        break;
    }
    try {
        return FallbackCodecs::Instance().Decode(bytes);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

bool EncodeImageBytes(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes,
                      std::string& error)
{
    bytes.clear();
    std::string lower = extension;
    // Taking unsigned char matters: std::tolower is undefined for negative values, which a plain
    // char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    CodecOutcome outcome = CodecOutcome::NotMine;
    if (lower == ".png")
        outcome = EncodePng(image, bytes);
    else if (lower == ".bmp" || lower == ".dib")
        outcome = EncodeBmp(image, bytes);
    if (outcome == CodecOutcome::Done)
        return true;
    if (outcome == CodecOutcome::Failed) {
        error = "the image cannot be encoded as \"" + extension + "\"";
        return false;
    }
    // Reached with NotMine, either from an own encoder or because the extension has none;
    // \".jpg\", for example, comes straight here.
    const FallbackCodecs& fallback = FallbackCodecs::Instance();
    if (!fallback.Available()) {
        error = "no image format for \"" + extension + "\" (OpenCV's image codecs cannot be loaded)";
        return false;
    }
    try {
        // The extension goes on as the caller wrote it; the lower-cased copy serves only the
        // comparisons above.
        if (!fallback.Encode(extension, image, bytes)) {
            error = "no image format for \"" + extension + "\"";
            return false;
        }
    } catch (const cv::Exception& e) {
        // The err field is OpenCV's bare description, without the source position that what()
        // adds.
        error = e.err;
        return false;
    }
    return true;
}
