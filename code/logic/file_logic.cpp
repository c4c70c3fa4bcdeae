/*
 * Turns the raw bytes of a measurement file into a DataHeader and CurveRecords. decodeHeader reads
 * the fixed header positions in one pass: a problem that makes the file unreadable throws
 * KurvixError, while a doubtful value adds a warning to the caller's reports and decoding goes on
 * with the value or a replacement. Numbers in the header are little-endian, words in the body
 * big-endian, so the two have separate readers. The function type in the header tells the caller
 * which body decoder fits; both give curves of four-byte records, x before y.
 */
#include "file_logic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr size_t stufomatWords = FileLogic::STUFOMAT_WORDS;
// Index of the word where the Stufomat sweep turns round: smaller indexes rise in x, larger ones
// fall.
constexpr size_t stufomatTurn = 1024;

// Low byte first: 0x34 0x12 gives 0x1234. Has no bounds check of its own and relies on
// decodeHeader having tested the size.
uint16_t littleEndian16(const uint8_t* header, int pos) {
    return static_cast<uint16_t>(header[pos] | (header[pos + 1] << 8));
}

std::string warningHead(int pos) {
    return "Kurvix: Warnung: in Header an Position: " + std::to_string(pos);
}

std::string errorHead(int pos) {
    return "Kurvix: Fehler beim Lesen des Headers an Position: " + std::to_string(pos);
}

// Compares version first and subversion only between equal versions, so 2.0 is newer than 1.9.
// Either mismatch is just a warning, and an exact match reports nothing.
void checkVersion(const DataHeader& header, Reports& reports) {
    const unsigned version = header.getVersion();
    const unsigned subversion = header.getSubversion();
    const bool newer = version > progrVersion || (version == progrVersion && subversion > progrSubversion);
    const bool older = version < progrVersion || (version == progrVersion && subversion < progrSubversion);
    const std::string found = std::to_string(version) + "." + std::to_string(subversion);
    if (newer) {
        reports.push_back(warning(warningHead(FileLogic::POS_VERSION) +
                                  "\nVersion des Programms aelter als Headerversion!\nVersion in Header: " + found +
                                  "\nProgrammversion: " + PROGR_VERSION + "\n\n"));
    } else if (older) {
        reports.push_back(warning(warningHead(FileLogic::POS_VERSION) + "\nHeader veraltet!\nVersion des Headers: " +
                                  found + "\nProgrammversion: " + PROGR_VERSION + "\n"));
    }
}

// Unlike the other field checks there is no fallback here: the type decides how the body is laid
// out, so a wrong guess would misread all of it.
char checkFunctionType(uint8_t type) {
    if (type == zmf::curveFamily || type == zmf::singleCurve || type == zmf::stufomat) {
        return static_cast<char>(type);
    }
    throw KurvixError(errorHead(FileLogic::POS_FUNCTYPE) +
                          "\nFunktionstyp nicht unterstuetzt. Nutzen Sie\n'C' fuer eine einzelne Kurve,\n'P' fuer "
                          "das Programm Stufomat oder\n'S' fuer eine Kurvenschar.\n",
                      1);
}

uint8_t checkQuadrant(uint8_t value, Reports& reports) {
    if (value >= 1 && value <= 4) {
        return value;
    }
    // The digit as a character is accepted too: '3' is byte 51, and 51 - 48 gives 3.
    if (value >= '1' && value <= '4') {
        return static_cast<uint8_t>(value - '0');
    }
    reports.push_back(warning(
        warningHead(FileLogic::POS_QUADRANT) +
        "\nQuadrant nicht im Bereich 1-4. Wird auf 1 zurückgesetzt.\ngelesen: " + std::to_string(value) + "\n"));
    return 1;
}

// The value is unsigned, so zero is the one value that is not positive. It is kept as read, and
// the axis factor computed from it later becomes zero.
void checkReference(uint16_t value, int pos, const char* axis, Reports& reports) {
    if (value == 0) {
        reports.push_back(warning(errorHead(pos) + "\nReferenzwert fuer " + axis + ": " + std::to_string(value) +
                                  "\nReferenzen sollten positiv sein.\n\n"));
    }
}

}  // namespace

// A wrong signature ends the reading, an unknown data type is merely reported. Must run before
// other fields are interpreted, since their positions mean nothing in a foreign format.
void FileLogic::checkFileFormat(const uint8_t* header, Reports& reports) {
    if (std::memcmp(header + POS_SIG, zmf::signature, zmf::signatureWidth) != 0) {
        throw KurvixError("Kurvix: Die Formatsignatur entspricht nicht dem ZMF-Format. Datei wurde nicht gelesen.\n",
                          1);
    }
    if (std::memcmp(header + POS_DATATYPE, zmf::dataType, zmf::dataTypeWidth) != 0) {
        reports.push_back(warning("Kurvix: Der Datenyp der ZMF-Datei ist unbekannt.\n"));
    }
}

// Takes the text from begin up to the first separator, which is left out. Without a separator the
// whole window counts as text, after a warning that names firstPos.
std::string FileLogic::extractHeaderVal(ByteIter begin, ByteIter end, int firstPos, Reports& reports) {
    ByteIter separator = std::find(begin, end, zmf::fieldSeparator);
    if (separator == end) {
        reports.push_back(warning(warningHead(firstPos) + "\nFehlendes Trennezeichen.\n"));
    }
    std::string text;
    for (ByteIter it = begin; it != separator; ++it) {
        // Zero bytes are dropped wherever they stand, not just at the end, so padding does not
        // reach the labels and a window of zeros gives an empty text.
        if (*it != 0x00) {
            text.push_back(static_cast<char>(*it));
        }
    }
    return text;
}

