/*
 * Turns the JSON text of a stored capture into a checked record, then averages that record's
 * sequences into one curve per curve number. parseCaptureRecord reads the document top down
 * through small helpers that check an entry's presence, type and range before its value is used,
 * and report a misfit through one throwing function. captureCurves takes the parsed record, sums
 * the readings sample by sample, divides by the number of repetitions, and converts the mean codes
 * to volts and circuit quantities. The volts come from the record's calibration when it holds one,
 * else from the nominal 5 V. The order of the sequences in the file matters for bipolar circuits,
 * whose collector and base readings arrive as pairs.
 */
#include "capture_reading.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "system_error.h"

namespace {

using Json = nlohmann::json;

// Being noreturn, it lets callers use a value right after its check without a fallback branch.
[[noreturn]] void unreadable(const std::string& why) {
    throw sys::SystemError("Aufnahme unlesbar: " + why, 0);
}

// Looks up a required entry and checks its kind. The number kinds are looser than the enum
// suggests: number_float takes any number, so 100 passes as well as 100.0, and number_integer
// takes non-negative integers too, which the parser stores as unsigned. The result refers into
// object, so the document must outlive it.
const Json& member(const Json& object, const std::string& key, Json::value_t kind) {
    const auto found = object.find(key);
    bool fits = found != object.end();
    if (fits) {
        switch (kind) {
        case Json::value_t::number_float:
            fits = found->is_number();
            break;
        case Json::value_t::number_unsigned:
            fits = found->is_number_unsigned();
            break;
        case Json::value_t::number_integer:
            fits = found->is_number_integer();
            break;
        default:
            fits = found->type() == kind;
        }
    }
    if (!fits) {
        unreadable("Eintrag \"" + key + "\" fehlt oder hat den falschen Typ");
    }
    return *found;
}

std::string textOf(const Json& object, const std::string& key) {
    return member(object, key, Json::value_t::string).get<std::string>();
}

// A whole number from 0 to largest.
unsigned long countOf(const Json& object, const std::string& key, unsigned long largest) {
    // A negative number or one written with a fraction, such as 5.0, already fails in member, so
    // only the upper bound is left to check. Callers choose largest so that their narrowing casts
    // lose nothing.
    const unsigned long value = member(object, key, Json::value_t::number_unsigned).get<unsigned long>();
    if (value > largest) {
        unreadable("Eintrag \"" + key + "\" ist " + std::to_string(value) + ", höchstens " + std::to_string(largest));
    }
    return value;
}

// A code of the converter or an output, 0 to 1023.
uint16_t codeOf(const Json& value, const char* what) {
    // The type test must come first: get would convert a negative or fractional number silently,
    // and throws its own exception on a string.
    if (!value.is_number_unsigned() || value.get<unsigned long>() > 1023) {
        unreadable(std::string(what) + ": " + value.dump() + " ist kein Code von 0 bis 1023");
    }
    return static_cast<uint16_t>(value.get<unsigned long>());
}

std::vector<uint16_t> codeList(const Json& list) {
    if (!list.is_array()) {
        unreadable("\"codes\" enthält keine Liste");
    }
    std::vector<uint16_t> codes;
    codes.reserve(list.size());
    for (const Json& value : list) {
        codes.push_back(codeOf(value, "\"codes\""));
    }
    return codes;
}

double ohmsOf(const Json& resistors, const std::string& label) {
    const Json& value = member(resistors, label, Json::value_t::number_float);
    const double ohms = value.get<double>();
    // Written as a negated comparison, so that zero, negative values and NaN all fail.
    if (!std::isfinite(ohms) || !(ohms > 0)) {
        unreadable("Widerstand " + label + " = " + value.dump() + " Ω ist kein positiver Wert");
    }
    return ohms;
}

// Builds one sequence from its entry. Curve numbers count from 0 in the file but from 1 in
// messages, so "kurve" 0 is reported as Kurve 1.
CaptureRecord::Sequence sequenceFrom(const Json& entry) {
    if (!entry.is_object()) {
        unreadable("eine Sequenz ist kein Objekt");
    }
    CaptureRecord::Sequence sequence;
    sequence.curve = static_cast<unsigned>(countOf(entry, "kurve", 65535));
    sequence.repeat = static_cast<unsigned>(countOf(entry, "wiederholung", 1u << 20));
    // The key must be present, but its value may be null. The expected kind is chosen from the
    // value itself: null asks for null, anything else for an unsigned number, and an absent key
    // also lands there and is refused.
    const Json& output1 =
        member(entry, "ausgang1",
               entry.contains("ausgang1") && entry["ausgang1"].is_null() ? Json::value_t::null
                                                                         : Json::value_t::number_unsigned);
    // A null leaves output1 empty, which captureCurves keeps apart from code 0.
    if (!output1.is_null()) {
        sequence.output1 = codeOf(output1, "\"ausgang1\"");
    }
    const Json& channels = member(entry, "kanaele", Json::value_t::array);
    // The size is tested first because the indexing after it relies on two elements.
    if (channels.size() != 2 || !channels[0].is_number_unsigned() || !channels[1].is_number_unsigned() ||
        channels[0].get<unsigned long>() > 7 || channels[1].get<unsigned long>() > 7) {
        unreadable("\"kanaele\" einer Sequenz ist nicht ein Paar von Kanälen 0 bis 7: " + channels.dump());
    }
    sequence.channelA = static_cast<uint8_t>(channels[0].get<unsigned long>());
    sequence.channelB = static_cast<uint8_t>(channels[1].get<unsigned long>());
    const Json& codes = member(entry, "codes", Json::value_t::array);
    if (codes.size() != 2) {
        unreadable("\"codes\" einer Sequenz hat nicht zwei Listen");
    }
    sequence.readingsA = codeList(codes[0]);
    sequence.readingsB = codeList(codes[1]);
    // captureCurves takes a sequence's length from readingsA alone and adds readingsB into sums of
    // that length, so unequal lists would write past their end.
    if (sequence.readingsA.size() != sequence.readingsB.size()) {
        unreadable("die zwei Listen der Codes von Kurve " + std::to_string(sequence.curve + 1) +
                   " sind verschieden lang");
    }
    return sequence;
}

}  // namespace

