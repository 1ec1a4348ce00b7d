// The program's own image codecs against OpenCV's (linked here as the reference):
// every kind of file must decode to the same pixels as cv::imdecode(bytes,
// cv::IMREAD_COLOR), and the written files must be the bytes cv::imencode makes.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/DebugWindows.h"
#include "imaging/FallbackCodecs.h"
#include "imaging/ImageCodecs.h"
#include "imaging/ImageFile.h"

namespace {

// Smooth ramps with a little deterministic noise: every channel and row differs,
// and JPEG chroma subsampling has something to average.
cv::Mat Pattern(cv::Size size, int type)
{
    // Built in float so that one formula serves 8-bit, 16-bit and float images; convertTo then
    // rounds and clips to the wanted depth.
    cv::Mat image(size, CV_MAKETYPE(CV_32F, CV_MAT_CN(type)));
    // The seed depends on the area and type alone, so equal arguments give equal pixels: 37 x 23
    // of CV_8UC3 (16) seeds with 851 * 31 + 16 = 26397.
    cv::RNG rng(size.area() * 31 + type);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int c = 0; c < image.channels(); ++c)
                image.ptr<float>(y)[x * image.channels() + c] =
                    float((x * (c + 3) * 255) / size.width + (y * (5 - c) * 97) / size.height + rng.uniform(0, 40));
    // The ramps run past 800, so bright corners clip. Channel 0 nears 765 + 485 + 40 = 1290, which
    // scales to about 411 and is stored as 255 in 8 bits. The factor 257 stretches 255 to 65535
    // for 16-bit images; float images keep the values above 255.
    const double scale = CV_MAT_DEPTH(type) == CV_16U ? 257.0 * 255.0 / 800.0 : 255.0 / 800.0;
    cv::Mat out;
    image.convertTo(out, type, scale);
    return out;
}

std::string Encoded(const char* extension, const cv::Mat& image, const std::vector<int>& params = {})
{
    std::vector<uchar> bytes;
    // A failed encode is recorded without stopping the caller, which then goes on with whatever
    // bytes there are.
    EXPECT_TRUE(cv::imencode(extension, image, bytes, params)) << extension;
    return std::string(bytes.begin(), bytes.end());
}

