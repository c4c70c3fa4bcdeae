#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "circuit.h"
#include "system_error.h"

namespace {

constexpr uint16_t railLow = 0;
constexpr uint16_t railHigh = 1023;

bool atRail(uint16_t reading) {
    return reading == railLow || reading >= railHigh;
}

// reading = slope * volts + intercept fitted, then turned round into reading -> volts.
CodeLine channelLine(const std::vector<std::pair<double, double>>& voltsAndReadings) {
    const CodeLine forward = fitLine(voltsAndReadings);
    if (forward.gain <= 0) {
        throw std::invalid_argument("Der Kanal folgt der Spannung nicht (Steigung " + std::to_string(forward.gain) +
                                    "): ist der Versorgungsausgang angeschlossen?");
    }
    return CodeLine{1.0 / forward.gain, -forward.offset / forward.gain};
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

using Json = nlohmann::ordered_json;

Json lineJson(const CodeLine& line) {
    return {{"gain_V_per_code", line.gain}, {"offset_V", line.offset}};
}

// The document as the file holds it: two spaces of indent, one member a line, a line end at the
// end; a byte of a name that is no UTF-8 becomes U+FFFD.
std::string fileText(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

[[noreturn]] void unreadable(const std::string& why) {
    throw sys::SystemError("Kalibrierung unlesbar: " + why, 0);
}

const Json& member(const Json& object, const std::string& key, Json::value_t kind) {
    const auto found = object.find(key);
    const bool number = kind == Json::value_t::number_float;
    if (found == object.end() || (number ? !found->is_number() : found->type() != kind)) {
        unreadable("Eintrag \"" + key + "\" fehlt oder hat den falschen Typ");
    }
    return *found;
}

double numberOf(const Json& object, const std::string& key) {
    return member(object, key, Json::value_t::number_float).get<double>();
}

std::string textOf(const Json& object, const std::string& key) {
    return member(object, key, Json::value_t::string).get<std::string>();
}

CodeLine lineFrom(const Json& object, const std::string& key) {
    const Json& line = member(object, key, Json::value_t::object);
    CodeLine result{numberOf(line, "gain_V_per_code"), numberOf(line, "offset_V")};
    if (!(result.gain > 0)) {
        unreadable("Eintrag \"" + key + "\": die Steigung muss positiv sein");
    }
    return result;
}

// The codes of the supply sweep over which output 0 still follows its line. An output cannot go
// beyond its rails: one with too much gain stops at the board's rail before its last code, one
// with a negative offset stays at 0 V for its first. Channel 0 then reads a flat end where the
// line through the references goes on, and that end would tilt the channels' lines. Between the
// references the output surely follows (the multimeter saw it): a line of channel 0's readings
// over the codes there, and its scatter, give what every code should read; from the references
// outwards, the first code whose reading falls behind by more than the scatter allows (5
// standard deviations and a code of rounding) ends the stretch on its side.
std::pair<double, double> followingCodes(const std::vector<ReferencePoint>& references,
                                         const std::vector<SweepSample>& supplySweep) {
    double lowest = 1023;
    double highest = 0;
    for (const ReferencePoint& reference : references) {
        lowest = std::min<double>(lowest, reference.code);
        highest = std::max<double>(highest, reference.code);
    }
    std::vector<std::pair<double, double>> inside;
    for (const SweepSample& sample : supplySweep) {
        if (sample.code >= lowest && sample.code <= highest && !atRail(sample.first)) {
            inside.emplace_back(sample.code, sample.first);
        }
    }
    if (inside.size() < 10) {
        return {0, 1023};  // too few to tell; every code counts as before
    }
    const CodeLine line = fitLine(inside);
    double squares = 0;
    for (const auto& [code, reading] : inside) {
        squares += (reading - line.volts(code)) * (reading - line.volts(code));
    }
    const double allowed = 5 * std::sqrt(squares / static_cast<double>(inside.size() - 2)) + 1;
    std::pair<double, double> stretch{0, 1023};
    for (const SweepSample& sample : supplySweep) {
        const double behind = sample.code > highest  ? line.volts(sample.code) - sample.first
                              : sample.code < lowest ? sample.first - line.volts(sample.code)
                                                     : 0;
        if (behind > allowed) {
            if (sample.code > highest) {
                stretch.second = std::min<double>(stretch.second, sample.code - 1);
            } else {
                stretch.first = std::max<double>(stretch.first, sample.code + 1);
            }
        }
    }
    return stretch;
}

}  // namespace

CodeLine fitLine(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 2) {
        throw std::invalid_argument("Zu wenige Punkte für eine Gerade: mindestens zwei nötig");
    }
    double meanX = 0;
    double meanY = 0;
    for (const auto& [x, y] : points) {
        meanX += x;
        meanY += y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double sxx = 0;
    double sxy = 0;
    for (const auto& [x, y] : points) {
        sxx += (x - meanX) * (x - meanX);
        sxy += (x - meanX) * (y - meanY);
    }
    if (sxx <= 0) {
        throw std::invalid_argument("Alle Punkte liegen bei demselben Code: mindestens zwei verschiedene nötig");
    }
    const double gain = sxy / sxx;
    return CodeLine{gain, meanY - gain * meanX};
}

namespace {

// A multimeter reading a code's volts with a decimal comma, "4,3988 V".
std::string readingText(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f V", volts);
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown;
}

// The output's line may bend by a few LSB (the DAC's own non-linearity) and the multimeter
// reads to a few mV: beyond three LSB and a thousandth of the reading, a reading is wrong.
constexpr double referenceSlackLsb = 3;

// With three references or more, each against the line through the others: a reading that
// falls off by more than the output's bend and the multimeter's resolution allow is a wrong
// reading (a slipped digit, a probe on the wrong pin), which two references alone cannot show.
// Of three, one wrong one moves the line through the other two as well, so which it is stays
// open: the middle one is held against the outer two and all three are named. Of four or more,
// the one farthest off its line through the others is named. Throws std::invalid_argument with
// the code, its reading and what the others expect there.
void checkReferencesAgree(std::vector<ReferencePoint> references) {
    if (references.size() < 3) {
        return;
    }
    std::sort(references.begin(), references.end(),
              [](const ReferencePoint& a, const ReferencePoint& b) { return a.code < b.code; });
    size_t worst = references.size();
    double worstExcess = 1;
    double worstExpected = 0;
    for (size_t i = 0; i < references.size(); ++i) {
        if (references.size() == 3 && i != 1) {
            continue;
        }
        std::vector<std::pair<double, double>> others;
        for (size_t j = 0; j < references.size(); ++j) {
            if (j != i) {
                others.emplace_back(references[j].code, references[j].volts);
            }
        }
        const CodeLine line = fitLine(others);
        const double expected = line.volts(references[i].code);
        const double slack = referenceSlackLsb * std::fabs(line.gain) + 1e-3 * std::fabs(expected);
        const double excess = std::fabs(references[i].volts - expected) / slack;
        if (excess > worstExcess) {
            worst = i;
            worstExcess = excess;
            worstExpected = expected;
        }
    }
    if (worst == references.size()) {
        return;
    }
    const ReferencePoint& off = references[worst];
    const std::string reading =
        "bei Code " + std::to_string(off.code) + " zeigte das Multimeter " + readingText(off.volts) + ", ";
    if (references.size() == 3) {
        throw std::invalid_argument("Die drei Referenzen liegen nicht auf einer Geraden: " + reading +
                                    "die Gerade durch Code " + std::to_string(references[0].code) + " und " +
                                    std::to_string(references[2].code) + " erwartet " + readingText(worstExpected) +
                                    "; eine der drei Messungen ist falsch. Alle drei wiederholen; es wird nichts "
                                    "gespeichert.");
    }
    throw std::invalid_argument("Die Referenz bei Code " + std::to_string(off.code) + " passt nicht zu den übrigen: " +
                                reading + "deren Gerade erwartet " + readingText(worstExpected) +
                                ". Die Messung dieses Codes wiederholen; es wird nichts gespeichert.");
}

}  // namespace

BoardCalibration calibrateBoard(const std::vector<ReferencePoint>& references,
                                const std::vector<SweepSample>& supplySweep,
                                const std::vector<SweepSample>& gateSweep) {
    BoardCalibration calibration;
    std::vector<std::pair<double, double>> points;
    for (const ReferencePoint& reference : references) {
        points.emplace_back(reference.code, reference.volts);
    }
    calibration.output0 = fitLine(points);
    checkReferencesAgree(references);

    std::vector<std::pair<double, double>> channel0;
    std::vector<std::pair<double, double>> channel1;
    const std::pair<double, double> following = followingCodes(references, supplySweep);
    for (const SweepSample& sample : supplySweep) {
        if (sample.code < following.first || sample.code > following.second) {
            continue;  // the output stands at a rail there and no longer follows its line
        }
        const double volts = calibration.output0.volts(sample.code);
        if (!atRail(sample.first)) {
            channel0.emplace_back(volts, sample.first);
        }
        if (!atRail(sample.second)) {
            channel1.emplace_back(volts, sample.second);
        }
    }
    calibration.channel0 = channelLine(channel0);
    calibration.channel1 = channelLine(channel1);

    if (!gateSweep.empty()) {
        std::vector<std::pair<double, double>> gate;
        for (const SweepSample& sample : gateSweep) {
            if (!atRail(sample.first)) {
                gate.emplace_back(sample.code, calibration.channel0.volts(sample.first));
            }
        }
        calibration.output1 = fitLine(gate);
        calibration.gateMeasured = true;
    }
    return calibration;
}

std::vector<std::string> implausibilities(const BoardCalibration& calibration) {
    std::vector<std::string> warnings;
    const double reference = calibration.referenceVolts();
    if (reference < 4.5 || reference > 5.5) {
        warnings.push_back("Referenz " + number(std::round(reference * 1000) / 1000) +
                           " V liegt außerhalb von 4,5 bis 5,5 V: Multimeterwerte und Anschluss prüfen.");
    }
    const struct {
        const char* name;
        const CodeLine& line;
        bool check;
    } lines[] = {{"Ausgang 0", calibration.output0, true},
                 {"Ausgang 1", calibration.output1, calibration.gateMeasured},
                 {"Kanal 0", calibration.channel0, true},
                 {"Kanal 1", calibration.channel1, true}};
    for (const auto& entry : lines) {
        if (!entry.check) {
            continue;
        }
        // Against the board's own reference, so that a low USB supply alone is not a gain error.
        const double gain = entry.line.gain / (reference / 1023.0);
        const double offsetLsb = entry.line.offset / (reference / 1023.0);
        if (std::fabs(gain - 1) > 0.05) {
            warnings.push_back(std::string(entry.name) + ": Verstärkung " + number(std::round(gain * 1000) / 1000) +
                               " weicht mehr als 5 % von 1 ab.");
        }
        if (std::fabs(offsetLsb) > 10) {
            warnings.push_back(std::string(entry.name) + ": Offset " + number(std::round(offsetLsb * 10) / 10) +
                               " LSB ist größer als 10 LSB.");
        }
    }
    return warnings;
}

namespace {

// A value for a message: six significant digits, enough to tell it from its limit.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

}  // namespace

std::vector<std::string> resistorNames() {
    std::vector<std::string> names;
    for (const circuit::Circuit& c : circuit::allCircuits()) {
        for (const circuit::Resistor& resistor : c.resistors) {
            if (std::find(names.begin(), names.end(), resistor.label) == names.end()) {
                names.push_back(resistor.label);
            }
        }
    }
    return names;
}

std::string resistorRefusal(const std::string& name, double ohms) {
    const std::vector<std::string> names = resistorNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::string known;
        for (const std::string& each : names) {
            known += (known.empty() ? "" : ", ") + each;
        }
        return "Widerstand " + name + ": keine Schaltung hat einen Widerstand dieses Namens (es gibt " + known + ")";
    }
    const std::string field = "Widerstand " + name + " (resistors_ohm." + name + "): " + shown(ohms) + " Ohm ";
    if (!std::isfinite(ohms)) {
        return field + "ist keine endliche Zahl";
    }
    if (!(ohms > 0)) {
        return field + "ist nicht größer als 0";
    }
    return "";
}

namespace {

std::vector<std::string> resistorRefusals(const BoardCalibration& c) {
    std::vector<std::string> refused;
    for (const auto& [name, ohms] : c.resistors) {
        const std::string refusal = resistorRefusal(name, ohms);
        if (!refusal.empty()) {
            refused.push_back(refusal);
        }
    }
    return refused;
}

// Why the lines of the calibration are no working board's, or "".
std::string lineRefusal(const BoardCalibration& c) {
    const struct {
        const char* name;
        const char* key;  // as in the file
        const CodeLine& line;
    } lines[] = {{"Ausgang 0", "output0", c.output0},
                 {"Ausgang 1", "output1", c.output1},
                 {"Kanal 0", "channel0", c.channel0},
                 {"Kanal 1", "channel1", c.channel1}};
    std::vector<std::string> refused;
    for (const auto& entry : lines) {
        const std::string field = std::string(entry.name) + " (" + entry.key + ".";
        if (!std::isfinite(entry.line.gain)) {
            refused.push_back(field + "gain_V_per_code): " + shown(entry.line.gain) + " ist keine endliche Zahl");
        }
        if (!std::isfinite(entry.line.offset)) {
            refused.push_back(field + "offset_V): " + shown(entry.line.offset) + " ist keine endliche Zahl");
        }
    }
    if (!refused.empty()) {
        return joined(refused);
    }
    // Every other limit is measured against the reference, so a reference of no USB supply is
    // all there is to say.
    const double reference = c.referenceVolts();
    if (!(reference >= lowestReferenceVolts && reference <= highestReferenceVolts)) {
        return "Kanal 0 (channel0): die Referenz (Spannung bei Code 1023) " + shown(reference) + " V aus " +
               shown(c.channel0.gain) + " V je Code und " + shown(c.channel0.offset) +
               " V Offset liegt außerhalb von " + shown(lowestReferenceVolts) + " bis " + shown(highestReferenceVolts) +
               " V (USB-Versorgung)";
    }
    for (const auto& entry : lines) {
        // An unmeasured gate keeps the nominal 5 V / 1023 per code, whatever the supply.
        const bool nominal = &entry.line == &c.output1 && !c.gateMeasured;
        const double lsb = (nominal ? 5.0 : reference) / 1023;
        const std::string basis = nominal ? "nominal 5 V / 1023" : "Referenz " + shown(reference) + " V / 1023";
        const std::string field = std::string(entry.name) + " (" + entry.key + ".";
        const double lowestGain = lsb * (1 - largestGainError);
        const double highestGain = lsb * (1 + largestGainError);
        if (!(entry.line.gain >= lowestGain && entry.line.gain <= highestGain)) {
            refused.push_back(field + "gain_V_per_code): " + shown(entry.line.gain) +
                              " V je Code liegt außerhalb von " + shown(lowestGain) + " bis " + shown(highestGain) +
                              " V je Code (" + basis + " +-" + shown(largestGainError * 100) + " %)");
        }
        const double largestOffset = largestOffsetLsb * lsb;
        if (!(std::fabs(entry.line.offset) <= largestOffset)) {
            refused.push_back(field + "offset_V): " + shown(entry.line.offset) + " V liegt außerhalb von " +
                              shown(-largestOffset) + " bis " + shown(largestOffset) + " V (+-" +
                              shown(largestOffsetLsb) + " LSB zu " + basis + ")");
        }
    }
    return joined(refused);
}

}  // namespace

std::string calibrationRefusal(const BoardCalibration& c) {
    std::vector<std::string> refused = resistorRefusals(c);
    const std::string lines = lineRefusal(c);
    if (!lines.empty()) {
        refused.insert(refused.begin(), lines);
    }
    return joined(refused);
}

namespace {

// The members of a calibration's document after "format" and "version"; source, when given,
// the file it came from ("quelle") in a capture's record.
Json calibrationDocument(const BoardCalibration& c, const std::string* source) {
    Json document;
    document["format"] = "veltra-kalibrierung";
    document["version"] = 1;
    if (source != nullptr) {
        document["quelle"] = *source;
    }
    document["adapter"] = c.adapter;
    document["board"] = c.board;
    document["created"] = c.created;
    document["reference_V"] = c.referenceVolts();
    document["output0"] = lineJson(c.output0);
    document["output1"] = lineJson(c.output1);
    document["gate_measured"] = c.gateMeasured;
    document["channel0"] = lineJson(c.channel0);
    document["channel1"] = lineJson(c.channel1);
    if (!c.resistors.empty()) {
        Json resistors = Json::object();
        for (const auto& [name, ohms] : c.resistors) {
            resistors[name] = ohms;
        }
        document["resistors_ohm"] = std::move(resistors);
    }
    return document;
}

}  // namespace

std::string calibrationJson(const BoardCalibration& c) {
    return fileText(calibrationDocument(c, nullptr));
}

BoardCalibration parseCalibrationJson(const std::string& text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The byte where the reader stopped, counted from 1.
        unreadable("kein JSON (Zeichen " + std::to_string(e.byte) + ")");
    }
    if (!document.is_object() || !document.contains("format") || !document["format"].is_string() ||
        document["format"].get<std::string>() != "veltra-kalibrierung") {
        unreadable("keine Kalibrierung des Veltra-Boards");
    }
    const auto calibrated = document.find("kalibriert");
    if (calibrated != document.end() && calibrated->is_boolean() && !calibrated->get<bool>()) {
        unreadable("der Vermerk einer Messung ohne Kalibrierung, keine Kalibrierung");
    }
    if (numberOf(document, "version") != 1) {
        unreadable("unbekannte Version");
    }
    BoardCalibration c;
    c.adapter = textOf(document, "adapter");
    c.board = textOf(document, "board");
    c.created = textOf(document, "created");
    c.output0 = lineFrom(document, "output0");
    c.output1 = lineFrom(document, "output1");
    c.gateMeasured = member(document, "gate_measured", Json::value_t::boolean).get<bool>();
    c.channel0 = lineFrom(document, "channel0");
    c.channel1 = lineFrom(document, "channel1");
    const auto resistors = document.find("resistors_ohm");
    if (resistors != document.end()) {
        if (!resistors->is_object()) {
            unreadable("Eintrag \"resistors_ohm\" hat den falschen Typ");
        }
        for (const auto& [name, ohms] : resistors->items()) {
            if (!ohms.is_number()) {
                unreadable("Eintrag \"resistors_ohm." + name + "\" fehlt oder hat den falschen Typ");
            }
            c.resistors[name] = ohms.get<double>();
        }
    }
    return c;
}

