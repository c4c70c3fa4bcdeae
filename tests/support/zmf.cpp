/*
 * Assembles measurement files as raw bytes: a 256-byte header with little-endian numbers, then
 * points made of big-endian words. The two header functions fill in ready-made captures, the raw
 * readings starting from the output family, and withByte and withField return changed copies of
 * finished bytes.
 */
#include "zmf.h"

namespace {

void put16le(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

std::string zmfField(const std::string& text, size_t width) {
    std::string field = text;
    // "mV" in width 10 becomes the text, a line feed and seven zeros. A text of full width gets no
    // line feed, a longer one is cut.
    if (field.size() < width) {
        field.push_back('\n');
    }
    field.resize(width, '\0');
    return field;
}

std::string ZmfHeader::bytes() const {
    std::string out;
    // Offsets that follow from the order: version at 13, functionType at 17, xRef at 19,
    // firstParam at 23, the texts from 27, the closing 0x0D at 117, then zeros up to 256. Swapping
    // or resizing a field moves all behind it.
    out.push_back(0x1D);
    out += "ZORNIKA-MF";
    out += "MD";
    put16le(out, version);
    put16le(out, subversion);
    out.push_back(static_cast<char>(functionType));
    out.push_back(static_cast<char>(quadrant));
    put16le(out, xRef);
    put16le(out, yRef);
    put16le(out, firstParam);
    put16le(out, paramStep);
    out += zmfField(xUnit, 10) + zmfField(xLabel, 20) + zmfField(yUnit, 10) + zmfField(yLabel, 20) +
           zmfField(pUnit, 10) + zmfField(pLabel, 20);
    out.push_back(0x0D);
    out.resize(256, '\0');
    return out;
}

std::string zmfWord(unsigned word) {
    return std::string{static_cast<char>((word >> 8) & 0xFF), static_cast<char>(word & 0xFF)};
}

std::string zmfPoint(unsigned curve, unsigned x, unsigned y) {
    // The curve sits above the ten bits of x: curve 1, x 5 gives 0x0405. An x of 1024 or more
    // would run into the curve number.
    return zmfWord((curve << 10) | x) + zmfWord(y);
}

std::string withByte(std::string bytes, size_t pos, char value) {
    // pos must lie inside bytes; nothing checks it.
    bytes[pos] = value;
    return bytes;
}

std::string withField(std::string bytes, size_t pos, const std::string& raw) {
    bytes.replace(pos, raw.size(), raw);
    return bytes;
}

ZmfHeader version(uint16_t v, uint16_t s) {
    ZmfHeader h;
    h.version = v;
    h.subversion = s;
    return h;
}

ZmfHeader outputFamilyHeader(uint16_t firstParam, uint16_t paramStep) {
    ZmfHeader header;
    header.xRef = 5;
    header.yRef = 50;
    header.firstParam = firstParam;
    header.paramStep = paramStep;
    header.xUnit = "V";
    header.xLabel = "U_{DS}";
    header.yUnit = "mA";
    header.yLabel = "I_D";
    header.pUnit = "mV";
    header.pLabel = "U_{GS}";
    return header;
}

ZmfHeader rawReadingsHeader(uint16_t firstParam, uint16_t paramStep) {
    ZmfHeader header = outputFamilyHeader(firstParam, paramStep);
    header.functionType = 'S';
    header.xRef = 5000;
    header.yRef = 5000;
    header.xUnit = "mV";
    header.xLabel = "U_Versorgung";
    header.yUnit = "mV";
    header.yLabel = "U_Drain";
    return header;
}
