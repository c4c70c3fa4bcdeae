/*
 * Gathers the samples of an output family as dots, one curve number per sequence, and later copies
 * them into a family file. Samples are converted as they arrive, so calibrate belongs before the
 * first add: earlier dots would keep raw codes while the file states the new references.
 */
#include "raw_readings.h"

#include <algorithm>

std::string rawReadingsName(const std::string& captureName) {
    const std::string extension = ".zmf";
    const size_t size = captureName.size();
    // The size test comes first so that neither subtraction wraps below zero. For "lauf/.zmf" the
    // character at 9 - 4 - 1 = 4 is the slash, so the result is "lauf/.zmf-roh.zmf".
    const bool hasExtension = size > extension.size() &&
                              captureName.compare(size - extension.size(), extension.size(), extension) == 0 &&
                              captureName[size - extension.size() - 1] != '/';
    return (hasExtension ? captureName.substr(0, size - extension.size()) : captureName) + "-roh.zmf";
}

void RawReadings::calibrate(const BoardCalibration& boardCalibration) {
    calibration = boardCalibration;
    const CalibratedReferences references = calibratedReferences(boardCalibration);
    // One reference for both, as for the board's own codes: the drain's readings are compared
    // with the supply's.
    supplyReference = std::max(references.supplyMillivolts, references.drainMillivolts);
    drainReference = supplyReference;
}

void RawReadings::add(const uint16_t* supply, const uint16_t* drain, size_t count) {
    const auto curve = static_cast<uint8_t>(curveCount);
    dots.reserve(dots.size() + count);
    for (size_t j = 0; j < count; ++j) {
        if (calibration) {
            dots.emplace_back(requantised(calibration->channel0.volts(supply[j]) * 1000, supplyReference),
                              requantised(calibration->channel1.volts(drain[j]) * 1000, drainReference), curve);
        } else {
            dots.emplace_back(supply[j], drain[j], curve);
        }
    }
    // Counted only after the loop, so a throw leaves the number unchanged; an empty sequence still
    // takes one, which keeps later curves in their place.
    ++curveCount;
}

KurvixFile RawReadings::file(const KurvixFile& capture) const {
    KurvixFile file;
    file.setFunctionType(CurveFamily);
    file.setQuadrant(1);
    file.setRefX(supplyReference);
    file.setRefY(drainReference);
    file.setUnitX("mV");
    file.setUnitY("mV");
    file.setDescX("U_Versorgung");
    file.setDescY("U_Drain");
    file.setParaFirstCurve(capture.getParaFirstCurve());
    file.setParaStepWidth(capture.getParaStepWidth());
    file.setUnitPara(capture.getUnitPara());
    file.setDescPara(capture.getDescPara());
    for (const Dot& dot : dots) {
        // addDot gets a copy, so the kept dots remain for further calls.
        file.addDot(Dot(dot));
    }
    return file;
}