CaptureRecordContents parseCaptureRecord(const std::string& text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& e) {
        unreadable("kein JSON (Zeichen " + std::to_string(e.byte) + ")");
    }
    // The order of the tests matters: on a non-const document, operator[] would insert a missing
    // key, and it throws on a value that is neither object nor null.
    if (!document.is_object() || !document.contains("format") || document["format"] != "veltra-aufnahme") {
        unreadable("keine Aufnahme (\"format\" ist nicht \"veltra-aufnahme\")");
    }
    // Only newer versions are refused here; an older one is read by the same code and must still
    // hold the entries required below.
    const unsigned long version = member(document, "version", Json::value_t::number_unsigned).get<unsigned long>();
    if (version > static_cast<unsigned long>(recordFormatVersion)) {
        unreadable("Version " + std::to_string(version) + " ist neuer als die lesbare " +
                   std::to_string(recordFormatVersion));
    }
    CaptureRecordContents record;
    // Decides later whether a collector sequence without its base sequence is tolerated at the end
    // of a curve.
    record.complete = member(document, "vollstaendig", Json::value_t::boolean).get<bool>();
    CaptureRecord::Setup& setup = record.setup;
    setup.routine = textOf(document, "routine");
    setup.id = textOf(document, "id");
    setup.date = textOf(document, "datum");
    setup.board = textOf(document, "board");
    setup.adapter = textOf(document, "adapter");

    const Json& wiring = member(document, "schaltung", Json::value_t::object);
    const std::string name = textOf(wiring, "name");
    // Has to run before the resistors are read, since the circuit found here supplies the labels
    // to look up.
    if (!circuit::findCircuit(name, setup.circuit)) {
        unreadable("unbekannte Schaltung \"" + name + "\" (bekannt: " + circuit::circuitNames() + ")");
    }
    const Json& resistors = member(wiring, "widerstaende", Json::value_t::object);
    // The sources are optional: without that object, or without a text for a label, the resistor's
    // source stays "vorgabe". The resistor values themselves are required.
    const Json* sources = wiring.contains("widerstaende_herkunft") && wiring["widerstaende_herkunft"].is_object()
                              ? &wiring["widerstaende_herkunft"]
                              : nullptr;
    for (const circuit::Resistor& resistor : setup.circuit.resistors) {
        const double ohms = ohmsOf(resistors, resistor.label);
        std::string source = "vorgabe";
        if (sources != nullptr && sources->contains(resistor.label) && (*sources)[resistor.label].is_string()) {
            source = (*sources)[resistor.label].get<std::string>();
        }
        (resistor.onOutput0 ? setup.resistors.rDrain : setup.resistors.rBase) = ohms;
        (resistor.onOutput0 ? setup.rDrainSource : setup.rBaseSource) = source;
    }

    const Json& sweep = member(document, "sweep", Json::value_t::object);
    const Json& steps = member(sweep, "stufen", Json::value_t::object);
    setup.stepped = textOf(steps, "groesse");
    setup.unit = textOf(steps, "einheit");
    for (const Json& value : member(steps, "werte", Json::value_t::array)) {
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            unreadable("\"werte\" enthält " + value.dump() + ", keine Zahl");
        }
        setup.values.push_back(value.get<double>());
    }
    setup.average = static_cast<unsigned>(countOf(sweep, "mittelung", 1u << 20));
    setup.settleMs = static_cast<unsigned>(countOf(sweep, "einschwingzeit_ms", 1u << 30));
    const Json& output0 = member(sweep, "ausgang0", Json::value_t::object);
    setup.start = static_cast<uint16_t>(countOf(output0, "start", 1023));
    // Signed, as a sweep may run downwards. The range check on the wide type comes before the cast
    // to int16_t, which could otherwise change the value.
    const long delta = member(output0, "schritt", Json::value_t::number_integer).get<long>();
    if (delta < -1023 || delta > 1023) {
        unreadable("\"schritt\" ist " + std::to_string(delta) + ", erlaubt -1023 bis 1023");
    }
    setup.delta = static_cast<int16_t>(delta);
    // One more than the largest code, because a sweep over all codes 0 to 1023 has 1024 samples.
    setup.count = static_cast<uint16_t>(countOf(output0, "anzahl", 1024));

    const Json& calibration = member(document, "kalibrierung", Json::value_t::object);
    setup.calibrationJson = calibration.dump();
    // A missing "kalibriert" counts as true, so a plain calibration document is accepted here.
    // With false, record.calibration stays empty, which is how the functions below recognise a
    // nominal capture.
    if (calibration.value("kalibriert", true)) {
        try {
            record.calibration = parseCalibrationJson(setup.calibrationJson);
        } catch (const std::exception& e) {
            unreadable(e.what());
        }
        // Parsing alone does not judge the numbers. A full-scale reference of 6 V, for example,
        // lies above highestReferenceVolts and makes the whole record unreadable.
        const std::string refusal = calibrationRefusal(*record.calibration);
        if (!refusal.empty()) {
            unreadable("die Kalibrierung hält Werte, die kein Board hat: " + refusal);
        }
    }

    // File order is kept, because captureCurves pairs a collector sequence with the base sequence
    // that follows it.
    for (const Json& entry : member(document, "sequenzen", Json::value_t::array)) {
        record.sequences.push_back(sequenceFrom(entry));
    }
    return record;
}

