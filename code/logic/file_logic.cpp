#include "file_logic.h"

#include <algorithm>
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

// One stable counting sort over the whole x word orders the points by curve index and,
// within a curve, by x, since the index sits in the word's top bits.
DataBody FileLogic::extractBody(FilesHandler& handler) {
    std::vector<uint8_t> bytes = handler.readBody();
    const size_t pointCount = bytes.size() / 4;
    if (pointCount == 0) {
        failNoPoints();
    }
    constexpr size_t keyCount = 1u << 16;
    constexpr size_t curveCount = 64;
    std::vector<size_t> slot(keyCount, 0);
    for (size_t i = 0; i < pointCount; ++i) {
        ++slot[getBigEndianInt16(&bytes[4 * i])];
    }

    std::vector<uint16_t> indices;
    std::vector<Curve> curves;
    std::vector<Curve*> curveOf(curveCount, nullptr);
    for (size_t c = 0; c < curveCount; ++c) {
        size_t offset = 0;
        for (size_t key = c << 10; key < ((c + 1) << 10); ++key) {
            const size_t count = slot[key];
            slot[key] = offset;
            offset += count;
        }
        if (offset > 0) {
            indices.push_back(static_cast<uint16_t>(c));
            curves.emplace_back();
            curves.back().curveIndex = static_cast<uint16_t>(c);
            curves.back().vals.resize(offset);
        }
    }
    for (Curve& curve : curves) {
        curveOf[curve.curveIndex] = &curve;
    }
    for (size_t i = 0; i < pointCount; ++i) {
        const uint16_t xWord = getBigEndianInt16(&bytes[4 * i]);
        curveOf[xWord >> 10]->vals[slot[xWord]++] = createPoint(xWord, getBigEndianInt16(&bytes[4 * i + 2]));
    }
    std::vector<uint8_t>().swap(bytes);

    for (const Curve& curve : curves) {
        handler.write16Bit(curve.vals, TMP_PATH + std::to_string(curve.curveIndex));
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
