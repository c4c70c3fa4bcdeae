/*
 * Checks the curve labels and the written point data of a captured family. The parameterized suite
 * compares labels in millivolts, rebuilt from a first value and a step, with the exact conversion
 * of 10-bit codes. The other tests feed dots to a CapturedFamily, then write the resulting file to
 * a temporary directory and compare its bytes after the header.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "captured_family.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

struct LabelCase {
    const char* name;
    uint16_t firstCode;
    uint16_t stepCode;
    size_t count;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LabelCase.
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class MillivoltLabels : public testing::TestWithParam<LabelCase> {};

// Every label first + k * step lies within 1 LSB (5 V / 1023) of its curve's exact value.
TEST_P(MillivoltLabels, EachLabelWithinOneLsb) {
    const LabelCase& c = GetParam();
    const ParameterLabels labels = millivoltLabels(c.firstCode, c.stepCode, c.count);
    for (size_t k = 0; k < c.count; ++k) {
        const double exact = (c.firstCode + static_cast<double>(k) * c.stepCode) * 5000.0 / 1023;
        const double label = labels.first + static_cast<double>(k) * labels.step;
        EXPECT_LE(std::fabs(label - exact), 5000.0 / 1023) << "curve " << k << ": " << label << " for " << exact;
    }
}

// Names become part of the test names, so they must be unique and alphanumeric. Rounding a step
// hurts most over many curves: with step code 1 (4.888 mV), labels of 489 + k * 5 would reach 804
// at k = 63, against 796.68 exact, beyond the 4.89 allowed.
INSTANTIATE_TEST_SUITE_P(CapturedFamily, MillivoltLabels,
                         testing::Values(LabelCase{"GateFamily", 440, 20, 9}, LabelCase{"DrainFamily", 100, 100, 10},
                                         LabelCase{"TwentyCurvesOf50", 50, 50, 20},
                                         LabelCase{"SixtyFourCurves", 100, 1, 64}, LabelCase{"OneCurve", 1023, 7, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string bodyOf(const KurvixFile& family) {
    TempDir dir;
    KurvixFile file = family;
    file.writeToFile(dir.file("f"));
    // substr throws std::out_of_range if the file is shorter than 256 bytes; exactly 256 gives an
    // empty body.
    return readFile(dir.file("f")).substr(256);
}

// kurvix labels curves by place, so a curve without dots ends the file's run of curves:
// what lies above it is left out and counted, and the labels start at the lowest curve.
TEST(CapturedFamily, AGapEndsTheRunOfCurves) {
    // The third Dot argument is the curve, which zmfPoint takes first. Curves 1 and 2 are plotted,
    // 3 is empty, so both dots of curve 4 are left out.
    CapturedFamily family(KurvixFile(), 0, 100);
    family.add({Dot(1, 10, 2), Dot(2, 20, 4), Dot(3, 30, 1)});
    family.add({Dot(4, 40, 1), Dot(5, 50, 4), Dot(6, 60, 2)});
    EXPECT_EQ(family.plottedCurves(), 2u);
    EXPECT_EQ(family.leftOutDots(), 2u);
    const KurvixFile file = family.file();
    EXPECT_EQ(bodyOf(file), zmfPoint(2, 1, 10) + zmfPoint(1, 3, 30) + zmfPoint(1, 4, 40) + zmfPoint(2, 6, 60));
    EXPECT_EQ(file.getUnitPara(), "mV");
    EXPECT_LE(std::fabs(file.getParaFirstCurve() - 100 * 5000.0 / 1023), 5000.0 / 1023);
    EXPECT_LE(std::fabs(file.getParaFirstCurve() + file.getParaStepWidth() - 200 * 5000.0 / 1023), 5000.0 / 1023);
}

TEST(CapturedFamily, EmptyFamilyHasNoCurves) {
    CapturedFamily family(KurvixFile(), 440, 20);
    family.add({});
    EXPECT_EQ(family.plottedCurves(), 0u);
    EXPECT_EQ(family.leftOutDots(), 0u);
    EXPECT_EQ(bodyOf(family.file()), "");
}

}  // namespace
