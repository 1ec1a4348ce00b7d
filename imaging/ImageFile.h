#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

// Reading frames and seed images without trusting them.
//
// The size is taken from the file's own header before anything is decoded, so a
// small file that claims a huge image is refused at once; then the file is
// checked to be whole (a cut-off JPEG or PNG decodes to a plausible but wrong
// picture, with only a warning from the decoder).

// The default largest frame, in pixels (40 megapixels).
inline constexpr int64_t kDefaultMaxImagePixels = 40'000'000;

// What a file's header says, read without decoding.
struct ImageHeader {
    std::string format; // "PNG", "JPEG", "BMP", "PNM"; empty for a format not recognised here
    cv::Size size;
};

// Reads the header of the file's bytes and, for the formats it recognises, checks
// that the data is complete: PNG chunks through IEND with every CRC right, JPEG
// segments and scans through the end marker, BMP pixel rows present. Returns false
// with `problem` (no file name) for a recognised format that is broken or cut off;
// true with an empty format for any other format.
bool InspectImageBytes(const std::string& bytes, ImageHeader& header, std::string& problem);

// Reads an image file as 8-bit, 3 channels. Refuses, with one line naming the file
// and `what` ("frame", "seed image") in `error`: a missing or unreadable file, a
// header whose size is more than `maxPixels` or, when `expected` is not empty,
// differs from it; a broken or cut-off file; one the decoder cannot read. Formats
// not recognised by InspectImageBytes are decoded first and then size-checked.
cv::Mat ReadImageFile(const std::string& path, const char* what, int64_t maxPixels, std::string& error,
                      cv::Size expected = cv::Size());

// ReadImageFile in two steps, so that a caller can decode several files side
// by side once each has passed the checks that need no decoding.
struct LoadedImageFile {
    std::string path;
    std::string what;
    std::string bytes;
    ImageHeader header; // format empty: the size is known only once decoded
};
// Everything ReadImageFile checks before it decodes; false with `error` as it reports it.
bool LoadImageFile(const std::string& path, const char* what, int64_t maxPixels, std::string& error,
                   LoadedImageFile& file, cv::Size expected = cv::Size());
// The decoding and the size checks on the decoded image.
cv::Mat DecodeImageFile(const LoadedImageFile& file, int64_t maxPixels, std::string& error,
                        cv::Size expected = cv::Size());
