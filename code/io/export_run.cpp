#include "export_run.h"

#include <optional>

#include "files_handler.h"
#include "kurvix_error.h"
#include "replace_file.h"
#include "table_export.h"

namespace {

// A refused target (a folder, a device, a FIFO, a protected link) is named with what it is; a
// failed step with the path, the step and the reason.
std::string exportFailure(const sys::SystemError& error) {
    const auto* refused = dynamic_cast<const sys::ReplaceError*>(&error);
    if (refused != nullptr && refused->step() == "wird nicht ersetzt") {
        return refused->path() + ": " + refused->reason() + "; nichts geändert";
    }
    return error.what();
}

}  // namespace

void runExport(const ExportRequest& request) {
    const std::optional<TableStyle> style = tableStyleFor(request.out, request.decimalComma);
    if (!style) {
        throw KurvixError("Kurvix: Export nach \"" + request.out +
                              "\" nicht möglich: die Zieldatei muss auf .csv oder .tsv enden.\n",
                          1);
    }
    try {
        FilesHandler handler(request.input.c_str());
        const DataHeader header = readMeasurementHeader(handler);
        const CurveRecords records = handler.readCurves(header.getFunctionType());
        // A write beyond a file size limit fails (main ignores SIGXFSZ) and is reported; the
        // old table stays.
        sys::replaceFile(request.out, [&](const sys::Sink& sink) { writeTable(header, records, *style, sink); });
    } catch (const sys::SystemError& error) {
        throw KurvixError("Kurvix: Export fehlgeschlagen: " + exportFailure(error) + "\n", 1);
    } catch (const KurvixError& error) {
        throw KurvixError(error.what(), 1);
    }
}
