#pragma once

#include <cstdint>

/// @file dot.h
/// One point of a measurement file. A plain value: thread-safe as any value.

/// One measured point: raw x and y (10 bits each in the file) and its curve index.
class Dot {
public:
    /// @param x the x code, 0 to 1023 (a larger one is written as 1023).
    /// @param y the y code, 0 to 1023 (a larger one is written as 1023).
    /// @param curve the curve index, 0 to 63.
    /// @throws std::range_error when curve is above 63.
    Dot(uint16_t x, uint16_t y, uint8_t curve);

    /// @return the x code.
    uint16_t getX() const { return x; }
    /// @return the y code.
    uint16_t getY() const { return y; }
    /// @return the curve index.
    uint8_t getCurve() const { return curve; }

private:
    uint16_t x;
    uint16_t y;
    uint8_t curve;
};
