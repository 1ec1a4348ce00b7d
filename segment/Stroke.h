#pragma once

#include <cstdint>
#include <vector>

// A point in frame pixel coordinates: x is the column, y the row, origin at the top-left pixel.
struct Point2D {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point2D&) const = default;
};

struct Stroke {
    std::vector<Point2D> points;
    int32_t width = 0;
};

enum StrokeKind : int {
    Foreground = 0,
    Background = 1,
    HardBoundary = 2,
    SoftBoundary = 3,
    Eraser = 4,
};
constexpr int kStrokeKindCount = 5;

// Seed codes of the one-channel seed map, indexed by StrokeKind.
constexpr uint8_t kSeedCode[kStrokeKindCount] = {64, 128, 196, 255, 0};

struct BgrColor {
    uint8_t b, g, r;
};
// Colour of each kind in the seed image and the stroke overlay, (B, G, R).
constexpr BgrColor kSeedColor[kStrokeKindCount] = {
    {0, 0, 255},   // foreground: red
    {255, 0, 0},   // background: blue
    {0, 255, 255}, // hard boundary: yellow
    {0, 255, 0},   // soft boundary: green
    {0, 0, 0},     // eraser: black
};

struct RgbColor {
    uint8_t r, g, b;
};
// Pen colour while a stroke is being drawn on screen, (R, G, B).
constexpr RgbColor kPenColor[kStrokeKindCount] = {
    {255, 0, 0},
    {0, 0, 255},
    {255, 255, 0},
    {0, 255, 0},
    {255, 255, 255},
};
