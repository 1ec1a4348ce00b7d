#include "imaging/ExifOrientation.h"

namespace {

// Bounds-checked reads of the TIFF-ordered block; a read past the end ends the
// parse, as in OpenCV's reader (which throws there and keeps what it had).
class ExifBytes {
public:
    ExifBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size)
    {
        // "II" is little-endian; anything else is read big-endian.
        m_little = size >= 1 && !(size > 1 && data[0] != data[1]) && data[0] == 'I';
    }
    bool U16(size_t at, uint32_t& value) const
    {
        if (at + 1 >= m_size)
            return false;
        value = m_little ? m_data[at] | (m_data[at + 1] << 8) : (m_data[at] << 8) | m_data[at + 1];
        return true;
    }
    bool U32(size_t at, uint32_t& value) const
    {
        if (at + 3 >= m_size)
            return false;
        const uint32_t b0 = m_data[at], b1 = m_data[at + 1], b2 = m_data[at + 2], b3 = m_data[at + 3];
        value = m_little ? b0 | (b1 << 8) | (b2 << 16) | (b3 << 24) : (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
        return true;
    }
    // `count` unsigned rationals from the offset held in the entry's value field.
    bool Rationals(size_t entry, int count) const
    {
        uint32_t at = 0, v = 0;
        if (!U32(entry + 8, at))
            return false;
        for (int k = 0; k < count; ++k, at += 8) // 32-bit offsets wrap as in the reader matched
            if (!U32(at, v) || !U32(size_t(at) + 4, v))
                return false;
        return true;
    }
    // An ASCII field: inline up to 4 bytes (read from offset 8 of the block, as the
    // matched reader does), else at the offset in the value field.
    bool Text(size_t entry) const
    {
        uint32_t count = 0, at = 8;
        if (!U32(entry + 4, count) || (count > 4 && !U32(entry + 8, at)))
            return false;
        return at <= m_size && size_t(at) + count <= m_size;
    }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    bool m_little;
};

} // namespace

int ExifOrientationTag(const uint8_t* data, size_t size)
{
    const ExifBytes b(data, size);
    uint32_t mark = 0, start = 0, entries = 0;
    if (!b.U16(2, mark) || mark != 0x2A || !b.U32(4, start) || !b.U16(start, entries))
        return 0;
    uint32_t at = start + 2;
    for (uint32_t k = 0; k < entries; ++k, at += 12) {
        uint32_t tag = 0, value = 0;
        if (!b.U16(at, tag))
            break;
        bool read = true;
        switch (tag) {
        case 0x0112: // orientation: the first one counts
            if (!b.U16(size_t(at) + 8, value))
                return 0;
            return static_cast<int>(value);
        case 0x010E: case 0x010F: case 0x0110: case 0x0131: case 0x0132: case 0x8298:
            read = b.Text(at);
            break;
        case 0x011A: case 0x011B:
            read = b.Rationals(at, 1);
            break;
        case 0x013E:
            read = b.Rationals(at, 2);
            break;
        case 0x013F: case 0x0214:
            read = b.Rationals(at, 6);
            break;
        case 0x0211:
            read = b.Rationals(at, 3);
            break;
        case 0x0128: case 0x0213:
            read = b.U16(size_t(at) + 8, value);
            break;
        default:
            break;
        }
        if (!read)
            break;
    }
    return 0;
}

void ApplyExifOrientation(int orientation, cv::Mat& image)
{
    if (orientation >= 5 && orientation <= 8)
        cv::transpose(image, image);
    switch (orientation) {
    case 2: case 6: cv::flip(image, image, 1); break;
    case 3: case 7: cv::flip(image, image, -1); break;
    case 4: case 8: cv::flip(image, image, 0); break;
    default: break;
    }
}
