#include "file_logic.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <utility>

std::string FileLogic::TMP_DIR;
std::string FileLogic::TMP_PATH;

namespace {

constexpr size_t headerSize = 256;
constexpr size_t stufomatWords = 2048;
constexpr size_t stufomatTurn = 1024;

uint16_t littleEndian16(const std::vector<uint8_t>& buffer, int pos) {
    return static_cast<uint16_t>(buffer[pos] | (buffer[pos + 1] << 8));
}

std::ostream& warningHead(int pos) {
    return std::cerr << "Kurvix: Warnung: in Header an Position: " << pos;
}

std::ostream& errorHead(int pos) {
    return std::cerr << "Kurvix: Fehler beim Lesen des Headers an Position: " << pos;
}

[[noreturn]] void failNoPoints() {
    std::cerr << "Kurvix: Die Datei enthaelt keine Messpunkte." << std::endl;
    std::exit(1);
}

void checkVersion(DataHeader& header) {
    const unsigned version = header.getVersion();
    const unsigned subversion = header.getSubversion();
    const bool newer = version > progrVersion || (version == progrVersion && subversion > progrSubversion);
    const bool older = version < progrVersion || (version == progrVersion && subversion < progrSubversion);
    if (newer) {
        warningHead(FileLogic::POS_VERSION)
            << "\nVersion des Programms aelter als Headerversion!\nVersion in Header: " << version << "."
            << subversion << "\nProgrammversion: " << PROGR_VERSION << std::endl
            << std::endl;
    } else if (older) {
        warningHead(FileLogic::POS_VERSION) << "\nHeader veraltet!\n"
                                            << "Version des Headers: " << version << "." << subversion
                                            << "\nProgrammversion: " << PROGR_VERSION << std::endl;
    }
}

void checkFunctionType(DataHeader& header, uint8_t type) {
    if (type == 'S' || type == 'C' || type == 'P') {
        header.setFunctionType(static_cast<char>(type));
        return;
    }
    errorHead(FileLogic::POS_FUNCTYPE) << "\nFunktionstyp nicht unterstuetzt. Nutzen Sie\n'C' fuer eine einzelne "
                                          "Kurve,\n'P' fuer das Programm Stufomat oder\n'S' fuer eine Kurvenschar."
                                       << std::endl;
    std::exit(1);
}

void checkQuadrant(DataHeader& header, uint8_t value) {
    if (value >= 1 && value <= 4) {
        header.setQuadrant(value);
    } else if (value >= '1' && value <= '4') {
        header.setQuadrant(static_cast<uint8_t>(value - '0'));
    } else {
        warningHead(FileLogic::POS_QUADRANT)
            << "\nQuadrant nicht im Bereich 1-4. Wird auf 1 zurückgesetzt.\ngelesen: " << unsigned(value)
            << std::endl;
        header.setQuadrant(1);
    }
}

void checkReference(uint16_t value, int pos, const char* axis) {
    if (value == 0) {
        errorHead(pos) << "\nReferenzwert fuer " << axis << ": " << value << "\nReferenzen sollten positiv sein."
                       << std::endl
                       << std::endl;
    }
}

}  // namespace

void FileLogic::checkFileFormat(const std::vector<uint8_t>& buffer) {
    static const std::string signature = "ZORNIKA-MF";
    static const std::string dataType = "MD";
    if (!std::equal(signature.begin(), signature.end(), buffer.begin() + POS_SIG)) {
        std::cerr << "Kurvix: Die Formatsignatur entspricht nicht dem ZMF-Format. Datei wurde nicht gelesen."
                  << std::endl;
        std::exit(1);
    }
    if (!std::equal(dataType.begin(), dataType.end(), buffer.begin() + POS_DATATYPE)) {
        std::cerr << "Kurvix: Der Datenyp der ZMF-Datei ist unbekannt." << std::endl;
    }
}

std::string FileLogic::extractHeaderVal(ByteIter begin, ByteIter end, int firstPos) {
    ByteIter separator = std::find(begin, end, uint8_t{0x0A});
    if (separator == end) {
        warningHead(firstPos) << std::endl << "Fehlendes Trennezeichen." << std::endl;
    }
    std::string text;
    for (ByteIter it = begin; it != separator; ++it) {
        if (*it != 0x00) {
            text.push_back(static_cast<char>(*it));
        }
    }
    return text;
}