KurvixError shortHeaderError(size_t size) {
    return KurvixError("Kurvix: Header konnte nicht gelesen werden: die Datei ist kürzer als 256 Bytes (" +
                           std::to_string(size) + " Bytes)\n",
                       3);
}

DataHeader FileLogic::decodeHeader(const uint8_t* bytes, size_t size, Reports& reports) {
    // The one size check for the header; the reads below use fixed positions and depend on it.
    if (size < zmf::headerSize) {
        throw shortHeaderError(size);
    }
    checkFileFormat(bytes, reports);
    DataHeader header;
    header.setVersion(littleEndian16(bytes, POS_VERSION));
    header.setSubversion(littleEndian16(bytes, POS_SUBVER));
    // Needs both version numbers already stored in header.
    checkVersion(header, reports);
    header.setFunctionType(checkFunctionType(bytes[POS_FUNCTYPE]));
    header.setQuadrant(checkQuadrant(bytes[POS_QUADRANT], reports));
    header.setXReference(littleEndian16(bytes, POS_XREF));
    checkReference(header.getXReference(), POS_XREF, "x", reports);
    header.setYReference(littleEndian16(bytes, POS_YREF));
    checkReference(header.getYReference(), POS_YREF, "y", reports);
    header.setFirstCurveParameter(littleEndian16(bytes, POS_FIRSTPARAM));
    header.setParameterSteps(littleEndian16(bytes, POS_PARAMSTEP));

    // Each window ends one byte before the next field; the last runs to the header's end.
    struct TextField {
        int pos;
        // Exclusive, as extractHeaderVal takes it.
        int windowEnd;
        void (DataHeader::*set)(const std::string&);
        const char* warning;
        // Null where the field may stay empty; curveLabelText, for one, leaves out the bracket for
        // an empty parameter unit.
        const char* fallback;
    };
    static const TextField fields[] = {
        {POS_XUNIT, POS_XLABEL - 1, &DataHeader::setXUnit, "Einheit fuer x-Werte nicht gefunden.", "N/D"},
        {POS_XLABEL, POS_YUNIT - 1, &DataHeader::setXLabel, "Bezeichnung der x-Achse nicht gefunden.", "x-Achse"},
        {POS_YUNIT, POS_YLABEL - 1, &DataHeader::setYUnit, "Einheit fuer y-Werte nicht gefunden.", "N/D"},
        {POS_YLABEL, POS_PUNIT - 1, &DataHeader::setYLabel, "Bezeichnung der y-Achse nicht gefunden.", "y-Achse"},
        {POS_PUNIT, POS_PLABEL - 1, &DataHeader::setPUnit, "Einheit fuer Parameter nicht gefunden.", nullptr},
        {POS_PLABEL, static_cast<int>(zmf::headerSize), &DataHeader::setPLabel, "Bezeichnung Parameter nicht gefunden.",
         nullptr},
    };
    for (const TextField& field : fields) {
        const std::string text = extractHeaderVal(bytes + field.pos, bytes + field.windowEnd, field.pos, reports);
        (header.*field.set)(text);
        // An empty text is reported in addition to a missing separator, so one field can add two
        // warnings.
        if (text.empty()) {
            reports.push_back(warning(warningHead(field.pos) + "\n" + field.warning + "\n"));
            if (field.fallback != nullptr) {
                (header.*field.set)(field.fallback);
            }
        }
    }
    return header;
}

// Integer division drops an incomplete word at the end, and a body shorter than one word gives an
// empty vector.
std::vector<uint16_t> FileLogic::convertBuffer(const uint8_t* bytes, size_t size) {
    std::vector<uint16_t> words(size / zmf::wordSize);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = getBigEndianInt16(bytes + zmf::wordSize * i);
    }
    return words;
}

uint16_t FileLogic::getBigEndianInt16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

CurveRecords FileLogic::decodePointBody(const uint8_t* body, size_t size) {
    // Two passes over the same bytes: count must see the whole body before place runs, and finish
    // hands over the result.
    PointSorter sorter;
    sorter.count(body, size);
    sorter.place(body, size);
    return sorter.finish();
}

// The sweep rises with x = position up to 1023, repeats that point once and falls back;
// positions from 2048 on have no x of their own and are ignored.
CurveRecords FileLogic::decodeStufomatBody(const uint8_t* body, size_t size) {
    // The cap at 2048 words also keeps stufomatWords - 1 - i below from going under zero.
    const std::vector<uint16_t> words = convertBuffer(body, std::min(size, zmf::wordSize * stufomatWords));
    if (words.empty()) {
        throw noPointsError();
    }
    std::unique_ptr<uint8_t[]> records(new uint8_t[zmf::pointSize * words.size()]);
    uint16_t x = 0;
    uint16_t y = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i < stufomatTurn) {
            x = static_cast<uint16_t>(i);
            y = static_cast<uint16_t>(words[i] & valMask);
        } else if (i > stufomatTurn) {
            x = static_cast<uint16_t>(stufomatWords - 1 - i);
            y = words[i];
        }
        // Written high byte first, x then y, the layout in which decimate and outline read
        // records.
        uint8_t* record = records.get() + zmf::pointSize * i;
        record[0] = static_cast<uint8_t>(x >> 8);
        record[1] = static_cast<uint8_t>(x & littleByteMask);
        record[2] = static_cast<uint8_t>(y >> 8);
        record[3] = static_cast<uint8_t>(y & littleByteMask);
    }
    // The whole sweep, up and down, is one curve with index 0 that starts at record 0.
    return CurveRecords(std::move(records), {CurveSpan{0, 0, words.size()}});
}
