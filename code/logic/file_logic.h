#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_body.h"
#include "data_header.h"
#include "files_handler.h"
#include "global.h"

// Interprets the bytes of a measurement file: header checks and body decoding.
class FileLogic {
public:
    static std::string TMP_DIR;
    static std::string TMP_PATH;

    static const int POS_SIG = 1;
    static const int POS_DATATYPE = 11;
    static const int POS_VERSION = 13;
    static const int POS_SUBVER = 15;
    static const int POS_FUNCTYPE = 17;
    static const int POS_QUADRANT = 18;
    static const int POS_XREF = 19;
    static const int POS_YREF = 21;
    static const int POS_FIRSTPARAM = 23;
    static const int POS_PARAMSTEP = 25;
    static const int POS_XUNIT = 27;
    static const int POS_XLABEL = 37;
    static const int POS_YUNIT = 57;
    static const int POS_YLABEL = 67;
    static const int POS_PUNIT = 87;
    static const int POS_PLABEL = 97;

    static DataHeader getHeader(FilesHandler& handler);
    static DataBody extractBody(FilesHandler& handler);
    static DataBody extractBodyStufomat(FilesHandler& handler);

private:
    using ByteIter = std::vector<uint8_t>::const_iterator;

    FileLogic();
    ~FileLogic();

    static void checkFileFormat(const std::vector<uint8_t>& buffer);
    static std::string extractHeaderVal(ByteIter begin, ByteIter end, int firstPos);
    static std::vector<uint16_t> convertBuffer(const std::vector<uint8_t>& bytes);
    static uint16_t getBigEndianInt16(const uint8_t* bytes);
    static Point createPoint(uint16_t xWord, uint16_t yWord);
};
