/*
 * Converts between PNG bytes in memory and cv::Mat through libpng, with callbacks that read from a
 * buffer and write to a growing block. Decoding goes in two stages: the header is read and its
 * size checked before the pixels are allocated, then the rows are read straight into the image.
 * Encoding hands the image's own rows to libpng and copies the finished bytes out at the end. Each
 * stage sets its own jump point, because one set in a function that has returned can no longer be
 * used.
 */
#include "imaging/PngCodec.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "imaging/ExifOrientation.h"

// libpng reports errors by longjmp. The functions that call into it hold no C++
// object with a destructor, so that the jump skips nothing; their callers own
// everything, and the I/O callbacks use plain memory only.

namespace {

void JumpOnError(png_structp png, png_const_charp)
{
    // libpng requires that an error handler does not return. The value 1 makes setjmp return
    // non-zero in the stage that is running, which then returns false.
    png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print its warnings to stderr.
void Silent(png_structp, png_const_charp) {}

struct MemoryInput {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count)
{
    MemoryInput* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    // `at` never passes `size`, so the subtraction cannot wrap, whereas at + count could.
    if (in->size - in->at < count)
        png_error(png, "the data is cut off");
    std::memcpy(out, in->data + in->at, count);
    in->at += count;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    // Lives in the reader because libpng keeps a pointer to it from ReadInfo() through ReadRows().
    MemoryInput input;

    PngReader()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, Silent);
        if (png) {
            info = png_create_info_struct(png);
            endInfo = png_create_info_struct(png);
        }
    }
    // libpng accepts null pointers here, so a reader that was only partly created is cleaned up as
    // well.
    ~PngReader() { png_destroy_read_struct(&png, &info, &endInfo); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

struct PngLayout {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
};

bool ReadInfo(PngReader& r, PngLayout& layout)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_read_fn(r.png, &r.input, ReadFromMemory);
    // Text, colour profile and palette-suggestion chunks do not change the pixels
    // read here: skip them unread, so that a huge one costs no memory.
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT";
    // Each name takes five bytes, four letters and a zero, and the last argument is the number of
    // names.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 5);
    png_read_info(r.png, r.info);
    png_get_IHDR(r.png, r.info, &layout.width, &layout.height, &layout.bitDepth, &layout.colourType, nullptr,
                 nullptr, nullptr);
    return true;
}

// `rows` points at `height` rows of width * 3 bytes each.
bool ReadRows(PngReader& r, const PngLayout& layout, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    // The conversions must be requested between png_read_info and png_read_update_info, which
    // works out the row size they lead to. Each one is chosen from the file's own layout, so that
    // every kind ends as three 8-bit channels.
    if (layout.bitDepth == 16)
        png_set_strip_16(r.png);
    png_set_strip_alpha(r.png);
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r.png);
    if ((layout.colourType & PNG_COLOR_MASK_COLOR) == 0 && layout.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    // A palette image has the colour bit set too, so its expanded entries are swapped to BGR here.
    // Grey has no order to swap and is copied into three channels.
    if (layout.colourType & PNG_COLOR_MASK_COLOR)
        png_set_bgr(r.png);
    else
        png_set_gray_to_rgb(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    // The rows were allocated for this size: 300 bytes for a width of 100. Any other result would
    // not fit them, so it is refused before a pixel is written.
    if (png_get_rowbytes(r.png, r.info) != size_t(layout.width) * 3)
        return false;
    png_read_image(r.png, rows);
    // Reads the chunks after the pixels into endInfo, where Orientation() looks second. Data that
    // ends before the closing chunk therefore fails, even when all rows were read.
    png_read_end(r.png, r.endInfo);
    return true;
}

// An eXIf chunk may come before or after the image data.
int Orientation(const PngReader& r)
{
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_valid(r.png, r.info, PNG_INFO_eXIf))
        png_get_eXIf_1(r.png, r.info, &size, &exif);
    else if (png_get_valid(r.png, r.endInfo, PNG_INFO_eXIf))
        png_get_eXIf_1(r.png, r.endInfo, &size, &exif);
    // The EXIF bytes belong to the info structure, so they are used while the reader is alive. 0
    // stands for no orientation found.
    return exif && size > 0 ? ExifOrientationTag(exif, size) : 0;
}

// Output grows in a malloc'd block: nothing in the write callback may throw.
struct MemoryOutput {
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    ~MemoryOutput() { std::free(data); }
};

void WriteToMemory(png_structp png, png_bytep bytes, size_t count)
{
    MemoryOutput* out = static_cast<MemoryOutput*>(png_get_io_ptr(png));
    if (out->capacity - out->size < count) {
        // Doubling keeps the number of reallocations low: a first write of 10000 bytes goes from
        // 4096 to 8192 to 16384. The test in the loop stops before the doubling could wrap around.
        size_t capacity = out->capacity ? out->capacity : 4096;
        while (capacity - out->size < count) {
            if (capacity > (SIZE_MAX >> 1))
                png_error(png, "out of memory");
            capacity *= 2;
        }
        // When realloc fails the old block stays valid and still belongs to `out`, so the
        // destructor frees it after the jump.
        void* grown = std::realloc(out->data, capacity);
        if (!grown)
            png_error(png, "out of memory");
        out->data = static_cast<unsigned char*>(grown);
        out->capacity = capacity;
    }
    std::memcpy(out->data + out->size, bytes, count);
    out->size += count;
}

// Passed because a null flush function makes libpng use its default, which takes the I/O pointer
// for a FILE*.
void NoFlush(png_structp) {}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    MemoryOutput output;