// OpenCV may turn data down by returning an empty image or by throwing; both become an empty
// image, so callers have one sign of refusal to test.
cv::Mat Reference(const std::string& bytes)
{
    try {
        // The Mat is a header over the string's own memory, with no copy. The const_cast is needed
        // for the constructor; decoding just reads the bytes.
        return cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                            cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

::testing::AssertionResult DecodesAsOpenCv(const std::string& bytes)
{
    const cv::Mat expected = Reference(bytes);
    const cv::Mat decoded = DecodeImageBytes(bytes);
    if (expected.empty() != decoded.empty())
        return ::testing::AssertionFailure() << (expected.empty() ? "OpenCV refuses it, we decode it"
                                                                  : "OpenCV decodes it, we refuse it");
    // Both refusing counts as agreement. A pass therefore does not prove that the file was
    // decoded, which matters for fixtures that are broken on purpose.
    if (expected.empty())
        return ::testing::AssertionSuccess();
    // Checked before the norm, because cv::norm throws on images of different size or type.
    if (decoded.type() != CV_8UC3 || decoded.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << decoded.size() << " type " << decoded.type()
                                             << ", expected " << expected.size();
    // The largest difference over all pixels and channels, so 0 means that every value is equal.
    const double difference = cv::norm(expected, decoded, cv::NORM_INF);
    if (difference != 0)
        return ::testing::AssertionFailure() << "pixels differ by up to " << difference;
    return ::testing::AssertionSuccess();
}

template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, which is dropped, while NULs inside the text stay:
    // "Exif\0\0II*\0" gives 10 bytes, where a plain conversion from a C string would stop after 4.
    return std::string(text, N - 1);
}

// Which decoder takes the bytes: the program's own, or OpenCV's loaded on demand.
enum Decoder { Own, OpenCvs };

::testing::AssertionResult DecodedBy(const std::string& bytes, Decoder decoder)
{
    cv::Mat image;
    // Any outcome but NotMine counts as the program's own, whatever became of the image. The
    // pixels are not looked at here, so tests call DecodesAsOpenCv beside this.
    const bool own = DecodeWithOwnCodecs(bytes, image) != CodecOutcome::NotMine;
    if (own == (decoder == Own))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (own ? "decoded by our codecs" : "left to OpenCV's codecs");
}

// Shifts make the result independent of the host's byte order. Negative numbers cast to uint32_t
// come out in two's complement, so a BMP height of -7 is written as F9 FF FF FF.
std::string Little32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// Keeps the low 16 bits; higher ones are dropped without notice.
std::string Little16(uint32_t v)
{
    return {char(v), char(v >> 8)};
}
// The byte order of PNG lengths and checksums, and of TIFF data marked "MM".
std::string Big32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Big16(uint32_t v)
{
    return {char(v >> 8), char(v)};
}

// ---- JPEG fixtures ----

// Four-component JPEG (CMYK or YCCK in the file) through libjpeg, which OpenCV cannot write.
std::string FourComponentJpeg(const cv::Mat& cmyk, J_COLOR_SPACE inFile)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no failure has to be
    // handled below.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer and size 0, libjpeg allocates the buffer and replaces it as it
    // grows. The pointer and size hold their final values after jpeg_finish_compress, and the
    // buffer is then this function's to free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(cmyk.cols);
    c.image_height = JDIMENSION(cmyk.rows);
    c.input_components = 4;
    // Must be set before jpeg_set_defaults, which chooses its settings from the input colour
    // space.
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    // Comes after the defaults, which would overwrite it. With JCS_YCCK libjpeg converts the CMYK
    // rows while compressing; with JCS_CMYK they are stored without a colour conversion.
    jpeg_set_colorspace(&c, inFile);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < cmyk.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(cmyk.ptr(y));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// An EXIF block ("Exif\0\0" and a TIFF header) with the given IFD entries, put
// into an APP1 segment right after the start marker.
struct ExifEntry {
    // The value field holds the value itself when it fits in four bytes, otherwise an offset
    // counted from the start of the TIFF header.
    uint16_t tag, type;
    uint32_t count, value;
};
// The result begins at the byte order mark "II" or "MM". JPEG callers put "Exif" and two NULs in
// front of it, while the PNG fixture passes it on as it is.
std::string ExifBlock(bool littleEndian, const std::vector<ExifEntry>& entries, uint32_t ifdAt = 8)
{
    auto u16 = [&](uint32_t v) { return littleEndian ? Little16(v) : Big16(v); };
    auto u32 = [&](uint32_t v) { return littleEndian ? Little32(v) : Big32(v); };
    std::string tiff = std::string(littleEndian ? "II" : "MM") + u16(42) + u32(ifdAt);
    // The header takes 8 bytes, so ifdAt must be at least 8 or this would cut it. With 20, twelve
    // zero bytes lie between the header and the directory.
    tiff.resize(ifdAt, '\0');
    tiff += u16(uint32_t(entries.size()));
    for (const ExifEntry& e : entries) {
        // A SHORT value sits in the first two bytes of the value field.
        tiff += u16(e.tag) + u16(e.type) + u32(e.count) + (e.type == 3 ? u16(e.value) + u16(0) : u32(e.value));
    }
    // A next-directory offset of 0 ends the chain.
    return tiff + u32(0);
}
std::string WithApp1(const std::string& jpeg, const std::string& payload)
{
    // The segment length counts its own two bytes but not the marker, hence the + 2. Being 16 bits
    // wide, it limits the payload to 65533 bytes.
    return jpeg.substr(0, 2) + "\xFF\xE1" + Big16(uint32_t(payload.size() + 2)) + payload + jpeg.substr(2);
}

// Drops every DHT segment, as motion-JPEG frames do; decoders supply the standard tables.
std::string WithoutHuffmanTables(const std::string& jpeg)
{
    std::string out = jpeg.substr(0, 2);
    size_t at = 2;
    // Stops at the start-of-scan marker (0xDA): compressed data follows its header, and that has
    // no segment lengths to step by.
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF && uint8_t(jpeg[at + 1]) != 0xDA) {
        const size_t length = (uint8_t(jpeg[at + 2]) << 8) | uint8_t(jpeg[at + 3]);
        if (uint8_t(jpeg[at + 1]) != 0xC4)
            out += jpeg.substr(at, length + 2);
        // The length includes its own two bytes but not the two marker bytes, so a whole segment
        // takes length + 2.
        at += length + 2;
    }
    // The scan and everything after it is copied unchanged.
    return out + jpeg.substr(at);
}

// ---- PNG fixtures (libpng, for the kinds OpenCV does not write) ----

struct PngKind {
    const char* name;
    int bitDepth;
    int colourType;
    bool interlaced;
    int transparent; // tRNS: entries for a palette, or 1 for a single colour
    bool exifOrientation;
    bool textChunks = false; // tEXt and zTXt before and after the pixels
};

// The io pointer is the std::string that MakePng registers, so the file grows in memory.
void PngAppend(png_structp png, png_bytep data, size_t size)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}
// Has to be given although it does nothing: for a null flush function libpng falls back to its
// stdio one, which would take the string for a FILE.
void PngNoFlush(png_structp) {}

