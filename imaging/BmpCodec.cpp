/*
 * Converts between raw BMP bytes and OpenCV matrices. Decoding has two stages: the headers are
 * checked and condensed into a layout with a fixed palette, then the rows are unpacked by bit
 * depth into a fresh matrix, which reaches the caller only once it is complete. Encoding computes
 * the file size first and then writes through one advancing pointer, so the order of its writes is
 * the file format itself.
 */
#include "imaging/BmpCodec.h"

#include <array>
#include <cstring>

#include "imaging/ByteOrder.h"

namespace {

struct BmpLayout {
    int64_t width = 0, height = 0; // height < 0: rows run top-down
    uint32_t bits = 0;
    uint32_t pixelsAt = 0;
    std::array<cv::Vec3b, 256> palette{}; // BGR; entries past the file's own are black
};

CodecOutcome ReadLayout(const std::string& b, BmpLayout& layout)
{
    // 18 bytes cover the two fields read next, at offsets 10 to 13 and 14 to 17; each header kind
    // then checks its own larger minimum.
    if (b.size() < 18)
        return CodecOutcome::Failed;
    layout.pixelsAt = Little32(b, 10);
    const uint32_t infoSize = Little32(b, 14);
    // The palette follows the 14-byte file header and the info header: at 26 for a 12-byte info
    // header, at 54 for a 40-byte one.
    size_t paletteAt = 14 + size_t(infoSize);
    size_t entryBytes = 4;
    uint32_t colours = 0;
    if (infoSize == 12) {
        if (b.size() < 26)
            return CodecOutcome::Failed;
        layout.width = Little16(b, 18);
        layout.height = Little16(b, 20);
        layout.bits = Little16(b, 24);
        entryBytes = 3;
        // This header has no colour count, so the palette is taken as full: 4 bits mean 16 entries
        // of 3 bytes.
        colours = layout.bits <= 8 ? 1u << layout.bits : 0;
    } else if (infoSize >= 40 && infoSize <= 0x7FFFFFFF) {
        if (b.size() < 54)
            return CodecOutcome::Failed;
        layout.width = static_cast<int32_t>(Little32(b, 18));
        // The sign must survive, as it carries the row order. The 64-bit field also lets DecodeBmp
        // negate the lowest 32-bit value without overflow.
        layout.height = static_cast<int32_t>(Little32(b, 22));
        layout.bits = Little16(b, 28);
        const uint32_t compression = Little32(b, 30);
        const int32_t used = static_cast<int32_t>(Little32(b, 46));
        // Run-length data and 16-bit fields are left to OpenCV; 32-bit fields are read
        // as plain 32-bit pixels, masks ignored, as OpenCV reads them.
        if (compression != 0 && !(compression == 3 && layout.bits == 32))
            return CodecOutcome::NotMine;
        if (layout.bits <= 8) {
            if (used < 0 || used > 256)
                return CodecOutcome::Failed;
            // A count of zero means a full palette, 256 entries at 8 bits.
            colours = used == 0 ? 1u << layout.bits : static_cast<uint32_t>(used);
        }
    } else {
        return CodecOutcome::NotMine;
    }
    if (layout.bits != 1 && layout.bits != 4 && layout.bits != 8 && layout.bits != 24 && layout.bits != 32)
        return CodecOutcome::NotMine;
    if (layout.width <= 0 || layout.height == 0)
        return CodecOutcome::Failed;
    // The size is compared before the subtraction, which is unsigned and would wrap. An 8-bit file
    // with a 40-byte header and a full palette needs 54 + 1024 = 1078 bytes to pass.
    if (b.size() < paletteAt || (b.size() - paletteAt) / entryBytes < colours)
        return CodecOutcome::Failed;
    for (uint32_t k = 0; k < colours && k < 256; ++k) {
        const size_t at = paletteAt + k * entryBytes;
        layout.palette[k] = cv::Vec3b(uint8_t(b[at]), uint8_t(b[at + 1]), uint8_t(b[at + 2]));
    }
    return CodecOutcome::Done;
}

} // namespace