    PngWriter()
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, Silent);
        if (png)
            info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

bool WriteRows(PngWriter& w, png_uint_32 width, png_uint_32 height, int bitDepth, int colourType, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, &w.output, WriteToMemory, NoFlush);
    // Filter, level and strategy change the compressed bytes but not the pixels; altering one
    // makes the output differ from OpenCV's.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(w.png, Z_BEST_SPEED);
    png_set_compression_strategy(w.png, Z_RLE);
    png_set_IHDR(w.png, w.info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // Set after png_write_info, as libpng asks for conversions of the rows being written. Neither
    // call needs a condition: BGR order has no effect on grey, nor byte swapping on 8-bit samples.
    png_set_bgr(w.png);
    png_set_swap(w.png); // 16-bit samples are big-endian in the file
    png_write_image(w.png, rows);
    png_write_end(w.png, w.info);
    return true;
}

} // namespace

CodecOutcome DecodePng(const std::string& bytes, cv::Mat& image)
{
    // Emptied first and assigned only at the end, so a failed decode leaves no image behind.
    image.release();
    PngReader reader;
    if (!reader.png || !reader.info || !reader.endInfo)
        return CodecOutcome::Failed;
    reader.input.data = reinterpret_cast<const unsigned char*>(bytes.data());
    reader.input.size = bytes.size();
    PngLayout layout;
    // The limits are checked on the header alone, before a file that claims a huge size can cause
    // a large allocation.
    if (!ReadInfo(reader, layout) || !WithinDecoderLimits(layout.width, layout.height))
        return CodecOutcome::Failed;
    cv::Mat decoded(static_cast<int>(layout.height), static_cast<int>(layout.width), CV_8UC3);
    std::vector<png_bytep> rows(layout.height);
    for (png_uint_32 y = 0; y < layout.height; ++y)
        rows[y] = decoded.ptr(static_cast<int>(y));
    if (!ReadRows(reader, layout, rows.data()))
        return CodecOutcome::Failed;
    // Done last, on the finished pixels, since turning the image may exchange its width and
    // height.
    ApplyExifOrientation(Orientation(reader), decoded);
    image = decoded;
    return CodecOutcome::Done;
}

CodecOutcome EncodePng(const cv::Mat& image, std::vector<uint8_t>& bytes)
{
    const int channels = image.channels();
    // `bytes` is left untouched for an image that is refused here.
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (channels != 1 && channels != 3 && channels != 4) ||
        image.empty() || image.dims != 2)
        return CodecOutcome::NotMine;
    PngWriter writer;
    if (!writer.png || !writer.info)
        return CodecOutcome::Failed;
    std::vector<png_bytep> rows(static_cast<size_t>(image.rows));
    // Taken row by row, so an image with gaps between its rows, such as a region of a larger one,
    // works too. The const_cast only suits libpng's signature: it converts a copy of each row.
    for (int y = 0; y < image.rows; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.ptr(y));
    const int colourType = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB
                                                                               : PNG_COLOR_TYPE_RGBA;
    if (!WriteRows(writer, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows),
                   image.depth() == CV_8U ? 8 : 16, colourType, rows.data()))
        return CodecOutcome::Failed;
    bytes.assign(writer.output.data, writer.output.data + writer.output.size);
    return CodecOutcome::Done;
}
