/*
 * Puts the finished curves of an interrupted capture on disk and turns each outcome into a closing
 * message and a return value. The message parts are built first because the empty, saved and
 * failed paths share them.
 */
#include "partial_capture.h"

#include <exception>
#include <iostream>
#include <string>

#include "capture_calibration.h"
#include "capture_file.h"
#include "stop_signal.h"

void reportLeftOut(const CapturedFamily& family, const std::string& fileName) {
    if (family.leftOutDots() > 0) {
        std::cout << "[Veltra] Hinweis: eine Kurve ohne Messpunkte; " << family.leftOutDots()
                  << " Punkte der Kurven darüber fehlen in " << fileName << "." << std::endl;
    }
}

std::string keepPartialCapture(const CapturedFamily& family, const std::string& partialFile, int stopSignal,
                               size_t totalCurves, const CaptureCalibration* calibration) {
    const std::string head = stopSignal != 0
                                 ? std::string("[Veltra] Messung abgebrochen (") + stopSignalName(stopSignal) + "): "
                                 : std::string("[Veltra] Teilmessung: ");
    // With 3 of 9 curves finished this reads "3 von 9 Kurven".
    const std::string count =
        std::to_string(family.plottedCurves()) + " von " + std::to_string(totalCurves) + " Kurven";
    // With no finished curve nothing is written, so a partial file from an earlier run stays as it
    // was.
    if (family.plottedCurves() == 0) {
        std::cerr << head << count << " fertig, nichts gesichert." << std::endl;
        return "";
    }
    try {
        reportLeftOut(family, partialFile);
        KurvixFile file = family.file();
        const std::string written = writeKeptCapture(file, partialFile, std::cerr);
        // The record comes after the curves because it needs the path really written, which may
        // differ from partialFile.
        if (calibration != nullptr) {
            writeCalibrationRecord(*calibration, written);
        }
        std::cerr << head << count << " gesichert in " << written << std::endl;
        return written;
    } catch (const std::exception& e) {
        std::cerr << head << count << " fertig, nicht gesichert: " << e.what() << std::endl;
    }
    return "";
}
