// The capture record read back: what was written comes back, the device's points follow from the
// raw codes, the calibration's lines and the recorded resistors (computed here by hand from the
// circuits' wiring), incomplete repetitions of a partial capture are left out, and a record that
// is broken or hostile is refused with what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "calibration.h"
#include "capture_reading.h"
#include "capture_record.h"
#include "circuit.h"
#include "system_error.h"

namespace {

using nlohmann::json;

// The note of a capture made without a calibration: the record read back holds none, and a code
// counts as 5 V / 1023. Each test that leaves calibrationJson alone runs on this.
const char* const uncalibrated =
    R"({"format":"veltra-kalibrierung","version":1,"kalibriert":false,"adapter":"a","gesucht":""})";

// Builds the setup of a good record, so that a test states only what matters to it. values holds
// one stepped value per curve, and the curve number of a sequence is an index into it; average is
// the number of repetitions planned for each curve.
CaptureRecord::Setup setupOf(circuit::Kind kind, std::vector<double> values, unsigned average = 1) {
    CaptureRecord::Setup setup;
    setup.routine = "kennlinie1";
    setup.circuit = circuit::circuitOf(kind);
    // The resistor at output 0 (R_C or R_D), then R_B. A point computed with a nominal 100 or
    // 22000 Ohm instead of these recorded values would miss the tolerance of 1e-12.
    setup.resistors = {99.5, 21800};
    setup.rDrainSource = "kalibrierung";
    setup.rBaseSource = "option";
    setup.id = "BC547 Nr. 3";
    setup.board = "1.4.2 um 14:32:07 Uhr (Veltra Rev. C)";
    setup.adapter = "/dev/ttyUSB0";
    setup.date = "2027-01-05T03:30:48Z";
    setup.stepped = kind == circuit::Kind::Diode ? "" : "I_B";
    setup.unit = "µA";
    setup.values = std::move(values);
    setup.average = average;
    setup.start = 0;
    setup.delta = 1;
    // Three codes per sequence: each list of readings a good sequence passes to add has three
    // entries to match.
    setup.count = 3;
    setup.calibrationJson = uncalibrated;
    return setup;
}

// A sequence given to add is, in order: curve, repetition, code of output 1, the two channels
// read, and the readings of each. Only curve 1 is written here, which is enough because parsing
// does not need the curves to be full; captureCurves is what groups them.
TEST(CaptureReading, ReadsBackWhatWasWritten) {
    CaptureRecord written(setupOf(circuit::Kind::Pnp, {10, 20}, 2));
    written.add({1, 0, uint16_t{700}, 0, 1, {1, 2, 3}, {4, 5, 6}});
    written.add({1, 0, uint16_t{700}, 0, 2, {1, 2, 3}, {900, 901, 1023}});
    // The argument of json says whether the capture ran to its end and comes back as complete. It
    // decides whether a missing sequence is tolerated or refused.
    const CaptureRecordContents read = parseCaptureRecord(written.json(false));
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.setup.circuit.name, "pnp");
    EXPECT_DOUBLE_EQ(read.setup.resistors.rDrain, 99.5);
    EXPECT_DOUBLE_EQ(read.setup.resistors.rBase, 21800);
    EXPECT_EQ(read.setup.rDrainSource, "kalibrierung");
    EXPECT_EQ(read.setup.rBaseSource, "option");
    EXPECT_EQ(read.setup.id, "BC547 Nr. 3");
    EXPECT_EQ(read.setup.values, (std::vector<double>{10, 20}));
    EXPECT_EQ(read.setup.average, 2u);
    EXPECT_EQ(read.setup.count, 3u);
    EXPECT_FALSE(read.calibration.has_value());
    ASSERT_EQ(read.sequences.size(), 2u);
    EXPECT_EQ(read.sequences[1].curve, 1u);
    EXPECT_EQ(read.sequences[1].output1, std::optional<uint16_t>(700));
    EXPECT_EQ(read.sequences[1].channelB, 2u);
    EXPECT_EQ(read.sequences[1].readingsB, (std::vector<uint16_t>{900, 901, 1023}));
}

