/*
 * Numbers a frame's colours by turning each pixel back into a 24-bit key, marking the keys present
 * in a bitmap and ranking each pixel's key in it. Numbers follow ascending keys, so they do not
 * depend on how threads share the work. The members are filled only after every pixel has passed
 * the check, so a refused image leaves them empty.
 */
#include "imaging/DistinctColours.h"

#include <atomic>
#include <bit>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "imaging/ImageHelpers.h"

void DistinctColours::Clear()
{
    m_colours = {};
    m_pixelColours = {};
    m_size = cv::Size();
}

bool DistinctColours::Build(const cv::Mat& colourImage)
{
    Clear();
    if (colourImage.type() != CV_32FC3 || colourImage.empty())
        return false;

    // The float of every byte value, from the conversion itself.
    cv::Mat bytes(1, 256, CV_8UC1), floats;
    for (int i = 0; i < 256; ++i)
        bytes.at<uchar>(0, i) = static_cast<uchar>(i);
    ToFloat(bytes, floats);
    const float* table = floats.ptr<float>(0);

    // Each pixel's 24-bit colour key, or a refusal for a value that is not a converted byte.
    const int width = colourImage.cols;
    const int height = colourImage.rows;
    std::vector<int32_t, LargeBlockAllocator<int32_t>> keys(static_cast<size_t>(width) * height);
    std::atomic<bool> valid{true};
    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        // The flag is polled once per row, so one bad pixel soon stops the other threads too.
        for (int r = rows.begin(); r < rows.end() && valid.load(std::memory_order_relaxed); ++r) {
            const float* p = colourImage.ptr<float>(r);
            int32_t* k = keys.data() + static_cast<size_t>(r) * width;
            for (int c = 0; c < width; ++c, p += 3) {
                int32_t key = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const float v = p[ch];
                    // The comparison also turns NaN away before the conversion.
                    const int q = v >= 0.0f && v <= 1.0f ? static_cast<int>(v * 255.0f + 0.5f) : -1;
                    // The rounding only proposes a byte; the table decides. Bits are compared
                    // because -0.0f equals 0.0f under == yet is a different value to hand back
                    // from Colour.
                    if (q < 0 || std::memcmp(&table[q], &v, sizeof v) != 0) {
                        valid = false;
                        return;
                    }
                    // The first channel ends up highest: bytes 1, 2, 3 give 0x010203.
                    key = (key << 8) | static_cast<int32_t>(q);
                }
                k[c] = key;
            }
        }
    });
    if (!valid)
        return false;

    // One bit per possible colour; a colour's number is the count of set bits before it.
    constexpr size_t kWords = (1u << 24) / 64;
    std::vector<uint64_t, LargeBlockAllocator<uint64_t>> present(kWords, 0);
    // Done on one thread, as many pixels set bits in the same word.
    for (int32_t key : keys)
        present[static_cast<size_t>(key) >> 6] |= uint64_t{1} << (key & 63);
    std::vector<int32_t> before(kWords);
    int32_t count = 0;
    for (size_t w = 0; w < kWords; ++w) {
        before[w] = count;
        count += std::popcount(present[w]);
    }
    m_colours.resize(static_cast<size_t>(count) * 3);
    float* colour = m_colours.data();
    // Words and bits are visited in ascending order, the order of the ranks below, so each colour
    // lands at the number its pixels get. bits &= bits - 1 clears the lowest set bit.
    for (size_t w = 0; w < kWords; ++w)
        for (uint64_t bits = present[w]; bits != 0; bits &= bits - 1, colour += 3) {
            const size_t key = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            colour[0] = table[(key >> 16) & 255];
            colour[1] = table[(key >> 8) & 255];
            colour[2] = table[key & 255];
        }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, keys.size()), [&](const tbb::blocked_range<size_t>& part) {
        for (size_t i = part.begin(); i < part.end(); ++i) {
            const size_t key = static_cast<size_t>(keys[i]);
            // Key 130 is bit 2 of word 2: the mask is binary 11, and its number is before[2] plus
            // the set bits for keys 128 and 129.
            const uint64_t below = (uint64_t{1} << (key & 63)) - 1;
            // Overwriting in place works because each element is read only for its own rank, while
            // the bitmap and the counts stay unchanged.
            keys[i] = before[key >> 6] + std::popcount(present[key >> 6] & below);
        }
    });
    m_pixelColours = std::move(keys);
    m_size = colourImage.size();
    return true;
}
