/*
 * Turns the bytes of a measurement file into a header and separate curves, and builds the names of
 * the curves' files. The header comes first because its function type picks the body layout; the
 * body decoder yields records, which toDataBody then regroups point by point into one Curve per
 * span.
 */
#include "measurement_file.h"

#include <utility>

#include "file_logic.h"

MeasurementFile decodeMeasurementFile(const uint8_t* bytes, size_t size) {
    MeasurementFile file;
    file.header = FileLogic::decodeHeader(bytes, size, file.warnings);
    file.body = toDataBody(decodeBody(file.header, bytes + zmf::headerSize, size - zmf::headerSize));
    return file;
}

CurveRecords decodeBody(const DataHeader& header, const uint8_t* body, size_t size) {
    // Every function type other than stufomat is read as point records.
    return header.getFunctionType() == zmf::stufomat ? FileLogic::decodeStufomatBody(body, size)
                                                     : FileLogic::decodePointBody(body, size);
}

DataBody toDataBody(const CurveRecords& records) {
    std::vector<Curve> curves;
    curves.reserve(records.curves().size());
    for (const CurveSpan& span : records.curves()) {
        Curve curve;
        curve.curveIndex = span.curveIndex;
        curve.vals.reserve(span.count);
        for (size_t i = 0; i < span.count; ++i) {
            curve.vals.push_back(records.point(span, i));
        }
        curves.push_back(std::move(curve));
    }
    return DataBody(records.curveIndices(), std::move(curves));
}

std::string curveFilePath(const std::string& prefix, uint16_t curveIndex) {
    return prefix + std::to_string(curveIndex);
}

std::vector<std::string> curveFilePaths(const std::string& prefix, const std::vector<uint16_t>& curveIndices) {
    std::vector<std::string> paths;
    paths.reserve(curveIndices.size());
    for (uint16_t index : curveIndices) {
        // Path i belongs to curveIndices[i], the pairing PlotOverlay expects of its two lists.
        paths.push_back(curveFilePath(prefix, index));
    }
    return paths;
}
