/*
 * Settles which calibration and which resistor values a capture uses, and writes the record of
 * that choice beside the capture file. The result of findCaptureCalibration feeds the other two
 * functions: whole into the record, through get() into captureResistors. Having no calibration is
 * a normal result, while one that exists but does not fit ends in an exception.
 */
#include "capture_calibration.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "calibration_store.h"
#include "replace_file.h"
#include "system_error.h"
#include "veltra.h"

CaptureCalibration findCaptureCalibration(Veltra& board, const std::string& device, const std::string& chosenFile,
                                          std::ostream& out) {
    CaptureCalibration found;
    found.adapter = adapterName(device, board.devicePath());
    // With neither a file nor a stable adapter name there is no key to look under; path stays ""
    // to show that nothing was looked for.
    if (chosenFile.empty() && found.adapter.empty()) {
        return found;
    }
    try {
        found.path = calibrationPath(chosenFile, found.adapter);
    } catch (const sys::SystemError&) {
        // No folder for stored calibrations: there is none to apply.
        return found;
    }
    // A chosen file is required, so its absence throws; a stored one may be missing, and path then
    // tells where it was expected.
    found.calibration = readCalibration(found.path, !chosenFile.empty());
    if (!found.calibration) {
        return found;
    }
    // A chosen file can be used with an adapter that has no stable name. The device path then
    // stands in for the comparison only; found.adapter stays "" for the record.
    const std::string adapter = found.adapter.empty() ? board.devicePath() : found.adapter;
    const std::string mismatch =
        calibrationMismatch(*found.calibration, adapter, boardIdentification(board.getBoardInfo()));
    if (!mismatch.empty()) {
        throw sys::SystemError("Kalibrierung " + found.path + " passt nicht: " + mismatch +
                                   ". Sie wird nicht angewandt und nichts gemessen: neu kalibrieren (veltra-demo "
                                   "kalibrieren) oder die Datei entfernen, um ohne Kalibrierung zu messen.",
                               0);
    }
    out << "[Veltra] Kalibrierung: " << found.path << " (vom " << found.calibration->created << ")" << std::endl;
    return found;
}

void writeCalibrationRecord(const CaptureCalibration& calibration, const std::string& captureFile) {
    const std::string name = calibrationRecordName(captureFile);
    try {
        // get() is nullptr when no calibration was applied; the record is written all the same and
        // replaces one left by an earlier capture.
        sys::replaceFile(name, calibrationRecordJson(calibration.get(), calibration.path, calibration.adapter,
                                                     calibration.path));
    } catch (const sys::ReplaceError& e) {
        // A refused node (a folder of that name) is left as it is.
        if (e.code() != EISDIR && e.code() != EEXIST) {
            ::unlink(name.c_str());
        }
        // Takes the code from the exception, as unlink may have changed errno.
        throw sys::SystemError(std::string("Kalibrierung nicht vermerkt: ") + e.what(), e.code());
    }
}

CaptureResistors captureResistors(const circuit::Circuit& circuit, const circuit::Resistors& options, bool drainGiven,
                                  bool baseGiven, const BoardCalibration* calibration) {
    CaptureResistors chosen;
    chosen.values = options;
    chosen.drainSource = drainGiven ? "option" : "vorgabe";
    chosen.baseSource = baseGiven ? "option" : "vorgabe";
    if (calibration == nullptr) {
        return chosen;
    }
    for (const circuit::Resistor& resistor : circuit.resistors) {
        const bool given = resistor.onOutput0 ? drainGiven : baseGiven;
        const auto stored = calibration->resistors.find(resistor.label);
        // An option beats the stored value, and a resistor the calibration does not know keeps its
        // default. With --rbase given and R_D stored as 99.7, rDrain becomes 99.7 from
        // "kalibrierung" and rBase stays as "option".
        if (given || stored == calibration->resistors.end()) {
            continue;
        }
        (resistor.onOutput0 ? chosen.values.rDrain : chosen.values.rBase) = stored->second;
        (resistor.onOutput0 ? chosen.drainSource : chosen.baseSource) = "kalibrierung";
    }
    return chosen;
}