std::string MakePng(const PngKind& kind, int width, int height)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point with a non-zero value. The fixture then
    // counts as failed and is empty.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << kind.name;
        return std::string();
    }
    png_set_write_fn(png, &out, PngAppend, PngNoFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), kind.bitDepth, kind.colourType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // One entry for each index the depth allows: 16 for 4 bits, 256 for 8. The cap keeps 16-bit
    // kinds from asking for 65536 entries; the palette is written for palette images alone.
    std::vector<png_color> palette(size_t(1) << std::min(kind.bitDepth, 8));
    for (size_t k = 0; k < palette.size(); ++k)
        palette[k] = {png_byte(k * 53 + 7), png_byte(255 - k * 11), png_byte(k * 197 + 3)};
    // Alphas climb in steps of 40, so five entries give 0, 40, 80, 120 and 160: one fully
    // transparent colour and several partly transparent ones.
    std::vector<png_byte> alphas(size_t(std::max(kind.transparent, 1)), 0);
    for (size_t k = 0; k < alphas.size(); ++k)
        alphas[k] = png_byte(k * 40);
    png_color_16 transparentColour{0, 100, 120, 140, 100};
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // Both forms are passed because libpng picks by colour type: the alpha list for palette
    // images, the single colour for grey and RGB.
    if (kind.transparent > 0)
        png_set_tRNS(png, info, alphas.data(), kind.transparent, &transparentColour);
    std::string exif;
    if (kind.exifOrientation) {
        exif = ExifBlock(true, {{0x0112, 3, 1, 6}});
        png_set_eXIf_1(png, info, png_uint_32(exif.size()), reinterpret_cast<png_bytep>(exif.data()));
    }
    png_text texts[2] = {};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = const_cast<char*>("Comment");
    texts[0].text = const_cast<char*>("written by hand");
    texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    texts[1].key = const_cast<char*>("Description");
    texts[1].text = const_cast<char*>("a compressed note, after the image data");
    if (kind.textChunks)
        png_set_text(png, info, texts, 1);
    png_write_info(png, info);
    // Added after png_write_info, so png_write_end writes it behind the pixels. The first text was
    // set before that call and stands in front of them.
    if (kind.textChunks)
        png_set_text(png, info, texts + 1, 1);
    const int channels = kind.colourType == PNG_COLOR_TYPE_RGB         ? 3
                         : kind.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : kind.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                        : 1;
    // Rounds the bits of a row up to whole bytes: 19 pixels of 2 bits are 38 bits, so 5 bytes.
    const size_t rowBytes = (size_t(width) * channels * kind.bitDepth + 7) / 8;
    std::vector<png_byte> pixels(rowBytes * size_t(height));
    // Bytes step by 37 along a row and by 101 from row to row, modulo 256. At low bit depths one
    // byte holds several pixels.
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = png_byte((k % rowBytes) * 37 + (k / rowBytes) * 101 + 11);
    // The pattern need not contain the transparent colour by itself, so one pixel is set to it;
    // otherwise its handling might go untested.
    if (kind.colourType == PNG_COLOR_TYPE_RGB && kind.transparent > 0 && kind.bitDepth == 8) {
        pixels[0] = 100; // one pixel of the transparent colour
        pixels[1] = 120;
        pixels[2] = 140;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = pixels.data() + size_t(y) * rowBytes;
    // Takes all rows at once because libpng then runs the Adam7 passes itself when the image is
    // interlaced.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- BMP fixtures ----

struct BmpKind {
    const char* name;
    uint32_t infoSize; // 12 (OS/2), 40, 108, 124
    int width, height; // height < 0: top-down
    int bits;
    uint32_t compression;
    // Kept apart from paletteEntries so that the header can disagree with the file: "too many
    // colours" announces 300 and stores none.
    int coloursUsed; // in the header (0: all)
    int paletteEntries;
    Decoder decoder = Own;
};

// Puts together file header, info header, palette and pixels. Run-length data, if given, takes the
// place of the generated pixels and is not checked against the size in the header.
std::string MakeBmp(const BmpKind& k, const std::string& rleData = "")
{
    const bool os2 = k.infoSize == 12;
    const size_t entryBytes = os2 ? 3 : 4;
    // The file header takes 14 bytes. A 40-byte info header with 256 colours puts the pixels at 14
    // + 40 + 1024 = 1078; the OS/2 form with 3-byte entries at 14 + 12 + 768 = 794.
    const uint32_t pixelsAt = uint32_t(14 + k.infoSize + k.paletteEntries * entryBytes);
    // Rows are padded to a multiple of 4 bytes: 13 pixels of 24 bits fill 39 bytes and take 40.
    const size_t pitch = ((size_t(k.width) * k.bits + 31) / 32) * 4;
    std::string info;
    // The OS/2 header has 16-bit sizes and no fields for compression or colour count, so those
    // members of the kind have no effect here.
    if (os2) {
        info = Little32(12) + Little16(uint32_t(k.width)) + Little16(uint32_t(k.height)) + Little16(1) +
               Little16(uint32_t(k.bits));
    } else {
        info = Little32(k.infoSize) + Little32(uint32_t(k.width)) + Little32(uint32_t(k.height)) + Little16(1) +
               Little16(uint32_t(k.bits)) + Little32(k.compression) + Little32(0) + Little32(2835) + Little32(2835) +
               Little32(uint32_t(k.coloursUsed)) + Little32(0);
        // Fills the longer headers of 108 and 124 bytes with zeros, which leaves their colour
        // masks and colour space fields at 0.
        info.resize(k.infoSize, '\0');
    }
    std::string palette;
    for (int e = 0; e < k.paletteEntries; ++e) {
        // Entries are stored blue, green, red; entry 1 is 34, 247, 71. All but the OS/2 form add a
        // fourth, unused byte.
        palette += std::string{char(e * 29 + 5), char(250 - e * 3), char(e * 71)};
        if (!os2)
            palette += '\0';
    }
    std::string pixels = rleData;
    if (pixels.empty()) {
        pixels.resize(pitch * size_t(std::abs(k.height)));
        // Padding bytes get pattern values too, so a decoder that took them for pixels would be
        // noticed. In palette images the bytes can also be indices beyond the stored entries.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = char((i % pitch) * 13 + (i / pitch) * 59 + 1);
    }
    const std::string body = info + palette + pixels;
    return "BM" + Little32(uint32_t(14 + body.size())) + Little32(0) + Little32(pixelsAt) + body;
}

// Recomputes every chunk's CRC, so that damage inside a PNG reaches the decoder
// instead of being refused by the checksum.
std::string WithFixedCrcs(std::string png)
{
    // Skips the 8-byte signature. A chunk is length, type, data and checksum, so 12 bytes plus the
    // data; the loop condition also keeps the subtraction below from wrapping.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                              (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
        // A damaged length that points past the end leaves no way to find the next chunk, so the
        // rest stays as it is.
        if (length > png.size() - at - 12)
            break;
        // The checksum covers the four type bytes and the data, but not the length field.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(length + 4));
        png.replace(at + 8 + length, 4, Big32(uint32_t(crc)));
        at += 12 + length;
    }
    return png;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ImageCodecs, JpegFilesDecodeAsOpenCvDecodesThem)
{
    // Neither side is a multiple of 8, so the right and bottom blocks are partly filled and their
    // edges get tested too.
    const cv::Mat colour = Pattern({37, 23}, CV_8UC3);
    const cv::Mat cmyk = Pattern({29, 18}, CV_8UC4);
    const std::string baseline = Encoded(".jpg", colour);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"baseline", baseline},
        {"progressive", Encoded(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"optimised tables, low quality", Encoded(".jpg", colour, {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_QUALITY, 20})},
        {"restart markers", Encoded(".jpg", colour, {cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
        {"greyscale", Encoded(".jpg", Pattern({33, 17}, CV_8UC1))},
        {"one pixel", Encoded(".jpg", Pattern({1, 1}, CV_8UC3))},
        {"CMYK", FourComponentJpeg(cmyk, JCS_CMYK)},
        {"YCCK", FourComponentJpeg(cmyk, JCS_YCCK)},
        {"no Huffman tables (motion JPEG)", WithoutHuffmanTables(baseline)},
        {"APP1 that is not EXIF", WithApp1(baseline, Bytes("http://ns.adobe.com/xap/1.0/\0<x/>"))},
        {"EXIF cut short", WithApp1(baseline, Bytes("Exif\0\0II*\0"))},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(DecodesAsOpenCv(c.bytes)) << c.name;
        // Without this check a file handed on to OpenCV would match the reference and prove
        // nothing about the program's own decoder.
        EXPECT_TRUE(DecodedBy(c.bytes, Own)) << c.name;
    }
}

// Orientations 2..8 flip and turn the picture; the tag is read from the first IFD
// in either byte order, and a block that breaks off before it leaves the picture as stored.
TEST(ImageCodecs, JpegExifOrientationIsAppliedAsOpenCvAppliesIt)
{
    // Wider than high, so an orientation that swaps the sides already shows in the size
    // comparison.
    const std::string jpeg = Encoded(".jpg", Pattern({40, 24}, CV_8UC3));
    for (bool little : {true, false}) {
        // 0 and 9 lie just outside the defined values 1 to 8; what happens with them is whatever
        // OpenCV does.
        for (uint32_t orientation = 0; orientation <= 9; ++orientation) {
            const std::string exif = "Exif" + std::string(2, '\0') + ExifBlock(little, {{0x0112, 3, 1, orientation}});
            EXPECT_TRUE(DecodesAsOpenCv(WithApp1(jpeg, exif))) << "orientation " << orientation << " little " << little;
        }
    }
    // The two NULs are added as a counted string, since a plain literal would end at the first
    // one.
    const std::string exif = "Exif" + std::string(2, '\0');
    struct Case {
        const char* name;
        std::string block;
    };
    // Each block makes the search for the orientation harder. The rational's offset, 0xFFFFFF00,
    // lies far outside the block, and the text claims 400 bytes from offset 26. The last block
    // keeps 9 bytes: the 8-byte header and half of the entry count.
    const Case cases[] = {
        {"other tags first", ExifBlock(true, {{0x010F, 2, 4, 0x61626364}, {0x0128, 3, 1, 2}, {0x0112, 3, 1, 6}})},
        {"an unreadable rational first", ExifBlock(true, {{0x011A, 5, 1, 0xFFFFFF00}, {0x0112, 3, 1, 6}})},
        {"a text past the end first", ExifBlock(false, {{0x010F, 2, 400, 26}, {0x0112, 3, 1, 8}})},
        {"two orientations", ExifBlock(true, {{0x0112, 3, 1, 3}, {0x0112, 3, 1, 6}})},
        {"directory further in", ExifBlock(true, {{0x0112, 3, 1, 7}}, 20)},
        {"entry count past the end", ExifBlock(true, {{0x0112, 3, 1, 5}}).substr(0, 9)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(DecodesAsOpenCv(WithApp1(jpeg, exif + c.block))) << c.name;
    }
}

TEST(ImageCodecs, PngFilesDecodeAsOpenCvDecodesThem)
{
    const PngKind kinds[] = {
        {"RGB", 8, PNG_COLOR_TYPE_RGB, false, 0, false},
        {"RGB interlaced", 8, PNG_COLOR_TYPE_RGB, true, 0, false},
        {"RGB with a transparent colour", 8, PNG_COLOR_TYPE_RGB, false, 1, false},
        {"RGB 16-bit", 16, PNG_COLOR_TYPE_RGB, false, 0, false},
        {"RGBA", 8, PNG_COLOR_TYPE_RGB_ALPHA, false, 0, false},
        {"RGBA 16-bit interlaced", 16, PNG_COLOR_TYPE_RGB_ALPHA, true, 0, false},
        {"grey", 8, PNG_COLOR_TYPE_GRAY, false, 0, false},
        {"grey 1-bit", 1, PNG_COLOR_TYPE_GRAY, false, 0, false},
        {"grey 2-bit interlaced", 2, PNG_COLOR_TYPE_GRAY, true, 0, false},
        {"grey 4-bit with a transparent level", 4, PNG_COLOR_TYPE_GRAY, false, 1, false},
        {"grey 16-bit", 16, PNG_COLOR_TYPE_GRAY, false, 0, false},
        {"grey and alpha", 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, 0, false},
        {"grey and alpha 16-bit", 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, 0, false},
        {"palette 8-bit", 8, PNG_COLOR_TYPE_PALETTE, false, 0, false},
        {"palette 8-bit with transparency", 8, PNG_COLOR_TYPE_PALETTE, false, 5, false},
        {"palette 4-bit interlaced", 4, PNG_COLOR_TYPE_PALETTE, true, 0, false},
        {"palette 1-bit", 1, PNG_COLOR_TYPE_PALETTE, false, 2, false},
        {"RGB with an EXIF orientation", 8, PNG_COLOR_TYPE_RGB, false, 0, true},
        {"palette with text chunks", 8, PNG_COLOR_TYPE_PALETTE, false, 0, false, true},
    };
    for (const PngKind& kind : kinds) {
        // A width of 19 makes rows of 1, 2 and 4 bits end inside a byte, and gives interlaced
        // passes of uneven size.
        const std::string bytes = MakePng(kind, 19, 11);
        EXPECT_TRUE(DecodesAsOpenCv(bytes)) << kind.name;
        EXPECT_TRUE(DecodedBy(bytes, Own)) << kind.name;
    }
    // OpenCV's own output, of every depth and channel count it writes.
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}) {
        EXPECT_TRUE(DecodesAsOpenCv(Encoded(".png", Pattern({21, 13}, type)))) << "type " << type;
    }
    // The comparison gives a mask of 0 and 255, which the bilevel option packs into 1-bit pixels.
    EXPECT_TRUE(DecodesAsOpenCv(Encoded(".png", Pattern({21, 13}, CV_8UC1) > 100, {cv::IMWRITE_PNG_BILEVEL, 1})));
}

TEST(ImageCodecs, BmpFilesDecodeAsOpenCvDecodesThem)
{
    const BmpKind kinds[] = {
        {"24-bit, padded rows", 40, 13, 7, 24, 0, 0, 0},
        {"24-bit top-down", 40, 13, -7, 24, 0, 0, 0},
        {"32-bit", 40, 11, 6, 32, 0, 0, 0},
        {"32-bit with bit fields", 108, 11, -6, 32, 3, 0, 0},
        {"8-bit palette", 40, 15, 9, 8, 0, 0, 256},
        {"8-bit, fewer colours than indices", 40, 15, 9, 8, 0, 20, 20},
        {"4-bit palette top-down", 40, 15, -9, 4, 0, 0, 16},
        {"1-bit palette", 40, 21, 5, 1, 0, 0, 2},
        {"version 4 header", 108, 10, 4, 24, 0, 0, 0},
        {"version 5 header, 8-bit", 124, 10, 4, 8, 0, 0, 256},
        {"OS/2 header 24-bit", 12, 9, 5, 24, 0, 0, 0},
        {"OS/2 header 8-bit", 12, 9, 5, 8, 0, 0, 256},
        {"16-bit", 40, 9, 5, 16, 0, 0, 0, OpenCvs},
        {"palette cut off", 40, 4, 2, 8, 0, 0, 10},
        {"too many colours", 40, 4, 2, 8, 0, 300, 0},
    };
    for (const BmpKind& kind : kinds) {
        std::string bytes = MakeBmp(kind);
        // A colour count of 0 means all 256 for 8 bits. The cut at 14 + 40 + 40 = 94 bytes falls
        // right behind the tenth entry, so no pixel data is left.
        if (std::string(kind.name) == "palette cut off")
            bytes = MakeBmp(kind).substr(0, 14 + 40 + 10 * 4); // header says 256 colours, 10 present
        EXPECT_TRUE(DecodesAsOpenCv(bytes)) << kind.name;
        EXPECT_TRUE(DecodedBy(bytes, kind.decoder)) << kind.name;
    }
    // Run-length data is left to OpenCV: two rows of four pixels, then the end.
    const std::string rle8 = std::string("\x04\x01\x00\x00\x02\x03\x02\x07\x00\x00\x00\x01", 12);
    // Compression 1 marks 8-bit run-length data; MakeBmp stores the given bytes in place of its
    // pattern.
    const std::string rle = MakeBmp({"RLE8", 40, 4, 2, 8, 1, 0, 256}, rle8);
    EXPECT_TRUE(DecodesAsOpenCv(rle));
    EXPECT_TRUE(DecodedBy(rle, OpenCvs));
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        EXPECT_TRUE(DecodesAsOpenCv(Encoded(".bmp", Pattern({13, 7}, type)))) << "type " << type;
    }
}

