/*
 * Takes a numbered frame path apart and builds the path of another frame from the pieces:
 * "a/frame007.jpg" gives "a/frame", 7 and ".jpg", and number 8 then gives "a/frame008.jpg".
 */
#include "context/FramePath.h"

#include <cstdio>

bool ParseFramePath(const std::string& path, std::string& prefix, int32_t& number, std::string& suffix)
{
    // Only the file name is searched: a dot in a folder name must not move the frame number.
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t d = path.find('.', nameStart);
    if (d == std::string::npos || d - nameStart < 3)
        return false;
    // The outputs are written only after the checks pass, so a false return leaves them unchanged.
    int32_t value = 0;
    for (size_t i = d - 3; i < d; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    prefix = path.substr(0, d - 3);
    number = value;
    suffix = path.substr(d);
    return true;
}

std::string FramePath(const std::string& prefix, int32_t number, const std::string& suffix)
{
    // Room for any 32-bit number with its sign.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return prefix + digits + suffix;
}
