#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The numbers of the existing frames of the sequence prefix + "%03d" + suffix,
// ascending. A file counts only when its name is exactly what that pattern
// gives for its number ("f7.png" and "f0007.png" are not frame 7 of "f%03d.png").
std::vector<int32_t> ListSequenceFrames(const std::string& prefix, const std::string& suffix);

// Whether the file name ends in an image type the frame reader takes (by extension, any case).
bool HasImageExtension(const std::string& name);
// The dialog filter that lists the image types above.
std::string ImageFileFilter();

// The numbered image with the lowest frame number in `folder` (the first by
// name among equals); empty with `error` set when there is none.
std::string FirstFrameInFolder(const std::string& folder, std::string& error);