TEST(ImageCodecs, PnmAndOtherFormatsDecodeAsOpenCvDecodesThem)
{
    struct Case {
        const char* name;
        std::string bytes;
        Decoder decoder;
    };
    // Binary P5 and P6 with a largest value of 255 are expected from the own decoder, even when
    // cut off; text forms, 16-bit samples and unusual comments are left to OpenCV. For "text" and
    // "empty" the pixel check passes because both sides return an empty image.
    const Case cases[] = {
        {"P6", Encoded(".ppm", Pattern({9, 5}, CV_8UC3)), Own},
        {"P5", Encoded(".pgm", Pattern({9, 5}, CV_8UC1)), Own},
        {"P6 with comments", Bytes("P6\n# made by hand\n# twice\n2 1\n255\n\x01\x02\x03\x04\x05\x06"), Own},
        {"P5 with a comment right after a number", Bytes("P5 3#x\n1 255\n\x07\x08\x09"), OpenCvs},
        {"P5 with CR line ends", Bytes("P5\r3\r1\r255\r\x07\x08\x09"), Own},
        {"P5 cut off", Bytes("P5\n3 2\n255\n\x01\x02\x03\x04"), Own},
        {"P5 without space after the magic", Bytes("P5#\n1 1\n255\n\x01"), OpenCvs},
        {"P5 16-bit", Encoded(".pgm", Pattern({9, 5}, CV_16UC1)), OpenCvs},
        {"P3 text", Encoded(".ppm", Pattern({4, 3}, CV_8UC3), {cv::IMWRITE_PXM_BINARY, 0}), OpenCvs},
        {"P2 with a smaller largest value", "P2\n2 1\n15\n3 15\n", OpenCvs},
        {"TIFF", Encoded(".tiff", Pattern({12, 8}, CV_8UC3)), OpenCvs},
        {"WebP", Encoded(".webp", Pattern({12, 8}, CV_8UC3)), OpenCvs},
        {"text", "no picture here", OpenCvs},
        {"empty", "", OpenCvs},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(DecodesAsOpenCv(c.bytes)) << c.name;
        EXPECT_TRUE(DecodedBy(c.bytes, c.decoder)) << c.name;
    }
}

