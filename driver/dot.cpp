/*
 * Builds a measured point, throwing for curve indices above 63; x and y go unchecked.
 */
#include "dot.h"

#include <stdexcept>

Dot::Dot(uint16_t xValue, uint16_t yValue, uint8_t curveIndex) : x(xValue), y(yValue), curve(curveIndex) {
    if (curve > 63) {
        throw std::range_error("Kurvenindex muss im Bereich [0, 63] liegen");
    }
}
