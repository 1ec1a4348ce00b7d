#pragma once

#include <cstdint>
#include <vector>

// width x height 32-bit signed integers, row-major: label, component and trimap images.
struct IntImage {
    IntImage() = default;
    IntImage(int w, int h, int32_t fill = 0) : width(w), height(h), data(static_cast<size_t>(w) * h, fill) {}

    int32_t& at(int row, int col) { return data[static_cast<size_t>(row) * width + col]; }
    int32_t at(int row, int col) const { return data[static_cast<size_t>(row) * width + col]; }

    int width = 0;
    int height = 0;
    std::vector<int32_t> data;
};
