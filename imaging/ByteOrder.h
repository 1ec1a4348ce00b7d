/*
 * Assembles integers from single bytes by shifts, so the result depends neither on the processor's
 * byte order nor on alignment.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Unsigned integers at byte offset `at` of file bytes; the caller checks the bounds.

inline uint32_t Big32(const std::string& b, size_t at)
{
    // The cast to uint8_t must come first: where char is signed, byte 0xFF would widen to
    // 0xFFFFFFFF and overwrite the higher bytes.
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

inline uint32_t Big16(const std::string& b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 8) | uint32_t(uint8_t(b[at + 1]));
}

inline uint32_t Little32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
           (uint32_t(uint8_t(b[at + 3])) << 24);
}

inline uint32_t Little16(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8);
}