std::string calibrationRecordJson(const BoardCalibration* calibration, const std::string& source,
                                  const std::string& adapter, const std::string& looked) {
    if (calibration != nullptr) {
        return fileText(calibrationDocument(*calibration, &source));
    }
    Json note;
    note["format"] = "veltra-kalibrierung";
    note["version"] = 1;
    note["kalibriert"] = false;
    note["adapter"] = adapter;
    note["gesucht"] = looked;
    note["hinweis"] =
        "Ohne Kalibrierung gemessen: jeder Code steht fuer 5 V / 1023, der Strom fuer die Differenz ueber 100 Ohm.";
    return fileText(note);
}

std::string calibrationMismatch(const BoardCalibration& calibration, const std::string& adapter,
                                const std::string& board) {
    if (calibration.adapter != adapter) {
        return "sie gehört zum Adapter " + calibration.adapter + ", nicht zu " + adapter;
    }
    if (calibration.board != board) {
        return "sie gehört zum Board \"" + calibration.board + "\", angeschlossen ist \"" + board + "\"";
    }
    return "";
}

std::string boardIdentification(const std::vector<std::string>& info) {
    std::string text;
    for (const std::string& part : info) {
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

std::string calibrationFileName(const std::string& adapter) {
    if (adapter.empty()) {
        throw std::invalid_argument("Kein Name des Adapters für die Kalibrierung");
    }
    std::string name;
    for (unsigned char c : adapter) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            name += escape;
        }
    }
    return name + ".json";
}