DataHeader FileLogic::getHeader(FilesHandler& handler) {
    DataHeader header;
    const std::vector<uint8_t> buffer = handler.readHeader();
    checkFileFormat(buffer);

    header.setVersion(littleEndian16(buffer, POS_VERSION));
    header.setSubversion(littleEndian16(buffer, POS_SUBVER));
    checkVersion(header);
    checkFunctionType(header, buffer[POS_FUNCTYPE]);
    checkQuadrant(header, buffer[POS_QUADRANT]);
    header.setXReference(littleEndian16(buffer, POS_XREF));
    checkReference(header.getXReference(), POS_XREF, "x");
    header.setYReference(littleEndian16(buffer, POS_YREF));
    checkReference(header.getYReference(), POS_YREF, "y");
    header.setFirstCurveParameter(littleEndian16(buffer, POS_FIRSTPARAM));
    header.setParameterSteps(littleEndian16(buffer, POS_PARAMSTEP));

    struct TextField {
        int pos;
        int windowEnd;
        void (DataHeader::*set)(const std::string&);
        const char* warning;
        const char* fallback;
    };
    static const TextField fields[] = {
        {POS_XUNIT, POS_XLABEL - 1, &DataHeader::setXUnit, "Einheit fuer x-Werte nicht gefunden.", "N/D"},
        {POS_XLABEL, POS_YUNIT - 1, &DataHeader::setXLabel, "Bezeichnung der x-Achse nicht gefunden.", "x-Achse"},
        {POS_YUNIT, POS_YLABEL - 1, &DataHeader::setYUnit, "Einheit fuer y-Werte nicht gefunden.", "N/D"},
        {POS_YLABEL, POS_PUNIT - 1, &DataHeader::setYLabel, "Bezeichnung der y-Achse nicht gefunden.", "y-Achse"},
        {POS_PUNIT, POS_PLABEL - 1, &DataHeader::setPUnit, "Einheit fuer Parameter nicht gefunden.", nullptr},
        {POS_PLABEL, static_cast<int>(headerSize), &DataHeader::setPLabel, "Bezeichnung Parameter nicht gefunden.",
         nullptr},
    };
    for (const TextField& field : fields) {
        const std::string text = extractHeaderVal(buffer.begin() + field.pos, buffer.begin() + field.windowEnd, field.pos);
        (header.*field.set)(text);
        if (text.empty()) {
            warningHead(field.pos) << std::endl << field.warning << std::endl;
            if (field.fallback != nullptr) {
                (header.*field.set)(field.fallback);
            }
        }
    }
    return header;
}

std::vector<uint16_t> FileLogic::convertBuffer(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = getBigEndianInt16(&bytes[2 * i]);
    }
    return words;
}

uint16_t FileLogic::getBigEndianInt16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

Point FileLogic::createPoint(uint16_t xWord, uint16_t yWord) {
    return Point{static_cast<uint16_t>(xWord >> 10), static_cast<uint16_t>(xWord & valMask),
                 static_cast<uint16_t>(yWord & valMask)};
}

namespace {

// Offsets of the 256 low-byte buckets of a range of points, each bucket's start.
std::array<size_t, 256> lowByteStarts(const Point* begin, const Point* end) {
    std::array<size_t, 256> start{};
    for (const Point* p = begin; p != end; ++p) {
        ++start[p->x & 0xFF];
    }
    size_t offset = 0;
    for (size_t& bucket : start) {
        const size_t count = bucket;
        bucket = offset;
        offset += count;
    }
    return start;
}

// In place (American flag sort), for ranges too large for the scratch buffer.
void sortByLowByteInPlace(Point* begin, Point* end) {
    const std::array<size_t, 256> start = lowByteStarts(begin, end);
    std::array<size_t, 256> next = start;
    for (size_t b = 0; b < 256; ++b) {
        const size_t bucketEnd = b + 1 < 256 ? start[b + 1] : static_cast<size_t>(end - begin);
        while (next[b] < bucketEnd) {
            const size_t digit = begin[next[b]].x & 0xFF;
            if (digit == b) {
                ++next[b];
            } else {
                std::swap(begin[next[b]], begin[next[digit]++]);
            }
        }
    }
}

// Sorts a range of points that share the high byte of their x word by the low byte of x,
// which completes their order by x.
void sortByLowByte(Point* begin, Point* end, std::vector<Point>& scratch) {
    const size_t count = static_cast<size_t>(end - begin);
    if (count > scratch.capacity()) {
        sortByLowByteInPlace(begin, end);
        return;
    }
    std::array<size_t, 256> next = lowByteStarts(begin, end);
    scratch.resize(count);
    for (const Point* p = begin; p != end; ++p) {
        scratch[next[p->x & 0xFF]++] = *p;
    }
    std::copy(scratch.begin(), scratch.end(), begin);
}

constexpr size_t rangeCount = 256;  // one range per high byte of the x word
constexpr size_t rangesPerCurve = 4;
constexpr size_t chunkBytes = 1u << 20;  // a multiple of the 4-byte point
constexpr size_t minScratchPoints = 1u << 18;

// Where each range's points go within its curve: from start to end.
struct RangeLayout {
    std::vector<size_t> start = std::vector<size_t>(rangeCount, 0);
    std::vector<size_t> end = std::vector<size_t>(rangeCount, 0);
};

// Counts the points of each range; returns the number of points.
size_t countRanges(FilesHandler& handler, RangeLayout& layout) {
    size_t pointCount = 0;
    handler.readBodyInChunks(chunkBytes, [&](const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i + 4 <= size; i += 4) {
            ++layout.start[bytes[i]];
        }
        pointCount += size / 4;
    });
    return pointCount;
}