// A pnp curve of two repetitions, on an uncalibrated board: every quantity by hand from the
// wiring (emitter at the 5 V rail, collector through R_C to output 0, base through R_B to
// output 1), with SPICE's signs.
TEST(CaptureReading, PnpPointsFromCodesByHand) {
    // Each repetition of a bipolar circuit takes two sequences, channels 0 and 1 for the
    // collector, then 0 and 2 for the base. The second repetition differs by a few codes, so the
    // expected codes below are means: (990 + 992) / 2 = 991 at the collector, (880 + 882) / 2 =
    // 881 at the base.
    CaptureRecord written(setupOf(circuit::Kind::Pnp, {30}, 2));
    written.add({0, 0, uint16_t{600}, 0, 1, {1000, 800, 10}, {990, 700, 8}});
    written.add({0, 0, uint16_t{600}, 0, 2, {1000, 800, 10}, {880, 881, 879}});
    written.add({0, 1, uint16_t{600}, 0, 1, {1002, 802, 12}, {992, 704, 10}});
    written.add({0, 1, uint16_t{600}, 0, 2, {1002, 802, 12}, {882, 883, 881}});
    const std::vector<CaptureCurve> curves = captureCurves(parseCaptureRecord(written.json(true)));
    ASSERT_EQ(curves.size(), 1u);
    const CaptureCurve& curve = curves[0];
    EXPECT_EQ(curve.repeats, 2u);
    EXPECT_DOUBLE_EQ(curve.value, 30);
    ASSERT_EQ(curve.points.size(), 3u);
    const double volt = 5.0 / 1023;
    // The supply side of R_C is what channel 0 read, not the code output 0 was set to: the setup
    // steps through 0, 1, 2, while the readings average to 1001, 801 and 11.
    const double out0[] = {1001, 801, 11};
    const double collector[] = {991, 702, 9};
    const double base[] = {881, 882, 880};
    for (size_t j = 0; j < 3; ++j) {
        const circuit::Quantities& q = curve.points[j].quantities;
        EXPECT_NEAR(q.voltage, collector[j] * volt - 5.0, 1e-12) << j;               // U_CE
        EXPECT_NEAR(q.current, (out0[j] - collector[j]) * volt / 99.5, 1e-12) << j;  // I_C
        EXPECT_NEAR(q.controlVoltage, base[j] * volt - 5.0, 1e-12) << j;             // U_BE
        // Output 1 has no reading of its own, so its set code 600 is used as it is. First point:
        // (600 - 881) codes are about -1.37 V, across 21800 Ohm some -63 µA.
        EXPECT_NEAR(q.controlCurrent, (600 - base[j]) * volt / 21800, 1e-12) << j;   // I_B
        EXPECT_LT(q.controlCurrent, 0) << "a conducting PNP draws its base current out";
    }
}

