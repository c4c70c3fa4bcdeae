#pragma once

#include <cstddef>
#include <cstdint>

// The measurement file: a 256-byte header with little-endian numbers, then a body of
// 4-byte points (big-endian x word with the curve index in its top 6 bits, big-endian
// y word) that runs to the end of the file.
namespace zmf {

constexpr size_t headerSize = 256;
constexpr uint8_t headerStart = 0x1D;
constexpr uint8_t headerEnd = 0x0D;
constexpr char signature[] = "ZORNIKA-MF";
constexpr size_t signatureWidth = sizeof signature - 1;
constexpr char dataType[] = "MD";
constexpr size_t dataTypeWidth = sizeof dataType - 1;

// Byte offsets of the header fields.
constexpr int posHeaderStart = 0;
constexpr int posSignature = 1;
constexpr int posDataType = 11;
constexpr int posVersion = 13;
constexpr int posSubversion = 15;
constexpr int posFunctionType = 17;
constexpr int posQuadrant = 18;
constexpr int posXReference = 19;
constexpr int posYReference = 21;
constexpr int posFirstParameter = 23;
constexpr int posParameterStep = 25;
constexpr int posXUnit = 27;
constexpr int posXLabel = 37;
constexpr int posYUnit = 57;
constexpr int posYLabel = 67;
constexpr int posPUnit = 87;
constexpr int posPLabel = 97;
constexpr int posHeaderEnd = 117;

// Text fields: the text, then the separator, then zero bytes up to the width; a text of
// the full width has no separator.
constexpr size_t unitWidth = 10;
constexpr size_t labelWidth = 20;
constexpr uint8_t fieldSeparator = 0x0A;

constexpr size_t pointSize = 4;
constexpr size_t wordSize = 2;
constexpr uint16_t indexMask = 0xFC00;  // curve index bits of the x word
constexpr uint16_t valMask = 0x03FF;    // value bits of the x and y words
constexpr int indexShift = 10;
constexpr unsigned maxCurveIndex = indexMask >> indexShift;

// Function types: one curve, a family of curves, a file of the Stufomat program.
constexpr char singleCurve = 'C';
constexpr char curveFamily = 'S';
constexpr char stufomat = 'P';

}  // namespace zmf
