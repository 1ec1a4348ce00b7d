#pragma once

#include <cstdint>
#include <string>

// Splits a frame path into prefix, number and suffix. The number is the three
// characters just before the first '.' of the file name, converted from their
// leading decimal digits. False when the file name has no '.' or fewer than
// three characters before it.
bool ParseFramePath(const std::string& path, std::string& prefix, int32_t& number, std::string& suffix);
// The path of frame `number`: prefix, the number with three digits at least, suffix.
std::string FramePath(const std::string& prefix, int32_t number, const std::string& suffix);