// Through a calibration's lines: channel 1 its own, channels 0 and 2 channel 0's, output 1 its
// own; the rail is the calibrated reference (the pmos source).
TEST(CaptureReading, CalibratedPmosPoints) {
    // Every line differs from the others in gain or offset, so a mix-up shows. Output 0 and
    // channel 0 share their gain, but their offsets are 2 mV apart, far more than the tolerance.
    BoardCalibration calibration;
    calibration.adapter = "/dev/ttyUSB0";
    calibration.board = "b";
    calibration.created = "2027-01-05T00:00:00Z";
    calibration.output0 = {4.9 / 1023, 0.001};
    calibration.output1 = {4.95 / 1023, -0.002};
    calibration.gateMeasured = true;
    calibration.channel0 = {4.9 / 1023, 0.003};
    calibration.channel1 = {4.92 / 1023, -0.004};
    CaptureRecord::Setup setup = setupOf(circuit::Kind::Pmos, {2.5});
    setup.stepped = "U_GS";
    setup.unit = "V";
    setup.calibrationJson = calibrationRecordJson(&calibration, "/home/lab/k.json", "", "");
    CaptureRecord written(setup);
    // One sequence is a whole repetition here, since a MOSFET has no base to read.
    written.add({0, 0, uint16_t{500}, 0, 1, {1023, 512, 0}, {1000, 600, 0}});
    const CaptureRecordContents read = parseCaptureRecord(written.json(true));
    ASSERT_TRUE(read.calibration.has_value());
    // Channel 0's line at full scale, 4.9 V + 0.003 V = 4.903 V. The p-type's voltages are all
    // taken from this value, not from 5 V.
    const double rail = 4.9 / 1023 * 1023 + 0.003;
    EXPECT_DOUBLE_EQ(recordRailVolts(read), rail);
    const std::vector<CaptureCurve> curves = captureCurves(read);
    ASSERT_EQ(curves.size(), 1u);
    // The middle point, supply code 512 and drain code 600: about 2.455 V and 2.882 V. That gives
    // -2.021 V from drain to source and -4.28 mA through 99.5 Ohm.
    const circuit::Quantities& q = curves[0].points[1].quantities;
    const double supply = 4.9 / 1023 * 512 + 0.003;
    const double drain = 4.92 / 1023 * 600 - 0.004;
    EXPECT_NEAR(q.voltage, drain - rail, 1e-12);
    EXPECT_NEAR(q.current, (supply - drain) / 99.5, 1e-12);
    EXPECT_NEAR(q.controlVoltage, 4.95 / 1023 * 500 - 0.002 - rail, 1e-12);
}

// A partial bipolar capture that stopped between a repetition's collector and base sequences:
// that repetition is left out, the finished ones count.
TEST(CaptureReading, PartialRepetitionLeftOut) {
    // Curve 0 has one finished repetition and one with its collector sequence only; curve 1 was
    // never begun and must not appear as an empty curve.
    CaptureRecord written(setupOf(circuit::Kind::Npn, {10, 20}, 2));
    written.add({0, 0, uint16_t{300}, 0, 1, {100, 200, 300}, {50, 60, 70}});
    written.add({0, 0, uint16_t{300}, 0, 2, {100, 200, 300}, {140, 141, 142}});
    written.add({0, 1, uint16_t{300}, 0, 1, {500, 500, 500}, {500, 500, 500}});
    const std::vector<CaptureCurve> curves = captureCurves(parseCaptureRecord(written.json(false)));
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0].repeats, 1u);
    // Had the unfinished repetition been averaged in, output 0 would stand at (300 + 500) / 2 =
    // 400 and the collector at 285 instead of 70.
    EXPECT_DOUBLE_EQ(curves[0].points[2].codes.output0, 300);
    EXPECT_DOUBLE_EQ(curves[0].points[2].codes.measured, 70);
    EXPECT_DOUBLE_EQ(curves[0].points[2].codes.base, 142);
    // In a complete record the same gap is a fault.
    EXPECT_THROW(captureCurves(parseCaptureRecord(written.json(true))), sys::SystemError);
}

// One way to spoil a good record: a single place is replaced or taken out, so the refusal can only
// come from that change.
struct Broken {
    const char* name;
    const char* path;  // a JSON pointer into a good record
    json value;        // what is put there; null with remove: the member is taken out
    bool remove;
    const char* says;  // part of the message
};

// GoogleTest finds this by the type's namespace and prints a failing case by its name; without it
// the struct would be shown as raw bytes.
void PrintTo(const Broken& c, std::ostream* out) {
    *out << c.name;
}

class BrokenRecord : public testing::TestWithParam<Broken> {};

