#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zmf_format.h"

// One sample of a curve, as decoded from a measurement file.
struct Point {
    uint16_t curveindex;
    uint16_t x;
    uint16_t y;
};

// One curve: its index and its samples in drawing order.
class Curve {
public:
    Curve() = default;
    Curve(const Curve&) = default;
    Curve(Curve&&) noexcept = default;
    Curve& operator=(const Curve&) = default;
    Curve& operator=(Curve&&) noexcept = default;

    uint16_t curveIndex = 0;
    std::vector<Point> vals;
};

// Format version and subversion this program understands.
constexpr uint16_t progrVersion = 1;
constexpr uint16_t progrSubversion = 0;
extern const std::string PROGR_VERSION;

// Body word masks: top 6 bits curve index, low 10 bits value.
constexpr uint16_t indexMask = zmf::indexMask;
constexpr uint16_t valMask = zmf::valMask;
constexpr uint16_t littleByteMask = 0x00FF;
constexpr uint16_t bigByteMask = 0xFF00;
