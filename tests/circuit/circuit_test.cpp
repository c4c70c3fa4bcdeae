// The measuring circuits as data: the device quantities from the node voltages and readings, with
// SPICE's signs, and finding a circuit by its name or by a card's type.
#include <gtest/gtest.h>

#include <cmath>

#include "circuit.h"

namespace {

struct QuantityCase {
    const char* circuit;
    double railVolts;
    circuit::NodeVolts volts;
    circuit::Quantities expected;  // NaN where the circuit has no such quantity
};

void PrintTo(const QuantityCase& c, std::ostream* os) {
    *os << c.circuit;
}

class Quantities : public testing::TestWithParam<QuantityCase> {};

// R_D, R_C, R = 100 Ohm and R_B = 22 kOhm; the p-types on a rail of 4.9 V, which their voltages
// are taken from.
TEST_P(Quantities, FromNodeVoltsWithSpiceSigns) {
    const QuantityCase& c = GetParam();
    circuit::Circuit wiring;
    ASSERT_TRUE(circuit::findCircuit(c.circuit, wiring));
    const circuit::Quantities q = circuit::quantities(wiring, c.volts, {100, 22000}, c.railVolts);
    const auto expectNear = [](double actual, double expected, const char* what) {
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << what << " " << actual;
        } else {
            EXPECT_NEAR(actual, expected, 1e-12) << what;
        }
    };
    expectNear(q.voltage, c.expected.voltage, wiring.names.voltage.c_str());
    expectNear(q.current, c.expected.current, wiring.names.current.c_str());
    expectNear(q.controlVoltage, c.expected.controlVoltage, "control voltage");
    expectNear(q.controlCurrent, c.expected.controlCurrent, "control current");
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, Quantities,
    testing::Values(QuantityCase{"nmos", 5.0, {4.0, 1.5, 0.0, 3.0}, {1.5, 0.025, 3.0, 0.0}},
                    QuantityCase{"pmos", 4.9, {1.0, 3.5, 0.0, 2.0}, {-1.4, -0.025, -2.9, 0.0}},
                    QuantityCase{"npn", 5.0, {4.0, 2.0, 0.7, 3.0}, {2.0, 0.02, 0.7, 2.3 / 22000}},
                    QuantityCase{"pnp", 4.9, {1.0, 3.0, 4.2, 2.0}, {-1.9, -0.02, -0.7, -2.2 / 22000}},
                    QuantityCase{"diode", 5.0, {3.0, 0.7, 1.0, 2.0}, {0.7, 0.023, NAN, NAN}}),
    [](const testing::TestParamInfo<QuantityCase>& info) { return std::string(info.param.circuit); });

// Codes stand for rail / 1023 V each: the collector current of 1023 against 511 codes behind
// 100 Ohm, and the base current from output 1 at 1023 to a base at 143 codes.
TEST(Quantities, FromCodesOnTheBoardsRail) {
    const circuit::Quantities q =
        circuit::quantitiesFromCodes(circuit::circuitOf(circuit::Kind::Npn), {1023, 511, 143, 1023}, {100, 22000}, 4.8);
    EXPECT_NEAR(q.voltage, 511 * 4.8 / 1023, 1e-12);
    EXPECT_NEAR(q.current, 512 * 4.8 / 1023 / 100, 1e-12);
    EXPECT_NEAR(q.controlVoltage, 143 * 4.8 / 1023, 1e-12);
    EXPECT_NEAR(q.controlCurrent, 880 * 4.8 / 1023 / 22000, 1e-15);
}

// Every circuit is found by its name and by its card's type in any case; other names are not.
TEST(Circuits, FoundByNameAndByCardType) {
    for (const circuit::Circuit& c : circuit::allCircuits()) {
        circuit::Circuit found;
        ASSERT_TRUE(circuit::findCircuit(c.name, found)) << c.name;
        EXPECT_EQ(found.kind, c.kind);
        std::string lower = c.spiceType;
        for (char& ch : lower) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        ASSERT_TRUE(circuit::circuitForSpiceType(lower, found)) << lower;
        EXPECT_EQ(found.kind, c.kind);
    }
    circuit::Circuit found;
    EXPECT_FALSE(circuit::findCircuit("NMOS", found));
    EXPECT_FALSE(circuit::findCircuit("", found));
    EXPECT_FALSE(circuit::circuitForSpiceType("R", found));
    EXPECT_EQ(circuit::circuitNames(), "nmos, pmos, npn, pnp, diode");
}

}  // namespace