// Writes a good npn record of one curve and one full repetition, edits it as JSON, and expects
// parsing or the building of curves to refuse it.
TEST_P(BrokenRecord, IsRefusedSayingWhat) {
    CaptureRecord written(setupOf(circuit::Kind::Npn, {10}));
    written.add({0, 0, uint16_t{300}, 0, 1, {1, 2, 3}, {4, 5, 6}});
    written.add({0, 0, uint16_t{300}, 0, 2, {1, 2, 3}, {7, 8, 9}});
    json document = json::parse(written.json(true));
    const json::json_pointer at(GetParam().path);
    if (GetParam().remove) {
        // A member can only be erased through its parent, and by key, so remove works for members
        // of objects but not for elements of lists.
        document[at.parent_pointer()].erase(at.back());
    } else {
        // Assigning through a pointer creates a member that is not there. A misspelt path would
        // therefore leave the record good, and the case would end in the FAIL below.
        document[at] = GetParam().value;
    }
    try {
        // Both steps stand in the try because a fault may surface in either; the message must have
        // the same form whichever one finds it.
        captureCurves(parseCaptureRecord(document.dump()));
        FAIL() << "read: " << document.dump().substr(0, 300);
    } catch (const sys::SystemError& e) {
        // rfind from position 0 matches only at the start, so this checks the prefix; the reason
        // itself may stand anywhere after it.
        EXPECT_EQ(std::string(e.what()).rfind("Aufnahme unlesbar: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

// Codes are tried just outside 0 to 1023, at -1 and 1024. Channel 9 does not exist, whereas
// channel 3 does but does not belong to npn. ImpossibleCalibration has a channel 0 gain of 50 V /
// 1023, a reference of 50 V that no USB supply gives. NoJsonCalibration claims to be calibrated
// although the lines are missing.
INSTANTIATE_TEST_SUITE_P(
    CaptureReading, BrokenRecord,
    testing::Values(
        Broken{"OtherFormat", "/format", "veltra-kalibrierung", false, "keine Aufnahme"},
        Broken{"NewerVersion", "/version", 2, false, "Version 2 ist neuer"},
        Broken{"UnknownCircuit", "/schaltung/name", "jfet", false, "unbekannte Schaltung \"jfet\""},
        Broken{"NegativeResistor", "/schaltung/widerstaende/R_C", -100, false, "R_C"},
        Broken{"ResistorNoNumber", "/schaltung/widerstaende/R_B", "unendlich", false, "R_B"},
        Broken{"MissingResistor", "/schaltung/widerstaende/R_B", nullptr, true, "\"R_B\" fehlt"},
        Broken{"CodeAboveRange", "/sequenzen/0/codes/1/2", 1024, false, "1024 ist kein Code"},
        Broken{"NegativeCode", "/sequenzen/0/codes/0/0", -1, false, "-1 ist kein Code"},
        Broken{"ChannelOutOfRange", "/sequenzen/1/kanaele/1", 9, false, "Kanälen 0 bis 7"},
        Broken{"WrongChannelsForCircuit", "/sequenzen/1/kanaele/1", 3, false, "die Kanäle 0 und 3"},
        Broken{"UnequalLists", "/sequenzen/0/codes/1", json::array({1, 2}), false, "verschieden lang"},
        Broken{"BaseWithoutCollector", "/sequenzen/0/kanaele/1", 2, false, "geht keine des Kollektors"},
        Broken{"Output1OutOfRange", "/sequenzen/0/ausgang1", 5000, false, "\"ausgang1\""},
        Broken{"ImpossibleCalibration", "/kalibrierung",
               json::parse(calibrationJson(BoardCalibration{"a", "b", "c", {}, {}, false, {50.0 / 1023, 0}, {}, {}})),
               false, "kein Board"},
        Broken{"NoJsonCalibration", "/kalibrierung/kalibriert", true, false, "Kalibrierung unlesbar"}),
    [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

// Text cut off in the middle must also arrive as a SystemError; the JSON library's own exception
// would pass this catch and fail the test.
TEST(CaptureReading, NoJsonIsRefused) {
    try {
        parseCaptureRecord("{\"format\": \"veltra-aufnahme\", ");
        FAIL();
    } catch (const sys::SystemError& e) {
        EXPECT_NE(std::string(e.what()).find("kein JSON"), std::string::npos) << e.what();
    }
}

}  // namespace
