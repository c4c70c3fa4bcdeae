#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds measurement file bytes field by field, independent of the writer under test.
struct ZmfHeader {
    uint16_t version = 1;
    uint16_t subversion = 0;
    uint8_t functionType = 'C';
    uint8_t quadrant = 1;
    uint16_t xRef = 5000;
    uint16_t yRef = 50;
    uint16_t firstParam = 5;
    uint16_t paramStep = 5;
    std::string xUnit = "mV", xLabel = "U", yUnit = "mA", yLabel = "I", pUnit = "V", pLabel = "Ub";

    std::string bytes() const;
};

// The header of the demo's capture of the output family: drain voltage in V (5 V full scale)
// by current in mA (50 mA), the gate in mV from firstParam in steps of paramStep.
ZmfHeader outputFamilyHeader(uint16_t firstParam, uint16_t paramStep);
// The header of the demo's raw readings beside a capture of the output family: supply over
// drain as raw codes of 5000 mV, with the capture's curve parameter (gate in mV).
ZmfHeader rawReadingsHeader(uint16_t firstParam, uint16_t paramStep);

// A text field in the writer's stored form: text, line feed, zero bytes.
std::string zmfField(const std::string& text, size_t width);
// One point of the point layout.
std::string zmfPoint(unsigned curve, unsigned x, unsigned y);
// One big-endian word.
std::string zmfWord(unsigned word);

// Header bytes with one byte, or the raw bytes of a field from pos on, replaced.
std::string withByte(std::string bytes, size_t pos, char value);
std::string withField(std::string bytes, size_t pos, const std::string& raw);
// A header of the given format version and subversion.
ZmfHeader version(uint16_t v, uint16_t s);