double drainOhms(const BoardCalibration& calibration) {
    const auto measured = calibration.resistors.find("R_D");
    return measured != calibration.resistors.end() ? measured->second : drainResistorOhms;
}

double drainCurrentAmps(const BoardCalibration& calibration, double supplyReading, double drainReading) {
    return (calibration.channel0.volts(supplyReading) - calibration.channel1.volts(drainReading)) /
           drainOhms(calibration);
}

uint16_t requantised(double value, double reference) {
    const long raw = std::lround(value * 1023.0 / reference);
    return static_cast<uint16_t>(std::clamp(raw, 0L, 1023L));
}

namespace {

// The smallest whole number of milli-units at or above volts or amperes, at least 1.
uint16_t wholeMilli(double value) {
    return static_cast<uint16_t>(std::clamp(std::ceil(value * 1000 - 1e-9), 1.0, 65535.0));
}

}  // namespace

CalibratedReferences calibratedReferences(const BoardCalibration& c) {
    const double lowestDrain = std::min(0.0, c.channel1.volts(0));
    const double highestSupply = std::max(c.channel0.volts(0), c.channel0.volts(1023));
    return {wholeMilli(c.channel1.volts(1023)), wholeMilli(highestSupply),
            wholeMilli((highestSupply - lowestDrain) / drainOhms(c)), wholeMilli(c.output1.volts(1023))};
}
