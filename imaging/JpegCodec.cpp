#include "imaging/JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "imaging/ExifOrientation.h"

// libjpeg reports errors by longjmp. The functions that call into it hold no C++
// object with a destructor, so that the jump skips nothing; everything they use is
// owned by their caller.

namespace {

struct JumpingErrors {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
};

void JumpOnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JumpingErrors*>(cinfo->err)->jump, 1);
}

void Silent(j_common_ptr) {}

// The whole file is in memory: there is never more to fetch, and a skip beyond
// the end leaves the reader suspended, which is treated as a failure.
void NoAction(j_decompress_ptr) {}
boolean NothingMore(j_decompress_ptr)
{
    return FALSE;
}
void SkipBytes(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count) < source->bytes_in_buffer ? static_cast<size_t>(count)
                                                                         : source->bytes_in_buffer;
    source->next_input_byte += n;
    source->bytes_in_buffer -= n;
}

struct JpegReader {
    jpeg_decompress_struct cinfo{};
    JumpingErrors errors{};
    jpeg_source_mgr source{};
    bool created = false;

    JpegReader()
    {
        cinfo.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = JumpOnError;
        errors.manager.output_message = Silent;
    }
    ~JpegReader()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
};

bool ReadHeader(JpegReader& r, const unsigned char* data, size_t size)
{
    if (setjmp(r.errors.jump))
        return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    r.source.init_source = NoAction;
    r.source.fill_input_buffer = NothingMore;
    r.source.skip_input_data = SkipBytes;
    r.source.resync_to_restart = jpeg_resync_to_restart;
    r.source.term_source = NoAction;
    r.source.next_input_byte = data;
    r.source.bytes_in_buffer = size;
    r.cinfo.src = &r.source;
    jpeg_save_markers(&r.cinfo, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&r.cinfo, TRUE) == JPEG_HEADER_OK;
}

// The EXIF block sits 6 bytes ("Exif\0\0") into the first APP1 segment.
int Orientation(const jpeg_decompress_struct& cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1)
            continue;
        return m->data_length > 6 ? ExifOrientationTag(m->data + 6, m->data_length - 6) : 0;
    }
    return 0;
}

void CmykRowToBgr(const unsigned char* cmyk, unsigned char* bgr, int width)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<unsigned char>(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = static_cast<unsigned char>(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = static_cast<unsigned char>(k - ((255 - cmyk[2]) * k >> 8));
    }
}

// Rows go straight into `out` (BGR), or through `cmykRow` for four-component files.
bool ReadPixels(JpegReader& r, unsigned char* out, size_t step, unsigned char* cmykRow)
{
    if (setjmp(r.errors.jump))
        return false;
    jpeg_decompress_struct& c = r.cinfo;
    c.out_color_space = cmykRow ? JCS_CMYK : JCS_EXT_BGR;
    c.out_color_components = cmykRow ? 4 : 3;
    if (!jpeg_start_decompress(&c) || c.output_components != c.out_color_components)
        return false;
    const int width = static_cast<int>(c.output_width);
    for (JDIMENSION y = 0; y < c.output_height; ++y) {
        JSAMPROW row = cmykRow ? cmykRow : out + y * step;
        if (jpeg_read_scanlines(&c, &row, 1) != 1)
            return false;
        if (cmykRow)
            CmykRowToBgr(cmykRow, out + y * step, width);
    }
    jpeg_finish_decompress(&c);
    return true;
}

} // namespace

CodecOutcome DecodeJpeg(const std::string& bytes, cv::Mat& image)
{
    image.release();
    JpegReader reader;
    if (!ReadHeader(reader, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return CodecOutcome::Failed;
    const jpeg_decompress_struct& c = reader.cinfo;
    if (!WithinDecoderLimits(c.image_width, c.image_height))
        return CodecOutcome::Failed;
    // Read now: the saved segments are released when decoding finishes.
    const int orientation = Orientation(c);
    const bool cmyk = c.num_components == 4;
    std::vector<unsigned char> cmykRow(cmyk ? size_t(c.image_width) * 4 : 0);
    cv::Mat decoded(static_cast<int>(c.image_height), static_cast<int>(c.image_width), CV_8UC3);
    if (!ReadPixels(reader, decoded.data, decoded.step, cmyk ? cmykRow.data() : nullptr))
        return CodecOutcome::Failed;
    ApplyExifOrientation(orientation, decoded);
    image = decoded;
    return CodecOutcome::Done;
}
