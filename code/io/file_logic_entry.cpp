// The file reader's entry points of the run: read through the handle, decode with the
// core, write the curve files, print the warnings.
#include "file_logic.h"

#include "console.h"
#include "files_handler.h"
#include "measurement_file.h"

std::string FileLogic::TMP_DIR;
std::string FileLogic::TMP_PATH;

namespace {

DataBody writeAndExpand(FilesHandler& handler, const CurveRecords& records) {
    handler.writeCurveFiles(records, curveFilePaths(FileLogic::TMP_PATH, records.curveIndices()));
    return toDataBody(records);
}

}  // namespace

DataHeader FileLogic::getHeader(FilesHandler& handler) {
    const std::vector<uint8_t> bytes = handler.readHeader();
    Reports reports;
    try {
        const DataHeader header = decodeHeader(bytes.data(), bytes.size(), reports);
        printReports(reports);
        return header;
    } catch (const KurvixError&) {
        printReports(reports);
        throw;
    }
}

DataBody FileLogic::extractBody(FilesHandler& handler) {
    return writeAndExpand(handler, handler.readCurves(zmf::singleCurve));
}

DataBody FileLogic::extractBodyStufomat(FilesHandler& handler) {
    return writeAndExpand(handler, handler.readCurves(zmf::stufomat));
}