TEST(ImageCodecs, SampleFramesDecodeAsOpenCvDecodesThem)
{
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LUMERON_SOURCE_DIR "/samples")) {
        const std::string extension = entry.path().extension().string();
        // The comparison is case-sensitive, so a file ending in .JPG would be passed over.
        if (extension != ".jpg" && extension != ".png")
            continue;
        ++files;
        EXPECT_TRUE(DecodesAsOpenCv(ReadAll(entry.path().string()))) << entry.path();
    }
    // Fails when no sample was found; the loop alone would pass without having compared anything.
    EXPECT_GT(files, 0);
}

// Damaged files that pass the header and completeness checks (a flipped byte in
// the middle; PNG checksums made right again) decode to OpenCV's pixels too, or
// are refused by both.
TEST(ImageCodecs, DamagedFilesThatPassTheChecksDecodeAsOpenCvDecodesThem)
{
    const cv::Mat colour = Pattern({24, 16}, CV_8UC3);
    const std::string files[] = {
        Encoded(".jpg", colour),
        Encoded(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
        Encoded(".png", colour),
        MakePng({"palette interlaced", 4, PNG_COLOR_TYPE_PALETTE, true, 3, false}, 24, 16),
        Encoded(".bmp", colour),
    };
    for (const std::string& file : files) {
        // Damages one byte at each sixteenth of the file, leaving out the very start: in a file of
        // 1600 bytes, offsets 100, 200 and so on up to 1500.
        for (int k = 1; k < 16; ++k) {
            std::string damaged = file;
            // XOR with a non-zero mask changes the byte whatever it held.
            damaged[damaged.size() * size_t(k) / 16] ^= 0x5A;
            // The second byte is 'P' in a PNG signature, 'M' in a BMP and 0xD8 in a JPEG.
            if (damaged[1] == 'P')
                damaged = WithFixedCrcs(damaged);
            ImageHeader header;
            std::string problem;
            // Damage that the checks already turn down is skipped; the comparison is about files
            // that get through to the decoder.
            if (InspectImageBytes(damaged, header, problem)) {
                EXPECT_TRUE(DecodesAsOpenCv(damaged)) << header.format << " damaged at " << k << "/16";
            }
        }
    }
}

// A JPEG with a second frame header after a small first one: the decoder
// would allocate by the first, so the checks must not pass the file on the
// strength of another. Found by fuzzing (a small frame then a 20036 x 18757
// progressive one made the decoder take 3 GB).
TEST(ImageCodecs, AJpegWithASecondFrameHeaderIsRefusedAtItsFirstSize)
{
    const std::string file = Encoded(".jpg", Pattern({24, 16}, CV_8UC3));
    size_t sof = std::string::npos;
    // Looks for the first frame header, baseline (0xC0) or progressive (0xC2), starting behind the
    // two-byte start marker.
    for (size_t at = 2; at + 1 < file.size(); ++at)
        if (uint8_t(file[at]) == 0xFF && (uint8_t(file[at + 1]) == 0xC0 || uint8_t(file[at + 1]) == 0xC2)) {
            sof = at;
            break;
        }
    ASSERT_NE(sof, std::string::npos);
    const size_t length = (size_t(uint8_t(file[sof + 2])) << 8) | uint8_t(file[sof + 3]);
    std::string second = file.substr(sof, 2 + length);
    // Marker, length and precision take 5 bytes, so the height is at offsets 5 and 6 and the width
    // at 7 and 8, high byte first: 0x4945 = 18757 and 0x4E44 = 20036.
    second[2 + 3] = char(0x49); // height 18757
    second[2 + 4] = char(0x45);
    second[2 + 5] = char(0x4E); // width 20036
    second[2 + 6] = char(0x44);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"large second", file.substr(0, sof + 2 + length) + second + file.substr(sof + 2 + length)},
        {"same size twice", file.substr(0, sof + 2 + length) + file.substr(sof, 2 + length) + file.substr(sof + 2 + length)},
    };
    // A second header is refused even when it repeats the first size, so the rule is about its
    // presence and not about a mismatch. The reported size must still be that of the first frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHeader header;
        std::string problem;
        EXPECT_FALSE(InspectImageBytes(c.bytes, header, problem));
        EXPECT_EQ(problem, "the JPEG data holds a second frame header");
        EXPECT_EQ(header.size, cv::Size(24, 16));
    }
}