double recordRailVolts(const CaptureRecordContents& record) {
    return record.calibration ? record.calibration->referenceVolts() : 5.0;
}

// Only channel 1 has a line of its own; every other channel, such as the base on channel 2, is
// converted with channel 0's line.
double recordChannelVolts(const CaptureRecordContents& record, unsigned channel, double code) {
    if (!record.calibration) {
        return circuit::codeVolts(code, 5.0);
    }
    return channel == 1 ? record.calibration->channel1.volts(code) : record.calibration->channel0.volts(code);
}

namespace {

// The sums of one curve's sequences, sample by sample.
struct CurveSums {
    // Taken from the curve's first sequence; later ones must match it, including whether it is set
    // at all.
    std::optional<uint16_t> output1;
    size_t length = 0;
    std::vector<double> channel0;
    std::vector<double> measured;
    std::vector<double> base;
    unsigned measuredCount = 0;  // sequences of channels 0 and 1
    unsigned baseCount = 0;      // sequences of channels 0 and 2
    bool started = false;
};

// Needs sums to be at least as long as codes. Summing in double keeps many repetitions from
// overflowing the 16-bit codes.
void addTo(std::vector<double>& sums, const std::vector<uint16_t>& codes) {
    for (size_t j = 0; j < codes.size(); ++j) {
        sums[j] += codes[j];
    }
}

}  // namespace

