/*
 * Reduces a capture record to a note, which is then rendered separately as a JSON member and as a
 * model card line. Both renderers choose their text by the note's kind; Unknown, which
 * calibrationNoteOf never returns, gives an empty string in both.
 */
#include "calibration_note.h"

#include <nlohmann/json.hpp>

CalibrationNote calibrationNoteOf(const CaptureRecordContents& record) {
    CalibrationNote note;
    if (!record.calibration) {
        note.kind = CalibrationNote::Kind::Uncalibrated;
        return note;
    }
    note.kind = CalibrationNote::Kind::Calibrated;
    note.created = record.calibration->created;
    // With exceptions off, malformed text gives a discarded value that fails is_object(), so the
    // note stays Calibrated with an empty source.
    const nlohmann::json document = nlohmann::json::parse(record.setup.calibrationJson, nullptr, false);
    // contains() must come first: operator[] on a const document must not be given a missing key.
    if (document.is_object() && document.contains("quelle") && document["quelle"].is_string()) {
        note.source = document["quelle"].get<std::string>();
    }
    return note;
}

std::string calibrationMember(const CalibrationNote& note) {
    // Without this return the unfilled value would be written as null.
    if (note.kind == CalibrationNote::Kind::Unknown) {
        return "";
    }
    nlohmann::ordered_json value;
    switch (note.kind) {
    case CalibrationNote::Kind::Calibrated:
        value["calibrated"] = true;
        value["source"] = note.source;
        value["created"] = note.created;
        break;
    case CalibrationNote::Kind::Uncalibrated:
        value["calibrated"] = false;
        value["note"] = "unkalibriert: jeder Code steht für 5 V / 1023";
        break;
    case CalibrationNote::Kind::Unknown:
        break;
    }
    // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw.
    return "\"calibration\": " + value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string calibrationCardLine(const CalibrationNote& note) {
    switch (note.kind) {
    case CalibrationNote::Kind::Calibrated:
        return "* Gemessen mit der Kalibrierung " +
               (note.source.empty() ? std::string("(Datei unbekannt)") : note.source) + " vom " + note.created + "\n";
    case CalibrationNote::Kind::Uncalibrated:
        return "* Gemessen unkalibriert (jeder Code steht für 5 V / 1023)\n";
    case CalibrationNote::Kind::Unknown:
        break;
    }
    return "";
}