TEST(ImageCodecs, WrittenFilesAreTheBytesOpenCvWrites)
{
    const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_32FC1};
    const cv::Size sizes[] = {{1, 1}, {13, 7}, {64, 48}};
    // ".PNG" checks that an extension in capitals gives the same bytes as OpenCV does for it.
    for (const char* extension : {".png", ".bmp", ".PNG", ".jpg", ".tiff"}) {
        for (int type : types) {
            for (const cv::Size& size : sizes) {
                cv::Mat image = Pattern(size, type);
                // Float patterns are not clipped and reach about 411 in channel 0; dividing brings
                // them down to about 1.6.
                if (CV_MAT_DEPTH(type) == CV_32F)
                    image /= 255.0;
                std::vector<uint8_t> bytes;
                std::string error;
                ASSERT_TRUE(EncodeImageBytes(extension, image, bytes, error)) << extension << " " << error;
                EXPECT_EQ(Encoded(extension, image), std::string(bytes.begin(), bytes.end()))
                    << extension << " type " << type << " size " << size;
            }
        }
    }
    // Views into a larger image (rows with gaps) are written as their own pixels.
    const cv::Mat whole = Pattern({40, 30}, CV_8UC3);
    // The view keeps the row step of the whole image, 120 bytes, while its own rows hold 51. A
    // writer that took the rows as adjacent would pick up pixels from outside the view.
    const cv::Mat view = whole(cv::Rect(3, 5, 17, 9));
    for (const char* extension : {".png", ".bmp"}) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeImageBytes(extension, view, bytes, error));
        EXPECT_EQ(Encoded(extension, view), std::string(bytes.begin(), bytes.end())) << extension;
    }
}