// Turns the counts into positions and makes one curve, sized to its points, per index present.
std::vector<Curve> layOutCurves(RangeLayout& layout) {
    std::vector<Curve> curves;
    for (size_t c = 0; c < rangeCount / rangesPerCurve; ++c) {
        size_t offset = 0;
        for (size_t r = c * rangesPerCurve; r < (c + 1) * rangesPerCurve; ++r) {
            const size_t count = layout.start[r];
            layout.start[r] = offset;
            offset += count;
            layout.end[r] = offset;
        }
        if (offset > 0) {
            curves.emplace_back();
            curves.back().curveIndex = static_cast<uint16_t>(c);
            curves.back().vals.resize(offset, Point{static_cast<uint16_t>(c), 0, 0});
        }
    }
    return curves;
}

// Room for the largest range, but never more than a quarter of the points beyond a small
// minimum; a range larger than that is sorted in place.
size_t scratchSize(const RangeLayout& layout, size_t pointCount) {
    size_t largest = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        largest = std::max(largest, layout.end[r] - layout.start[r]);
    }
    return std::min(largest, std::max(minScratchPoints, pointCount / 4));
}

void sortCurve(Curve& curve, const RangeLayout& layout, std::vector<Point>& scratch) {
    for (size_t r = curve.curveIndex * rangesPerCurve; r < (curve.curveIndex + 1u) * rangesPerCurve; ++r) {
        sortByLowByte(curve.vals.data() + layout.start[r], curve.vals.data() + layout.end[r], scratch);
    }
}

}  // namespace

// Points are ordered by their x word, whose top bits hold the curve index: curve by curve,
// and by x within a curve. The order of equal words is free. The body is read twice in
// chunks, once to count and once to place, so only the points stay in memory. Placing
// scatters by the word's high byte (few, cache-friendly targets); each high-byte range
// is then sorted by the low byte.
DataBody FileLogic::extractBody(FilesHandler& handler) {
    RangeLayout layout;
    const size_t pointCount = countRanges(handler, layout);
    if (pointCount == 0) {
        failNoPoints();
    }
    std::vector<Curve> curves = layOutCurves(layout);
    std::array<Point*, rangeCount> placeAt{};
    std::array<Point*, rangeCount> placeEnd{};
    for (Curve& curve : curves) {
        for (size_t r = curve.curveIndex * rangesPerCurve; r < (curve.curveIndex + 1u) * rangesPerCurve; ++r) {
            placeAt[r] = curve.vals.data() + layout.start[r];
            placeEnd[r] = curve.vals.data() + layout.end[r];
        }
    }
    // A file that changes between the passes must not place a point outside its range.
    handler.readBodyInChunks(chunkBytes, [&](const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i + 4 <= size; i += 4) {
            const uint16_t xWord = getBigEndianInt16(bytes + i);
            const size_t range = xWord >> 8;
            if (placeAt[range] != placeEnd[range]) {
                *placeAt[range]++ = createPoint(xWord, getBigEndianInt16(bytes + i + 2));
            }
        }
    });

    std::vector<Point> scratch;
    scratch.reserve(scratchSize(layout, pointCount));
    std::vector<uint16_t> indices;
    for (Curve& curve : curves) {
        sortCurve(curve, layout, scratch);
        handler.write16Bit(curve.vals, TMP_PATH + std::to_string(curve.curveIndex));
        indices.push_back(curve.curveIndex);
    }
    return DataBody(std::move(indices), std::move(curves));
}

DataBody FileLogic::extractBodyStufomat(FilesHandler& handler) {
    const std::vector<uint16_t> words = convertBuffer(handler.readBody());
    if (words.empty()) {
        failNoPoints();
    }
    // Positions from 2048 on have no x of their own; they are ignored.
    const size_t used = std::min(words.size(), stufomatWords);
    Curve curve;
    curve.vals.reserve(used);
    for (size_t i = 0; i < used; ++i) {
        if (i < stufomatTurn) {
            curve.vals.push_back(Point{0, static_cast<uint16_t>(i), static_cast<uint16_t>(words[i] & valMask)});
        } else if (i == stufomatTurn) {
            curve.vals.push_back(curve.vals.back());
        } else {
            curve.vals.push_back(Point{0, static_cast<uint16_t>(stufomatWords - 1 - i), words[i]});
        }
    }
    handler.write16Bit(curve.vals, TMP_PATH + "0");
    std::vector<Curve> curves;
    curves.push_back(std::move(curve));
    return DataBody({0}, std::move(curves));
}
