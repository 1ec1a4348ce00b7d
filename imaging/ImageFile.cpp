/*
 * Reads an image file in two stages, so that size limits are applied before any pixels are
 * decoded. Loading checks the file's length, reads it whole, walks its structure by format to find
 * the dimensions and signs of truncation, and compares them with the pixel limit and the expected
 * frame size. Decoding then works from the bytes kept in memory and checks the real dimensions
 * again. Formats the inspection does not recognise pass the first stage without a size and are
 * measured only after decoding.
 */
#include "imaging/ImageFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "imaging/ByteOrder.h"
#include "imaging/ImageCodecs.h"

namespace {

// The reflected CRC-32 that PNG uses, one table lookup per byte. The caller must have made sure
// that from + count lies within the string. The table is built once, on the first call.
uint32_t Crc32(const std::string& b, size_t from, size_t count)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < from + count; ++i)
        c = table[(c ^ uint8_t(b[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Sizes beyond int are refused outright; cv::Size cannot hold them.
bool SetSize(uint64_t width, uint64_t height, ImageHeader& header, std::string& problem)
{
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        problem = "the header gives an impossible size " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    header.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    return true;
}

// Walks the chunks from just after the 8-byte signature, which the caller has matched, until IEND;
// bytes after IEND are not looked at.
bool InspectPng(const std::string& b, ImageHeader& header, std::string& problem)
{
    header.format = "PNG";
    size_t at = 8;
    bool first = true;
    while (true) {
        // A chunk takes at least 12 bytes: length, type and CRC of 4 each. The offset never passes
        // the end of the data, so the unsigned subtraction cannot wrap.
        if (b.size() - at < 12) {
            problem = "the PNG data is cut off before its IEND chunk";
            return false;
        }
        const uint32_t length = Big32(b, at);
        const std::string type = b.substr(at + 4, 4);
        // Comparing what remains with the length, rather than adding the length to the offset,
        // avoids overflow. It must precede the CRC check, which reads that many bytes.
        if (length > 0x7FFFFFFF || b.size() - at - 12 < length) {
            problem = "the PNG data is cut off in chunk " + type;
            return false;
        }
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the count length + 4.
        if (Crc32(b, at + 4, length + 4) != Big32(b, at + 8 + length)) {
            problem = "the PNG chunk " + type + " fails its CRC check (corrupt data)";
            return false;
        }
        // Width and height are the first 8 data bytes of IHDR. Demanding that chunk first means
        // that a size is known by the time IEND is accepted.
        if (first) {
            if (type != "IHDR" || length < 8) {
                problem = "the PNG data does not start with its IHDR header";
                return false;
            }
            if (!SetSize(Big32(b, at + 8), Big32(b, at + 12), header, problem))
                return false;
            first = false;
        }
        if (type == "IEND")
            return true;
        // An IHDR at offset 8 with 13 data bytes ends at 8 + 12 + 13 = 33, where the next chunk
        // begins.
        at += 12 + length;
    }
}

bool IsStartOfFrame(uint8_t marker)
{
    // C4, C8 and CC lie in the same range but do not start a frame: they are the Huffman table, a
    // reserved code and the arithmetic coding table.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments by their lengths (so a thumbnail inside APP1 is skipped
// whole) and each scan to the next real marker; whole only if it reaches EOI.
bool InspectJpeg(const std::string& b, ImageHeader& header, std::string& problem)
{
    header.format = "JPEG";
    bool haveSize = false;
    size_t at = 2;
    const char* cutOff = "the JPEG data is cut off before its end marker (a truncated file)";
    while (true) {
        if (at >= b.size() || uint8_t(b[at]) != 0xFF) {
            problem = at >= b.size() ? cutOff : "the JPEG data is corrupt (no marker where one belongs)";
            return false;
        }
        // Any number of FF fill bytes may stand before the marker code, so all of them are
        // skipped.
        while (at < b.size() && uint8_t(b[at]) == 0xFF)
            ++at;
        if (at >= b.size()) {
            problem = cutOff;
            return false;
        }
        const uint8_t marker = uint8_t(b[at++]);
        if (marker == 0xD9) {
            if (!haveSize) {
                problem = "the JPEG data holds no frame header";
                return false;
            }
            return true;
        }
        // Restart markers and TEM stand alone, with no length field to read.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        if (b.size() - at < 2) {
            problem = cutOff;
            return false;
        }
        // The length counts its own two bytes but not the marker, so a value below 2 is impossible
        // and adding it to the offset lands on the next marker.
        const size_t length = Big16(b, at);
        if (length < 2 || b.size() - at < length) {
            problem = length < 2 ? "the JPEG data is corrupt (a bad segment length)" : cutOff;
            return false;
        }
        if (IsStartOfFrame(marker)) {
            // The decoder takes the first frame header and allocates by it; a
            // second one would let a file pass the size checks with a small
            // size and then decode at a huge one.
            if (haveSize) {
                problem = "the JPEG data holds a second frame header";
                return false;
            }
            // Seven bytes hold the length (2), the sample precision (1), the height (2) and the
            // width (2). Height comes before width, hence offsets 3 and 5 in swapped order below.
            // A height of 0 is refused by SetSize.
            if (length < 7) {
                problem = "the JPEG frame header is too short";
                return false;
            }
            if (!SetSize(Big16(b, at + 5), Big16(b, at + 3), header, problem))
                return false;
            haveSize = true;
        }
        at += length;
        if (marker == 0xDA) {
            if (!haveSize) {
                problem = "the JPEG data starts a scan before its frame header";
                return false;
            }
            // Entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart marker.
            while (true) {
                while (at < b.size() && uint8_t(b[at]) != 0xFF)
                    ++at;
                if (b.size() - at < 2) {
                    problem = cutOff;
                    return false;
                }
                // The scan ends at the first FF followed by a real marker code. The offset stays
                // on that FF, so the outer loop reads the marker as usual; files with several
                // scans pass through here once for each.
                const uint8_t next = uint8_t(b[at + 1]);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    at += 2;
                } else if (next == 0xFF) {
                    // Of two FF bytes only the first is skipped, since the second may begin the
                    // marker.
                    ++at;
                } else {
                    break;
                }
            }
        }
    }
}

bool InspectBmp(const std::string& b, ImageHeader& header, std::string& problem)
{
    header.format = "BMP";
    // 26 bytes are the 14-byte file header plus the smallest information header of 12, enough for
    // each field read in the short branch.
    if (b.size() < 26) {
        problem = "the BMP header is cut off";
        return false;
    }
    const uint32_t offset = Little32(b, 10);
    const uint32_t infoSize = Little32(b, 14);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0;
    // The 12-byte header stores width and height as unsigned 16-bit numbers and has no compression
    // field, which therefore stays 0.
    if (infoSize == 12) {
        width = Little16(b, 18);
        height = Little16(b, 20);
        bits = Little16(b, 24);
    } else {
        if (infoSize < 40 || b.size() < 34) {
            problem = "the BMP header is cut off or of an unknown kind";
            return false;
        }
        width = static_cast<int32_t>(Little32(b, 18));
        height = static_cast<int32_t>(Little32(b, 22));
        bits = Little16(b, 28);
        compression = Little32(b, 30);
    }
    // A negative height marks rows stored top down, so only its magnitude counts. It is negated in
    // 64 bits, where even the lowest 32-bit value has a positive counterpart; SetSize then refuses
    // that one as beyond int.
    if (width < 0 || !SetSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height < 0 ? -height : height),
                              header, problem)) {
        // A negative width skips SetSize, which leaves the text empty. This relies on the caller
        // passing in an empty problem.
        if (problem.empty())
            problem = "the BMP header gives a negative width";
        return false;
    }
    // Uncompressed rows have a known length; compressed ones are left to the decoder.
    if (compression == 0 || compression == 3) {
        // Rows are padded to multiples of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
        // 32 gives 4 words, so 16 bytes rather than 15.
        const uint64_t row = ((static_cast<uint64_t>(header.size.width) * bits + 31) / 32) * 4;
        if (static_cast<uint64_t>(offset) + row * static_cast<uint64_t>(header.size.height) > b.size()) {
            problem = "the BMP pixel data is cut off";
            return false;
        }
    }
    return true;
}

// P1..P6: magic, then width and height as text with '#' comments between.
bool InspectPnm(const std::string& b, ImageHeader& header, std::string& problem)
{
    header.format = "PNM";
    size_t at = 2;
    uint64_t numbers[2] = {0, 0};
    for (uint64_t& n : numbers) {
        while (at < b.size() && (std::isspace(uint8_t(b[at])) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n')
                    ++at;
            else
                ++at;
        }
        if (at >= b.size() || !std::isdigit(uint8_t(b[at]))) {
            problem = "the PNM header is cut off or corrupt";
            return false;
        }
        // Digits stop being taken once the number exceeds 32 bits, so it cannot overflow 64. Such
        // a number is already beyond what SetSize accepts, so the digits left over do not matter.
        while (at < b.size() && std::isdigit(uint8_t(b[at])) && n <= 0xFFFFFFFFull)
            n = n * 10 + uint64_t(b[at++] - '0');
    }
    return SetSize(numbers[0], numbers[1], header, problem);
}

std::string SizeText(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

bool CheckSize(cv::Size size, int64_t maxPixels, cv::Size expected, const std::string& name, std::string& error)
{
    // Both sides are at most 2^31 - 1, so the product fits in 64 bits; in int it could overflow.
    const int64_t pixels = static_cast<int64_t>(size.width) * size.height;
    if (pixels > maxPixels) {
        // Rounded to the nearest million for the message only: 4100x3000 is 12,300,000 pixels and
        // reads as 12 megapixels.
        error = name + " is " + SizeText(size) + " (" + std::to_string((pixels + 500000) / 1000000) +
                " megapixels), more than the limit of " + std::to_string(maxPixels / 1000000) + " megapixels";
        return false;
    }
    // An empty expected size means that any dimensions within the limit will do.
    if (!expected.empty() && size != expected) {
        error = name + " is " + SizeText(size) + " but the frame is " + SizeText(expected);
        return false;
    }
    return true;
}

} // namespace

bool InspectImageBytes(const std::string& bytes, ImageHeader& header, std::string& problem)
{
    header = ImageHeader();
    const std::string& b = bytes;
    if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return InspectPng(b, header, problem);
    if (b.size() >= 3 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF)
        return InspectJpeg(b, header, problem);
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
        return InspectBmp(b, header, problem);
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6')
        return InspectPnm(b, header, problem);
    // An unknown signature is no failure: the format stays empty, which tells LoadImageFile that
    // there is no size to check yet.
    return true;
}

bool LoadImageFile(const std::string& path, const char* what, int64_t maxPixels, std::string& error,
                   LoadedImageFile& file, cv::Size expected)
{
    namespace fs = std::filesystem;
    file = LoadedImageFile();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = path + ": no such " + what + " file";
        return false;
    }
    // Even an uncompressed image within the limit needs no more than this.
    const uintmax_t fileSize = fs::file_size(path, ec);
    // Eight bytes per pixel plus 16 MB for the rest: a limit of 100 million pixels allows
    // 816,777,216 bytes. The cap at 2^31 - 1 also keeps the length within int, which
    // FallbackCodecs::Decode casts it to.
    const uintmax_t largest = std::min<uintmax_t>(static_cast<uintmax_t>(maxPixels) * 8 + (16u << 20), 0x7FFFFFFF);
    if (ec || fileSize > largest) {
        error = path + ": the " + what + " file is too large (" + std::to_string(fileSize >> 20) + " MB)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without end-of-file, and is caught
    // here.
    if (!in && !in.eof()) {
        error = path + ": the " + what + " file cannot be read";
        return false;
    }
    ImageHeader header;
    std::string problem;
    if (!InspectImageBytes(bytes, header, problem)) {
        error = path + ": not a whole image file (" + what + "): " + problem;
        return false;
    }
    // The size is tested before the decoder can allocate an image by it.
    if (!header.format.empty() && !CheckSize(header.size, maxPixels, expected, path + ": the " + what, error))
        return false;
    // The result is filled only after the last check, so a failed load leaves it in the cleared
    // state set at the start.
    file.path = path;
    file.what = what;
    file.bytes = std::move(bytes);
    file.header = header;
    return true;
}

cv::Mat DecodeImageFile(const LoadedImageFile& file, int64_t maxPixels, std::string& error, cv::Size expected)
{
    const cv::Mat image = DecodeImageBytes(file.bytes);
    if (image.empty()) {
        error = file.path + ": not an image file that can be read (" + file.what + ")";
        return cv::Mat();
    }
    // Repeated on the decoded image because the header may have given no size, and because the
    // decoder's dimensions are the ones the caller will work with.
    if (!CheckSize(image.size(), maxPixels, expected, file.path + ": the " + file.what, error))
        return cv::Mat();
    return image;
}

cv::Mat ReadImageFile(const std::string& path, const char* what, int64_t maxPixels, std::string& error,
                      cv::Size expected)
{
    // The file's bytes live only until this returns; callers that want to check first and decode
    // later use the two steps themselves.
    LoadedImageFile file;
    if (!LoadImageFile(path, what, maxPixels, error, file, expected))
        return cv::Mat();
    return DecodeImageFile(file, maxPixels, error, expected);
}