CodecOutcome DecodeBmp(const std::string& bytes, cv::Mat& image)
{
    // Released first, so that every return but the last leaves the caller an empty image.
    image.release();
    BmpLayout layout;
    const CodecOutcome read = ReadLayout(bytes, layout);
    if (read != CodecOutcome::Done)
        return read;
    const int64_t height = layout.height < 0 ? -layout.height : layout.height;
    if (!WithinDecoderLimits(layout.width, height) || layout.pixelsAt > 0x7FFFFFFF)
        return CodecOutcome::Failed;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, 16 bytes. The pitch is at least 4 here, so the division below is defined.
    const size_t pitch = ((size_t(layout.width) * layout.bits + 31) / 32) * 4;
    // Dividing the remaining bytes by the pitch avoids a product that could overflow. The last row
    // must be there with its padding.
    if (layout.pixelsAt > bytes.size() || (bytes.size() - layout.pixelsAt) / pitch < size_t(height))
        return CodecOutcome::Failed;

    cv::Mat decoded(static_cast<int>(height), static_cast<int>(layout.width), CV_8UC3);
    const int width = decoded.cols;
    for (int y = 0; y < decoded.rows; ++y) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes.data()) + layout.pixelsAt + size_t(y) * pitch;
        // A positive height stores the bottom row first: of 3 rows, file row 0 goes to output row
        // 2.
        cv::Vec3b* out = decoded.ptr<cv::Vec3b>(layout.height > 0 ? decoded.rows - 1 - y : y);
        switch (layout.bits) {
        case 1:
            // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
            for (int x = 0; x < width; ++x)
                out[x] = layout.palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            // Even x takes the high half of the byte, odd x the low half.
            for (int x = 0; x < width; ++x)
                out[x] = layout.palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                out[x] = layout.palette[src[x]];
            break;
        case 24:
            std::memcpy(reinterpret_cast<uint8_t*>(out), src, size_t(width) * 3);
            break;
        default: // 32: the fourth byte is dropped
            for (int x = 0; x < width; ++x)
                out[x] = cv::Vec3b(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
            break;
        }
    }
    image = decoded;
    return CodecOutcome::Done;
}

CodecOutcome EncodeBmp(const cv::Mat& image, std::vector<uint8_t>& bytes)
{
    const int channels = image.channels();
    if (image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4) || image.empty() ||
        image.dims != 2)
        return CodecOutcome::NotMine;
    const size_t rowBytes = size_t(image.cols) * channels;
    // Rounds up to a multiple of 4: 15 bytes become 16.
    const size_t pitch = (rowBytes + 3) & ~size_t(3);
    const size_t headerSize = 14 + 40 + (channels == 1 ? 1024 : 0);
    const size_t fileSize = pitch * size_t(image.rows) + headerSize;
    // This limit also keeps the 32-bit casts of the sizes below exact.
    if (fileSize > 0x7FFFFFFF)
        return CodecOutcome::Failed;
    // The zeros serve as row padding, which the copy loop skips over and never writes.
    bytes.assign(fileSize, 0);
    uint8_t* p = bytes.data();
    auto put32 = [&p](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            *p++ = uint8_t(v >> (8 * k));
    };
    auto put16 = [&p](uint32_t v) {
        *p++ = uint8_t(v);
        *p++ = uint8_t(v >> 8);
    };
    *p++ = 'B';
    *p++ = 'M';
    put32(uint32_t(fileSize));
    put32(0);
    put32(uint32_t(headerSize));
    put32(40);
    put32(uint32_t(image.cols));
    put32(uint32_t(image.rows));
    put16(1);
    put16(uint32_t(channels * 8));
    for (int k = 0; k < 6; ++k) // no compression, sizes and colour counts left zero
        put32(0);
    // The colour count left zero above stands for a full palette, so all 256 entries must follow;
    // grey 5 is written as 0x00050505.
    if (channels == 1)
        for (uint32_t k = 0; k < 256; ++k)
            put32(k | (k << 8) | (k << 16));
    // The header writes have moved p to exactly headerSize. Rows go out bottom first, to match the
    // positive height written above.
    for (int y = image.rows - 1; y >= 0; --y, p += pitch)
        std::memcpy(p, image.ptr(y), rowBytes);
    return CodecOutcome::Done;
}
