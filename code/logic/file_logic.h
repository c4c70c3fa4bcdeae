#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "curve_records.h"
#include "data_body.h"
#include "data_header.h"
#include "global.h"
#include "kurvix_error.h"
#include "zmf_format.h"

// A header of fewer than 256 bytes: the report names how many there were.
KurvixError shortHeaderError(size_t size);

// Interprets the bytes of a measurement file: header checks and body decoding.
class FileLogic {
public:
    static const int POS_SIG = zmf::posSignature;
    static const int POS_DATATYPE = zmf::posDataType;
    static const int POS_VERSION = zmf::posVersion;
    static const int POS_SUBVER = zmf::posSubversion;
    static const int POS_FUNCTYPE = zmf::posFunctionType;
    static const int POS_QUADRANT = zmf::posQuadrant;
    static const int POS_XREF = zmf::posXReference;
    static const int POS_YREF = zmf::posYReference;
    static const int POS_FIRSTPARAM = zmf::posFirstParameter;
    static const int POS_PARAMSTEP = zmf::posParameterStep;
    static const int POS_XUNIT = zmf::posXUnit;
    static const int POS_XLABEL = zmf::posXLabel;
    static const int POS_YUNIT = zmf::posYUnit;
    static const int POS_YLABEL = zmf::posYLabel;
    static const int POS_PUNIT = zmf::posPUnit;
    static const int POS_PLABEL = zmf::posPLabel;

    // Decodes and checks the header at the start of bytes; warnings are added to reports
    // in the order they arise. Throws KurvixError for a short header, a wrong signature
    // or an unknown function type.
    static DataHeader decodeHeader(const uint8_t* bytes, size_t size, Reports& reports);
    // Decode the body (the bytes after the header) by the layout of the function type.
    // Both throw KurvixError for a body without points.
    static CurveRecords decodePointBody(const uint8_t* body, size_t size);
    static CurveRecords decodeStufomatBody(const uint8_t* body, size_t size);
    // The words of a Stufomat body that decodeStufomatBody uses; the rest is ignored.
    static constexpr size_t STUFOMAT_WORDS = 2048;

private:
    using ByteIter = const uint8_t*;

    FileLogic();
    ~FileLogic();

    static void checkFileFormat(const uint8_t* header, Reports& reports);
    static std::string extractHeaderVal(ByteIter begin, ByteIter end, int firstPos, Reports& reports);
    static std::vector<uint16_t> convertBuffer(const uint8_t* bytes, size_t size);
    static uint16_t getBigEndianInt16(const uint8_t* bytes);
};
