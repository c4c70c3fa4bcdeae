/*
 * Chooses which readings of a measurement are fitted, and carries them through the square-law fit
 * to one result. The family is read first, because it is both the fallback and what a better
 * source is compared with. A capture record takes precedence and must match, or the analysis
 * fails; without one, a raw twin is tried, and a twin that does not fit costs only a warning.
 * Results and warnings gather in a local object that reaches the caller only after the fit has
 * converged.
 */
#include "fit_run.h"

#include <sys/stat.h>

#include <cerrno>

#include "capture_record.h"
#include "fit_report.h"
#include "measurement_reading.h"
#include "readings.h"
#include "record_readings.h"
#include "system_error.h"

namespace {

// The record's readings, which must be the family's curves: the same number, each with the
// curve number of its place. The family's gate voltages become the record's. False with the
// reason in error.
bool readingsOfRecord(const std::string& path, const CaptureRecordContents& record, OutputFamily& family,
                      Readings& readings, std::string& error) {
    const std::string recordPath = captureRecordName(path);
    try {
        readings = readingsFromRecord(record);
    } catch (const sys::SystemError& refused) {
        error = recordPath + ": " + refused.what();
        return false;
    }
    const std::string mismatch = "Die Aufnahme " + recordPath + " passt nicht zu " + path + ": ";
    // The counts must agree before the loop below, which indexes both lists with the same i.
    if (readings.curves.size() != family.curves.size()) {
        error = mismatch + std::to_string(readings.curves.size()) + " statt " + std::to_string(family.curves.size()) +
                " Kurven. Ist eine der beiden Dateien von einer anderen Messung?";
        return false;
    }
    // Gate voltages are replaced while the numbers are still being compared, so a mismatch at the
    // third curve leaves the first two changed. The caller drops its family on false.
    for (size_t i = 0; i < readings.curves.size(); ++i) {
        if (readings.curves[i].curveIndex != family.curves[i].curveIndex) {
            error = mismatch + "Kurve " + std::to_string(i + 1) + " hat eine andere Nummer.";
            return false;
        }
        family.curves[i].gateVolts = readings.curves[i].gateVolts;
    }
    family.parameterResolutionVolts = 0;
    return true;
}

}  // namespace

bool readRecordBeside(const std::string& path, std::optional<CaptureRecordContents>& record, std::string& error) {
    const std::string recordPath = captureRecordName(path);
    struct stat info {};
    // Only ENOENT means that there is no record. After another failure of stat, readCaptureRecord
    // still runs and its result decides, so a record that cannot be reached is not taken for a
    // missing one.
    if (::stat(recordPath.c_str(), &info) != 0 && errno == ENOENT) {
        record.reset();
        return true;
    }
    // Read into a local, so that a failed read leaves the caller's record as it was.
    CaptureRecordContents contents;
    if (!readCaptureRecord(recordPath, contents, error)) {
        return false;
    }
    record = std::move(contents);
    return true;
}

bool analyseMeasurement(const std::string& path, const CaptureRecordContents* record, FitAnalysis& analysis,
                        std::string& error) {
    FitAnalysis result;
    DataBody body;
    if (!readMeasurement(path, result.header, body, result.warnings, error)) {
        return false;
    }
    if (!familyFromFile(result.header, body, result.family, error)) {
        error = path + " ist keine Schar von Ausgangskennlinien: " + error;
        return false;
    }
    // These readings stand unless a record or a matching twin replaces them below.
    Readings readings = readingsFromFamily(result.family);
    const std::string rawPath = rawReadingsPath(path);
    struct stat info {};
    // With a record the raw twin is not even looked for, and each failure in this branch ends the
    // analysis.
    if (record != nullptr) {
        if (!fitsMosfet(*record, result.channel)) {
            const bool diode = record->setup.circuit.kind == circuit::Kind::Diode;
            error = "Die Aufnahme " + captureRecordName(path) + " ist von der Schaltung " + record->setup.circuit.name +
                    (diode ? "; eine Diode passt veltra-fit --modell diode an."
                           : "; einen Bipolartransistor passt veltra-fit --modell gp an.");
            return false;
        }
        if (!readingsOfRecord(path, *record, result.family, readings, error)) {
            return false;
        }
        result.fromRecord = true;
        result.calibration = calibrationNoteOf(*record);
    } else if (::stat(rawPath.c_str(), &info) == 0 || errno != ENOENT) {
        DataHeader rawHeader;
        DataBody rawBody;
        std::vector<std::string> rawWarnings;
        Readings raw;
        std::string why;
        // Each step runs only if the one before it succeeded. The comma expressions put the file
        // names before the reason and yield false, so the else branch finds the complete text in
        // why: a mismatch "X" becomes "m-roh.zmf passt nicht zu m.zmf: X".
        if (readMeasurement(rawPath, rawHeader, rawBody, rawWarnings, why) &&
            (readingsFromRawFile(rawHeader, rawBody, raw, why) || (why = rawPath + ": " + why, false)) &&
            (readingsMatchFamily(raw, result.family, why) ||
             (why = rawPath + " passt nicht zu " + path + ": " + why, false))) {
            // The twin's own warnings count only once it is accepted; those of a rejected twin are
            // dropped.
            result.warnings.insert(result.warnings.end(), rawWarnings.begin(), rawWarnings.end());
            readings = std::move(raw);
            result.fromRawReadings = true;
        } else {
            result.warnings.push_back("Die Rohmesswerte werden nicht verwendet (" + why + "); angepasst wird " + path +
                                      " allein");
        }
    }
    result.fit = fitSquareLaw(readings);
    if (!result.fit.converged) {
        error = "Die Anpassung an " + path + " ist nicht möglich (" + result.fit.failure +
                "); es werden keine Werte ausgegeben.";
        return false;
    }
    // Appended last, so the list runs in the order of the work: reading, twin, fit.
    result.warnings.insert(result.warnings.end(), result.fit.warnings.begin(), result.fit.warnings.end());
    result.readings = std::move(readings);
    analysis = std::move(result);
    return true;
}

bool analyseMeasurement(const std::string& path, FitAnalysis& analysis, std::string& error) {
    std::optional<CaptureRecordContents> record;
    if (!readRecordBeside(path, record, error)) {
        return false;
    }
    // The pointer refers to the local record and is null when there is none, which selects the
    // twin or the family.
    return analyseMeasurement(path, record ? &*record : nullptr, analysis, error);
}
