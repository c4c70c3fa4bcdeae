// What veltra-demo hands kurvix: its own options before the user's, the user's winning, and
// the fitted values of veltra-fit's result as the plot's note.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fit_note.h"
#include "kurvix_options.h"

namespace {

// One call of kurvixArguments: a demo option is a name with a value, or with {} when it is a plain
// flag, while the user's side is raw argument strings. The expected list is flat, so a demo option
// with a value contributes two strings and a flag one.
struct ArgumentsCase {
    const char* name;
    std::vector<KurvixOption> demo;
    std::vector<std::string> user;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentsCase. Without it a failing case would be printed as a dump of its bytes.
void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixArguments : public testing::TestWithParam<ArgumentsCase> {};

// Compares the whole vector, so the order and the absence of duplicates are checked along with the
// content.
TEST_P(KurvixArguments, DemoFirstUserAfterAndWinning) {
    EXPECT_EQ(kurvixArguments(GetParam().demo, GetParam().user), GetParam().expected);
}

// No name generator is given, so the cases run under their index and the name shows up through
// PrintTo. In userValueWithEquals the demo's "--note" and its value both go, although the user
// wrote one string "--note=eigene", which is passed on unsplit. "--notes" begins with "--note" but
// must not displace it, so a bare prefix comparison would break that case.
INSTANTIATE_TEST_SUITE_P(
    DemoPlotOptions, KurvixArguments,
    testing::Values(ArgumentsCase{"nothingFromTheUser", {{"--legend", {}}}, {}, {"--legend"}},
                    ArgumentsCase{"userAfterTheDemo",
                                  {{"--legend", {}}, {"--overlay", "m.zmf"}},
                                  {"--title", "T", "--terminal", "dumb"},
                                  {"--legend", "--overlay", "m.zmf", "--title", "T", "--terminal", "dumb"}},
                    ArgumentsCase{"userValueReplacesTheDemos",
                                  {{"--legend", {}}, {"--note", "U_{th} = 1 V"}},
                                  {"--note", "eigene"},
                                  {"--legend", "--note", "eigene"}},
                    ArgumentsCase{"userValueWithEquals",
                                  {{"--note", "U_{th} = 1 V"}, {"--overlay", "m.zmf"}},
                                  {"--note=eigene"},
                                  {"--overlay", "m.zmf", "--note=eigene"}},
                    ArgumentsCase{"aLongerNameIsAnotherOption",
                                  {{"--note", "n"}},
                                  {"--notes", "x"},
                                  {"--note", "n", "--notes", "x"}},
                    ArgumentsCase{"flagGivenTwiceOnce", {{"--legend", {}}}, {"--legend"}, {"--legend"}}));

// Carries more digits than the note shows, so the rounding is exercised.
// AModelThatDoesNotFitSaysSo searches this text for "adequate": true with exactly one space, so
// keep that spelling.
const char* const adequateResult =
    R"({"model": "LEVEL1", "parameters": {"VTO": {"value": 1.7001215635070230, "half_width": 0.0022570286741422831, "unit": "V"},)"
    R"( "KP": {"value": 0.060004917, "half_width": 0.00048149, "unit": "A/V^2"},)"
    R"( "LAMBDA": {"value": 0.050349, "half_width": 0.00075012, "unit": "1/V"}}, "rms_residual_A": 0.000139,)"
    R"( "noise_A": 0.000138, "adequate": true, "points": 8824, "warnings": []})";

TEST(FitNote, ValuesAsVeltraFitPrintsThem) {
    EXPECT_EQ(fitNote(adequateResult),
              "U_{th} = 1.700 V \u00b1 0.002 V;k = 60.00 mA/V\u00b2 \u00b1 0.48 mA/V\u00b2;"
              "\u03bb = 0.0503 1/V \u00b1 0.0008 1/V");
}

// An interval narrower than the usual last decimal shows its first digit, never "± 0.000".
TEST(FitNote, NarrowIntervalsKeepTheirFirstDigit) {
    // With three decimals 0.00031 would read 0.000, so value and interval both move to four:
    // -1.9001 and 0.0003. KP's half width is 0.0007 mA/V² after scaling and also needs four. A
    // half width of exactly 0 has no first digit and stays at LAMBDA's usual four decimals. The
    // text has no units, yet the note shows them.
    const std::string result =
        R"({"parameters": {"VTO": {"value": -1.90012, "half_width": 0.00031}, "KP": {"value": 0.0800012,)"
        R"( "half_width": 0.0000007}, "LAMBDA": {"value": 0.05012, "half_width": 0.0}}, "adequate": true})";
    EXPECT_EQ(fitNote(result),
              "U_{th} = -1.9001 V \u00b1 0.0003 V;k = 80.0012 mA/V\u00b2 \u00b1 0.0007 mA/V\u00b2;"
              "\u03bb = 0.0501 1/V \u00b1 0.0000 1/V");
}

// The diode's values: IS with its factor, no number in exponent form, an undetermined RS said so.
TEST(FitNote, DiodeValuesAsVeltraFitPrintsThem) {
    // The half width of IS lies on the logarithm, so it is noted as a factor: exp(0.15) = 1.162.
    // RS is below one ohm and is shown in milliohms, 0.5599 as 559.9 and 0.14 as 140.
    const std::string determined =
        R"({"model": "DIODE", "parameters": {"IS": {"value": 2.644e-9, "half_width": 0.15, "scale": "ln"},)"
        R"( "N": {"value": 1.76932, "half_width": 0.01861}, "RS": {"value": 0.5599, "half_width": 0.14}},)"
        R"( "adequate": true})";
    EXPECT_EQ(diodeFitNote(determined),
              "IS = 2.644 nA \u00d7/\u00f7 1.162;N = 1.7693 \u00b1 0.0186;RS = 559.9 m\u03a9 \u00b1 140 m\u03a9");
    // A null RS is reported in words instead of failing, and the warning comes last. Here exp(0.2)
    // gives the factor 1.221, and 1e-14 A is written as 10 fA.
    const std::string open =
        R"({"parameters": {"IS": {"value": 1e-14, "half_width": 0.2}, "N": {"value": 1.0, "half_width": 0.1},)"
        R"( "RS": {"value": null, "half_width": null}}, "adequate": false})";
    EXPECT_EQ(diodeFitNote(open),
              "IS = 10 fA \u00d7/\u00f7 1.221;N = 1.0000 \u00b1 0.1000;RS: nicht bestimmt;"
              "Warnung: das Diodenmodell beschreibt die Messung nicht");
    // An IS entry without a value is an error, unlike the null of RS above.
    EXPECT_THROW(diodeFitNote(R"({"parameters": {"IS": {}}})"), std::runtime_error);
}

// A LEVEL=3 result has no LAMBDA: its fitted parameters are noted as veltra-fit prints them.
TEST(FitNote, Level3ParametersAsVeltraFitPrintsThem) {
    // Names and units come from the result here: "A/V^2" is printed with a raised 2, and ETA's
    // empty unit leaves no gap. Values keep six significant digits and half widths two, so
    // 2034.832 ± 77.15 becomes 2034.83 ± 77.
    const std::string result =
        R"({"model": "LEVEL3", "parameters": {"VTO": {"value": 1.9114659, "half_width": 0.0074672, "unit": "V"},)"
        R"( "KP": {"value": 0.083054027, "half_width": 0.0061061, "unit": "A/V^2"},)"
        R"( "ETA": {"value": 2034.832, "half_width": 77.15, "unit": ""}}, "adequate": false})";
    EXPECT_EQ(fitNote(result),
              "VTO = 1.91147 V \u00b1 0.0075 V;KP = 0.083054 A/V\u00b2 \u00b1 0.0061 A/V\u00b2;"
              "ETA = 2034.83 \u00b1 77;Warnung: das LEVEL=3-Modell beschreibt die Messung nicht");
    EXPECT_THROW(fitNote(R"({"model": "LEVEL3", "parameters": {"VTO": {"value": 1}}})"), std::runtime_error);
}

// A card of many parameters: the determined ones with their intervals, the others named.
TEST(FitNote, CardParametersDeterminedAndNot) {
    // Null parameters are collected behind the determined ones in a single entry, in the order of
    // the result. Exponent form is allowed here, in contrast to the diode's note.
    const std::string result =
        R"({"model": "GP", "parameters": {"IS": {"value": 1.00213e-14, "half_width": 1.23e-16, "unit": "A"},)"
        R"( "BF": {"value": 200.43, "half_width": 1.12, "unit": ""},)"
        R"( "IKF": {"value": null, "half_width": null, "unit": "A"},)"
        R"( "RB": {"value": null, "half_width": null, "unit": "Ohm"}}, "adequate": true})";
    EXPECT_EQ(cardFitNote(result),
              "IS = 1.00213e-14 A \u00b1 1.2e-16 A;BF = 200.43 \u00b1 1.1;nicht bestimmt: IKF, RB");
    EXPECT_THROW(cardFitNote(R"({"parameters": {}})"), std::runtime_error);
}

TEST(FitNote, AModelThatDoesNotFitSaysSo) {
    std::string result = adequateResult;
    // 16 is the length of the searched text, quotes included. If the text were not found, replace
    // would throw std::out_of_range instead of letting the test go on with an unchanged result.
    result.replace(result.find("\"adequate\": true"), 16, "\"adequate\": false");
    const std::string note = fitNote(result);
    // The warning must be the last entry, so the text after the final semicolon is compared.
    EXPECT_EQ(note.substr(note.rfind(';') + 1), "Warnung: das quadratische Modell beschreibt die Messung nicht");
    // rfind with position 0 tests for a prefix: the fitted values still come first when the model
    // does not fit.
    EXPECT_EQ(note.rfind("U_{th} = 1.700 V", 0), 0u) << note;
}

TEST(FitNote, NoResultIsAnError) {
    // In order: two texts that are not complete JSON, an array in place of the object, no
    // parameters, a KP without its half width, and a value given as a string. All must end in the
    // same exception type.
    for (const char* text : {"", "{", "[1, 2]", R"({"parameters": {}})",
                             R"({"parameters": {"VTO": {"value": 1, "half_width": 0.1}, "KP": {"value": 1}}})",
                             R"({"parameters": {"VTO": {"value": "1", "half_width": 0.1}}})"}) {
        EXPECT_THROW(fitNote(text), std::runtime_error) << text;
    }
}

TEST(FitNote, ResultBesideTheMeasurement) {
    // Only a trailing ".zmf" with a name in front of it is replaced. Otherwise ".json" is
    // appended, so a file called just ".zmf" keeps its whole name.
    EXPECT_EQ(fitResultOf("kennwerte.zmf"), "kennwerte.json");
    EXPECT_EQ(fitResultOf("mess/fet1"), "mess/fet1.json");
    EXPECT_EQ(fitResultOf(".zmf"), ".zmf.json");
}

}  // namespace
