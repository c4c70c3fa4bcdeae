/*
 * Turns what a capture collected into one JSON document and puts it on disk. json() builds the
 * whole document in memory from the setup and the sequences, in the order they were added; write()
 * hands that text to sys::replaceFile and translates its failure. Neither changes the record, so
 * it can be written as partial first and as complete later.
 */
#include "capture_record.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "replace_file.h"
#include "system_error.h"

std::string captureRecordName(const std::string& path) {
    return path + ".aufnahme.json";
}

std::string CaptureRecord::json(bool complete) const {
    using nlohmann::json;
    // Both maps are keyed by the resistor's label, so an npn records R_C and R_B but an nmos only
    // R_D. Starting from json::object() keeps an empty map {}, where a plain json would dump as
    // null.
    json resistors = json::object();
    json sources = json::object();
    for (const circuit::Resistor& resistor : setup.circuit.resistors) {
        resistors[resistor.label] = resistor.onOutput0 ? setup.resistors.rDrain : setup.resistors.rBase;
        sources[resistor.label] = resistor.onOutput0 ? setup.rDrainSource : setup.rBaseSource;
    }
    json channels = json::object();
    for (unsigned channel = 0; channel < setup.circuit.channelNodes.size(); ++channel) {
        channels[std::to_string(channel)] = setup.circuit.channelNodes[channel];
    }
    json document;
    document["format"] = "veltra-aufnahme";
    document["version"] = recordFormatVersion;
    document["vollstaendig"] = complete;
    document["routine"] = setup.routine;
    document["id"] = setup.id;
    document["datum"] = setup.date;
    document["board"] = setup.board;
    document["adapter"] = setup.adapter;
    document["schaltung"] = {{"name", setup.circuit.name},
                             {"widerstaende", resistors},
                             {"widerstaende_herkunft", sources},
                             {"kanaele", channels},
                             {"bezug", setup.circuit.referenceNode}};
    document["sweep"] = {{"stufen", {{"groesse", setup.stepped}, {"einheit", setup.unit}, {"werte", setup.values}}},
                         {"mittelung", setup.average},
                         {"einschwingzeit_ms", setup.settleMs},
                         {"ausgang0", {{"start", setup.start}, {"schritt", setup.delta}, {"anzahl", setup.count}}}};
    // Parsed so that it nests as JSON instead of an escaped string. Text that is no JSON throws
    // here, before write() has called replaceFile.
    document["kalibrierung"] = json::parse(setup.calibrationJson);
    json list = json::array();
    for (const Sequence& sequence : sequences) {
        json entry;
        entry["kurve"] = sequence.curve;
        entry["wiederholung"] = sequence.repeat;
        // Null marks an output 1 that is not wired, distinct from code 0, a real setting.
        entry["ausgang1"] = sequence.output1 ? json(*sequence.output1) : json(nullptr);
        entry["kanaele"] = {sequence.channelA, sequence.channelB};
        entry["codes"] = {sequence.readingsA, sequence.readingsB};
        list.push_back(std::move(entry));
    }
    document["sequenzen"] = std::move(list);
    return document.dump() + "\n";
}

void CaptureRecord::write(const std::string& path, bool complete) const {
    try {
        sys::replaceFile(path, json(complete));
    } catch (const sys::ReplaceError& e) {
        // A refused node (a folder of that name) is left as it is.
        if (e.code() != EISDIR && e.code() != EEXIST) {
            ::unlink(path.c_str());
        }
        // e carries the code, so the unlink changing errno does not alter what is reported.
        throw sys::SystemError(std::string("Aufnahme nicht geschrieben: ") + e.what(), e.code());
    }
}
