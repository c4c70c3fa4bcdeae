#pragma once

#include <cstdint>

// One measured point: raw x and y (10 bits each in the file) and its curve index.
class Dot {
public:
    // Throws std::range_error when curve is above 63.
    Dot(uint16_t x, uint16_t y, uint8_t curve);

    uint16_t getX() const { return x; }
    uint16_t getY() const { return y; }
    uint8_t getCurve() const { return curve; }

private:
    uint16_t x;
    uint16_t y;
    uint8_t curve;
};
