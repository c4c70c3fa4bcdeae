/*
 * Fits straight lines to measured points to calibrate a board, judges the result and turns it into
 * JSON and back. The fits form a chain: reference points give output 0, output 0 gives the volts
 * for both input channels, and channel 0 in turn measures output 1. Reading a file checks its
 * structure, types and positive gains only; limits on the values are a separate step that returns
 * text, empty when nothing is refused. The functions at the end apply a calibration to readings
 * and derive file names and full-scale references from it.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

// A reading at either end of the range can stand for any voltage beyond it. Such points would bend
// a fitted line, so calibrateBoard drops them.
constexpr uint16_t railLow = 0;
constexpr uint16_t railHigh = 1023;

bool atRail(uint16_t reading) {
    return reading == railLow || reading >= railHigh;
}

// reading = slope * volts + intercept fitted, then turned round into reading -> volts.
CodeLine channelLine(const std::vector<std::pair<double, double>>& voltsAndReadings) {
    // Volts are x and readings are y here, so fitLine throws when fewer than two samples are left
    // after the rail readings were dropped.
    const CodeLine forward = fitLine(voltsAndReadings);
    // Checked before the division below: a channel that reads the same value at every voltage has
    // a slope of 0.
    if (forward.gain <= 0) {
        throw std::invalid_argument("Der Kanal folgt der Spannung nicht (Steigung " + std::to_string(forward.gain) +
                                    "): ist der Versorgungsausgang angeschlossen?");
    }
    // Solves reading = slope * volts + intercept for volts. A slope of 200 with an intercept of 10
    // gives a gain of 0.005 V per code and an offset of -0.05 V, so reading 210 becomes 1 V.
    return CodeLine{1.0 / forward.gain, -forward.offset / forward.gain};
}

// Seventeen significant digits identify a double exactly, so a calibration that is written and
// read again keeps its values. The longest such text has 24 characters and fits the buffer.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // The bytes must be unsigned: as negative chars, the bytes of an umlaut in UTF-8 would pass
    // the test for less than 0x20 and be escaped. As it is, they are copied unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string lineJson(const CodeLine& line) {
    return "{\"gain_V_per_code\": " + number(line.gain) + ", \"offset_V\": " + number(line.offset) + "}";
}

// Just enough JSON for the calibration file: objects, strings, numbers and booleans.
struct Value {
    // Tells which of the fields below holds the value; the others keep their defaults. Null is the
    // starting kind, so the null branch of the parser only has to move on.
    enum Kind { Object, String, Number, Boolean, Null } kind = Null;
    std::map<std::string, Value> members;
    std::string text;
    double number = 0;
    bool boolean = false;
};

// Recursive descent over the text, with one position shared by all methods. Each method leaves the
// position just behind what it consumed, and every error leaves through fail.
class Parser {
public:
    explicit Parser(const std::string& text) : text(text) {}

    // Only white space may follow the first value, so two documents in a row are refused.
    Value document() {
        Value value = parse(0);
        skipSpace();
        if (at < text.size()) {
            fail("Text nach dem Ende des Dokuments");
        }
        return value;
    }

private:
    // The position is counted in bytes from 1, so an umlaut before it in UTF-8 counts twice.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " (Zeichen " + std::to_string(at + 1) + ")");
    }

    void skipSpace() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
            ++at;
        }
    }

    // Skips white space even when c does not follow; the position then stands on the next
    // character that counts.
    bool take(char c) {
        skipSpace();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!take(c)) {
            fail(std::string("'") + c + "' erwartet");
        }
    }

    Value parse(int depth) {
        // Bounds the recursion, so a long run of opening braces cannot exhaust the stack. A
        // calibration needs little of it: the document is at depth 0, output0 at 1 and its gain at
        // 2.
        if (depth > 8) {
            fail("zu tief geschachtelt");
        }
        skipSpace();
        if (at >= text.size()) {
            fail("unerwartetes Ende");
        }
        Value value;
        const char c = text[at];
        if (c == '{') {
            ++at;
            value.kind = Value::Object;
            // The empty object is handled before the loop because the loop demands a key. For the
            // same reason a comma before the closing brace is an error.
            if (take('}')) {
                return value;
            }
            do {
                skipSpace();
                const std::string key = string();
                expect(':');
                // A key that occurs twice keeps its last value.
                value.members[key] = parse(depth + 1);
            } while (take(','));
            expect('}');
        } else if (c == '"') {
            value.kind = Value::String;
            // string() starts at the opening quote, which is why the position has not been moved
            // in this branch.
            value.text = string();
        } else if (text.compare(at, 4, "true") == 0 || text.compare(at, 5, "false") == 0) {
            value.kind = Value::Boolean;
            value.boolean = text[at] == 't';
            // Only the word's own letters are compared and skipped. In "truex" the x is left for
            // the caller, which finds neither a comma, a brace nor the end there and fails.
            at += value.boolean ? 4 : 5;
        } else if (text.compare(at, 4, "null") == 0) {
            at += 4;
        } else {
            const char* start = text.c_str() + at;
            char* end = nullptr;
            value.number = std::strtod(start, &end);
            // strtod also accepts inf and nan, and returns infinity for a number too large, such
            // as 1e999; isfinite turns these away. Where no number starts, end equals start.
            if (end == start || !std::isfinite(value.number)) {
                fail("Wert erwartet");
            }
            value.kind = Value::Number;
            at += static_cast<size_t>(end - start);
        }
        return value;
    }

    std::string string() {
        // Needed for keys, where any character can stand at this position; for values parse has
        // already seen the quote.
        if (at >= text.size() || text[at] != '"') {
            fail("Text in Anführungszeichen erwartet");
        }
        ++at;
        std::string out;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c == '\\') {
                // A backslash as the last character ends the loop, and the check for the closing
                // quote below reports it.
                if (at >= text.size()) {
                    break;
                }
                c = text[at++];
                if (c == 'u') {
                    if (at + 4 > text.size()) {
                        fail("unvollständiges \\u");
                    }
                    unsigned code = 0;
                    for (int digit = 0; digit < 4; ++digit) {
                        const char h = text[at++];
                        const bool isDigit = h >= '0' && h <= '9';
                        const bool isHex = (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
                        if (!isDigit && !isHex) {
                            fail("ungültiges \\u");
                        }
                        // Each digit shifts the code by four bits: 0041 gives 0, 0, 4 and then 4 *
                        // 16 + 1 = 65, the letter A. Setting bit 0x20 makes a capital letter
                        // small, so F and f both give 15.
                        code = code * 16 + static_cast<unsigned>(isDigit ? h - '0' : (h | 0x20) - 'a' + 10);
                    }
                    // From 0x80 on, a character takes several bytes in UTF-8 and would not fit the
                    // single char below. Files written by quoted never get here, since it escapes
                    // this way only below 0x20.
                    if (code >= 0x80) {
                        fail("nur ASCII in \\u erlaubt");
                    }
                    c = static_cast<char>(code);
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    // The remaining accepted escapes, quote, backslash and slash, stand for
                    // themselves, so c already holds the right character.
                    c = '\t';
                } else if (c != '"' && c != '\\' && c != '/') {
                    fail("unbekannte Escape-Folge");
                }
            }
            out += c;
        }
        if (at >= text.size()) {
            fail("Text ohne schließendes Anführungszeichen");
        }
        ++at;
        return out;
    }

    // A reference, not a copy: the string has to outlive the parser.
    const std::string& text;
    size_t at = 0;
};

// Returns a reference into object, valid only as long as object lives. A value that is no object
// has no members, so it is reported like a missing entry.
const Value& member(const Value& object, const std::string& key, Value::Kind kind) {
    const auto found = object.members.find(key);
    if (found == object.members.end() || found->second.kind != kind) {
        throw std::runtime_error("Eintrag \"" + key + "\" fehlt oder hat den falschen Typ");
    }
    return found->second;
}

CodeLine lineFrom(const Value& object, const std::string& key) {
    const Value& line = member(object, key, Value::Object);
    CodeLine result{member(line, "gain_V_per_code", Value::Number).number, member(line, "offset_V", Value::Number).number};
    // A line that falls or is flat is refused here; how large gain and offset may be is left to
    // calibrationRefusal.
    if (!(result.gain > 0)) {
        throw std::runtime_error("Eintrag \"" + key + "\": die Steigung muss positiv sein");
    }
    return result;
}

}  // namespace

// Least squares for y = gain * x + offset, computed from the distances to the means. For (0, 1)
// and (2, 5) the means are 1 and 3, sxx is 2 and sxy is 4, which gives a gain of 2 and an offset
// of 3 - 2 * 1 = 1.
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
    // Points above one single x have no slope, and the division below would be by zero.
    if (sxx <= 0) {
        throw std::invalid_argument("Alle Punkte liegen bei demselben Code: mindestens zwei verschiedene nötig");
    }
    const double gain = sxy / sxx;
    return CodeLine{gain, meanY - gain * meanX};
}

// The order of the fits matters, as each one uses the line before it. An error in the reference
// points therefore passes into every later line. Throws std::invalid_argument when a fit has too
// few usable points or a channel does not rise with the voltage.
BoardCalibration calibrateBoard(const std::vector<ReferencePoint>& references,
                                const std::vector<SweepSample>& supplySweep,
                                const std::vector<SweepSample>& gateSweep) {
    BoardCalibration calibration;
    std::vector<std::pair<double, double>> points;
    for (const ReferencePoint& reference : references) {
        points.emplace_back(reference.code, reference.volts);
    }
    calibration.output0 = fitLine(points);

    std::vector<std::pair<double, double>> channel0;
    std::vector<std::pair<double, double>> channel1;
    for (const SweepSample& sample : supplySweep) {
        // The volts are computed from the code that was set, through the line just fitted for
        // output 0; the sweep itself carries no voltages.
        const double volts = calibration.output0.volts(sample.code);
        // Each channel is tested on its own, because one can be at its rail while the other still
        // gives a usable reading.
        if (!atRail(sample.first)) {
            channel0.emplace_back(volts, sample.first);
        }
        if (!atRail(sample.second)) {
            channel1.emplace_back(volts, sample.second);
        }
    }
    calibration.channel0 = channelLine(channel0);
    calibration.channel1 = channelLine(channel1);

    // Without a gate sweep, output1 and gateMeasured keep their defaults, and the two checks below
    // treat output 1 accordingly.
    if (!gateSweep.empty()) {
        std::vector<std::pair<double, double>> gate;
        for (const SweepSample& sample : gateSweep) {
            if (!atRail(sample.first)) {
                // Here sample.first is read as channel 0, whose line must already be fitted. The
                // code is x, so the result needs no inversion, unlike the channels.
                gate.emplace_back(sample.code, calibration.channel0.volts(sample.first));
            }
        }
        calibration.output1 = fitLine(gate);
        calibration.gateMeasured = true;
    }
    return calibration;
}

// These are warnings for a person, with limits of their own; an empty list means nothing stood
// out. calibrationRefusal decides separately on the values.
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
        // An output 1 that was not measured says nothing about this board, so it gets no warning.
        if (!entry.check) {
            continue;
        }
        // Against the board's own reference, so that a low USB supply alone is not a gain error.
        const double gain = entry.line.gain / (reference / 1023.0);
        // In codes instead of volts: with a reference of 5.115 V one LSB is 0.005 V, so an offset
        // of 0.06 V is 12 LSB and is reported.
        const double offsetLsb = entry.line.offset / (reference / 1023.0);
        // gain is a ratio here, 1 for a line as steep as the reference demands. At 0.005 V per
        // LSB, a line of 0.0053 V per code gives 1.06 and is reported.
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

// Returns an empty text for an acceptable calibration, else the reasons. It works in three stages,
// each relying on the one before: finite numbers, then the reference, then each line against
// limits scaled by that reference.
std::string calibrationRefusal(const BoardCalibration& c) {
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
    // Stops here because a reference computed from infinite or undefined numbers would make the
    // later messages meaningless.
    if (!refused.empty()) {
        return joined(refused);
    }
    // Every other limit is measured against the reference, so a reference of no USB supply is
    // all there is to say.
    const double reference = c.referenceVolts();
    // Written as a negated range, so that a NaN, for which every comparison is false, is refused
    // too. The limits themselves are accepted.
    if (!(reference >= lowestReferenceVolts && reference <= highestReferenceVolts)) {
        return "Kanal 0 (channel0): die Referenz (Spannung bei Code 1023) " + shown(reference) + " V aus " +
               shown(c.channel0.gain) + " V je Code und " + shown(c.channel0.offset) +
               " V Offset liegt außerhalb von " + shown(lowestReferenceVolts) + " bis " +
               shown(highestReferenceVolts) + " V (USB-Versorgung)";
    }
    for (const auto& entry : lines) {
        // An unmeasured gate keeps the nominal 5 V / 1023 per code, whatever the supply.
        const bool nominal = &entry.line == &c.output1 && !c.gateMeasured;
        // Volts per code that this line should have; both the gain and the offset limits scale
        // with it.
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
    // With nothing refused the list is empty, and so is the text that reports acceptance.
    return joined(refused);
}

// parseCalibrationJson reads these keys back by name, except reference_V, which follows from the
// calibration and is only written. calibrationRecordJson searches for the version line, so its
// exact spelling and line feed matter as well.
std::string calibrationJson(const BoardCalibration& c) {
    return "{\n"
           "  \"format\": \"veltra-kalibrierung\",\n"
           "  \"version\": 1,\n"
           "  \"adapter\": " + quoted(c.adapter) + ",\n"
           "  \"board\": " + quoted(c.board) + ",\n"
           "  \"created\": " + quoted(c.created) + ",\n"
           "  \"reference_V\": " + number(c.referenceVolts()) + ",\n"
           "  \"output0\": " + lineJson(c.output0) + ",\n"
           "  \"output1\": " + lineJson(c.output1) + ",\n"
           "  \"gate_measured\": " + (c.gateMeasured ? "true" : "false") + ",\n"
           "  \"channel0\": " + lineJson(c.channel0) + ",\n"
           "  \"channel1\": " + lineJson(c.channel1) + "\n"
           "}\n";
}

// Every failure leaves as one std::runtime_error with the same opening words. Unknown keys are
// ignored, so a record with the added "quelle" entry reads like the plain calibration.
BoardCalibration parseCalibrationJson(const std::string& text) {
    try {
        const Value document = Parser(text).document();
        if (document.kind != Value::Object || member(document, "format", Value::String).text != "veltra-kalibrierung") {
            throw std::runtime_error("keine Kalibrierung des Veltra-Boards");
        }
        // Only an explicit false is turned away, since a real calibration has no such entry.
        // Tested before the other entries, so that the message names the reason and not a missing
        // "board".
        const auto calibrated = document.members.find("kalibriert");
        if (calibrated != document.members.end() && calibrated->second.kind == Value::Boolean &&
            !calibrated->second.boolean) {
            throw std::runtime_error("der Vermerk einer Messung ohne Kalibrierung, keine Kalibrierung");
        }
        if (member(document, "version", Value::Number).number != 1) {
            throw std::runtime_error("unbekannte Version");
        }
        BoardCalibration c;
        c.adapter = member(document, "adapter", Value::String).text;
        c.board = member(document, "board", Value::String).text;
        c.created = member(document, "created", Value::String).text;
        c.output0 = lineFrom(document, "output0");
        c.output1 = lineFrom(document, "output1");
        c.gateMeasured = member(document, "gate_measured", Value::Boolean).boolean;
        c.channel0 = lineFrom(document, "channel0");
        c.channel1 = lineFrom(document, "channel1");
        return c;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("Kalibrierung unlesbar: ") + error.what());
    }
}

// With a calibration, only source is used and the result can be parsed again. With nullptr,
// adapter and looked go into a note that parseCalibrationJson refuses.
std::string calibrationRecordJson(const BoardCalibration* calibration, const std::string& source,
                                  const std::string& adapter, const std::string& looked) {
    if (calibration != nullptr) {
        std::string text = calibrationJson(*calibration);
        const std::string after = "\"version\": 1,\n";
        // The search has to succeed, as npos plus the length would wrap round to a wrong position.
        // The names come later in the text, so the first match is the version line.
        text.insert(text.find(after) + after.size(), "  \"quelle\": " + quoted(source) + ",\n");
        return text;
    }
    return "{\n"
           "  \"format\": \"veltra-kalibrierung\",\n"
           "  \"version\": 1,\n"
           "  \"kalibriert\": false,\n"
           "  \"adapter\": " + quoted(adapter) + ",\n"
           "  \"gesucht\": " + quoted(looked) + ",\n"
           "  \"hinweis\": \"Ohne Kalibrierung gemessen: jeder Code steht fuer 5 V / 1023, der Strom fuer die "
           "Differenz ueber 100 Ohm.\"\n"
           "}\n";
}

// Empty when both names are exactly equal, else the first difference as the end of a sentence. The
// adapter is compared first, so a wrong board is named only for the right adapter.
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

// Different adapters get different file names: the percent sign is itself escaped, as %25, so an
// escape cannot be confused with the same characters in a name. A slash becomes %2F, which keeps
// the result a single path component; "usb 1" gives "usb%201.json".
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
            // Exactly the percent sign, two hex digits and the final zero; c is unsigned, so it
            // never needs more digits.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            name += escape;
        }
    }
    return name + ".json";
}

// Ohm's law on the voltage across the resistor, supply minus drain, each through its own channel's
// line. The result is negative when the drain comes out above the supply.
double drainCurrentAmps(const BoardCalibration& calibration, double supplyReading, double drainReading) {
    return (calibration.channel0.volts(supplyReading) - calibration.channel1.volts(drainReading)) / drainResistorOhms;
}

// Both arguments must be in the same unit, and the reference must not be 0. With a reference of 5,
// a value of 2.5 gives 511.5 and rounds to 512, while 6 gives 1228 and is held at 1023; negative
// values become 0.
uint16_t requantised(double value, double reference) {
    const long raw = std::lround(value * 1023.0 / reference);
    return static_cast<uint16_t>(std::clamp(raw, 0L, 1023L));
}

namespace {

// The smallest whole number of milli-units at or above volts or amperes, at least 1.
uint16_t wholeMilli(double value) {
    // The small subtraction keeps a rounding error from adding a unit: 5000.0000000001 stays 5000,
    // while 5000.3 becomes 5001. The clamp keeps the result within uint16_t and above 0.
    return static_cast<uint16_t>(std::clamp(std::ceil(value * 1000 - 1e-9), 1.0, 65535.0));
}

}  // namespace

// Full-scale values rounded up, so that the largest calibrated value still lies within its
// reference unless the clamp in wholeMilli cuts it.
CalibratedReferences calibratedReferences(const BoardCalibration& c) {
    // A negative offset puts the drain below 0 V at code 0, which makes the largest voltage across
    // the resistor greater than the supply alone.
    const double lowestDrain = std::min(0.0, c.channel1.volts(0));
    const double highestSupply = std::max(c.channel0.volts(0), c.channel0.volts(1023));
    // With a highest supply of 5 V and a lowest drain of -0.02 V, 5.02 V across 100 ohms are 50.2
    // mA, which becomes 51.
    return {wholeMilli(c.channel1.volts(1023)), wholeMilli(highestSupply),
            wholeMilli((highestSupply - lowestDrain) / drainResistorOhms), wholeMilli(c.output1.volts(1023))};
}