// Groups by curve number, so sequences of different curves may interleave. For a bipolar circuit a
// repetition counts only once both its sequences are in: with collector, base, collector in a
// partial capture, repeats is 1 and the last sequence is left out.
std::vector<CaptureCurve> captureCurves(const CaptureRecordContents& record) {
    const circuit::Circuit& circuit = record.setup.circuit;
    const bool bipolar = circuit.kind == circuit::Kind::Npn || circuit.kind == circuit::Kind::Pnp;
    // An ordered map, so the curves come out by ascending number whatever their order in the
    // record.
    std::map<unsigned, CurveSums> sums;
    // The channel-0 sums of a bipolar repetition wait for its base sequence.
    std::map<unsigned, std::vector<uint16_t>> pendingChannel0;
    std::map<unsigned, std::vector<uint16_t>> pendingMeasured;
    for (const CaptureRecord::Sequence& sequence : record.sequences) {
        CurveSums& curve = sums[sequence.curve];
        const std::string where = "Kurve " + std::to_string(sequence.curve + 1);
        if (!curve.started) {
            curve.started = true;
            curve.output1 = sequence.output1;
            curve.length = sequence.readingsA.size();
            curve.channel0.assign(curve.length, 0);
            curve.measured.assign(curve.length, 0);
            curve.base.assign(curve.length, 0);
        } else if (sequence.readingsA.size() != curve.length) {
            unreadable(where + ": die Sequenzen sind verschieden lang");
        } else if (sequence.output1 != curve.output1) {
            unreadable(where + ": Ausgang 1 steht in den Sequenzen verschieden");
        }
        // Channel A must be 0 and channel B must be 1; channel 2 is allowed as B only for a
        // bipolar circuit, where it carries the base.
        if (sequence.channelA != 0 || (sequence.channelB != 1 && !(bipolar && sequence.channelB == 2))) {
            unreadable(where + ": eine Sequenz liest die Kanäle " + std::to_string(sequence.channelA) + " und " +
                       std::to_string(sequence.channelB) + ", die Schaltung " + circuit.name + " nicht");
        }
        if (!bipolar) {
            addTo(curve.channel0, sequence.readingsA);
            addTo(curve.measured, sequence.readingsB);
            ++curve.measuredCount;
            continue;
        }
        if (sequence.channelB == 1) {
            if (pendingMeasured.count(sequence.curve) != 0) {
                unreadable(where + ": der Sequenz des Kollektors folgt nicht die der Basis");
            }
            pendingChannel0[sequence.curve] = sequence.readingsA;
            pendingMeasured[sequence.curve] = sequence.readingsB;
            continue;
        }
        if (pendingMeasured.count(sequence.curve) == 0) {
            unreadable(where + ": einer Sequenz der Basis geht keine des Kollektors voraus");
        }
        // Channel 0 is taken from the collector sequence, read together with the measured values;
        // the base sequence's own channel 0 readings are not used.
        addTo(curve.channel0, pendingChannel0[sequence.curve]);
        addTo(curve.measured, pendingMeasured[sequence.curve]);
        addTo(curve.base, sequence.readingsB);
        ++curve.measuredCount;
        ++curve.baseCount;
        // Clearing the pair makes the next base sequence of this curve need a new collector
        // sequence before it.
        pendingChannel0.erase(sequence.curve);
        pendingMeasured.erase(sequence.curve);
    }
    // A collector sequence without its base one may only end a partial capture.
    for (const auto& [curveNumber, pending] : pendingMeasured) {
        if (record.complete) {
            unreadable("Kurve " + std::to_string(curveNumber + 1) +
                       ": der Sequenz des Kollektors folgt nicht die der Basis");
        }
        (void)pending;
    }

    const double rail = recordRailVolts(record);
    std::vector<CaptureCurve> curves;
    for (const auto& [number, sum] : sums) {
        // Happens when a partial capture broke off after a curve's first collector sequence;
        // skipping it also avoids dividing by zero below.
        if (sum.measuredCount == 0) {
            continue;
        }
        CaptureCurve curve;
        curve.curve = number;
        // A curve number beyond the listed step values gets 0 rather than an error.
        curve.value = number < record.setup.values.size() ? record.setup.values[number] : 0;
        curve.output1 = sum.output1;
        curve.repeats = sum.measuredCount;
        const double n = sum.measuredCount;
        double output1Volts = 0;
        if (sum.output1) {
            output1Volts = record.calibration ? record.calibration->output1.volts(*sum.output1)
                                              : circuit::codeVolts(*sum.output1, rail);
        }
        curve.points.reserve(sum.length);
        for (size_t j = 0; j < sum.length; ++j) {
            CapturePoint point;
            // The mean keeps its fraction: readings 500 and 501 over two repetitions give 500.5,
            // which the conversion to volts takes as it is.
            point.codes.output0 = sum.channel0[j] / n;
            point.codes.measured = sum.measured[j] / n;
            point.codes.base = sum.baseCount > 0 ? sum.base[j] / sum.baseCount : 0;
            point.codes.output1 = sum.output1 ? *sum.output1 : 0;
            point.volts.output0 = recordChannelVolts(record, 0, point.codes.output0);
            point.volts.measured = recordChannelVolts(record, 1, point.codes.measured);
            point.volts.base = recordChannelVolts(record, 2, point.codes.base);
            point.volts.output1 = output1Volts;
            // Computed from the averaged voltages, not averaged over the repetitions' own
            // quantities.
            point.quantities = circuit::quantities(circuit, point.volts, record.setup.resistors, rail);
            curve.points.push_back(point);
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}