TEST(ImageCodecs, UnknownExtensionsAndUnwritableImagesAreRefusedWithAReason)
{
    struct Case {
        const char* name;
        const char* extension;
        cv::Mat image;
    };
    const Case cases[] = {
        {"unknown extension", ".xyz", Pattern({4, 4}, CV_8UC3)},
        {"two channels as PNG", ".png", cv::Mat(4, 4, CV_8UC2, cv::Scalar(1, 2))},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(EncodeImageBytes(c.extension, c.image, bytes, error)) << c.name;
        // The refusal has to come with a message, though its wording is left open.
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(ImageCodecs, OpenCvsCodecsAreOnlyUsedWhenTheirLibraryLoads)
{
    const std::string tiff = Encoded(".tiff", Pattern({12, 8}, CV_8UC3));
    // A library name that does not exist plays a system without OpenCV's codecs: decoding must
    // give an empty image and encoding must return false.
    const FallbackCodecs missing("libopencv_imgcodecs-not-there.so.0");
    EXPECT_FALSE(missing.Available());
    EXPECT_TRUE(missing.Decode(tiff).empty());
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(missing.Encode(".tiff", Pattern({4, 4}, CV_8UC3), bytes));

    // Asserted, since the comparison below needs the real library to be loaded.
    ASSERT_TRUE(FallbackCodecs::Instance().Available());
    EXPECT_EQ(cv::norm(FallbackCodecs::Instance().Decode(tiff), Reference(tiff), cv::NORM_INF), 0);
    // The window library behind the diagnostic windows resolves too (no window is opened).
    EXPECT_TRUE(DebugWindowLibraryAvailable());
}
