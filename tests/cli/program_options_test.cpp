// The shared command line: every form of an option, the words and what follows "--", the
// refusals with their one-line reason, numbers with a decimal point or comma, and pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program_options.h"

namespace {

// What a parse gave, as one line: the values the table's options took, the words, the words
// passed on, or the error.
std::string parsed(const std::vector<std::string>& args) {
    // A dash stands for an option that was not given, which keeps it apart from one given an empty
    // value: --output= shows as "o=".
    std::string device = "-";
    std::string output = "-";
    bool live = false;
    // -1 lies outside the 0 to 100 that --noise accepts, so it can only mean that no number was
    // taken.
    double noise = -1;
    // Each entry holds the long name, short name, value name, help and a function that takes the
    // value. An empty value name makes a flag; an empty string returned means the value was
    // accepted. The functions write to the locals above by reference, so the table must not
    // outlive this call.
    const std::vector<cli::Option> table = {
        {"--device", "-d", "PFAD", "den Adapter PFAD nehmen",
         [&](const std::string& v) {
             device = v;
             return std::string();
         }},
        {"--output", "-o", "DATEI", "nach DATEI",
         [&](const std::string& v) {
             output = v;
             return std::string();
         }},
        {"--live", "", "", "live",
         [&](const std::string&) {
             live = true;
             return std::string();
         }},
        {"--noise", "", "LSB", "Rauschen", cli::numberInto(noise, 0, 100)},
    };
    const cli::Parsed result = cli::parse(table, args);
    // An error replaces the whole line, so options taken before the refusal do not show: for -dx
    // --live=no only the refusal of --live is compared.
    if (!result.error.empty()) {
        return "error: " + result.error;
    }
    std::string text = "d=" + device + " o=" + output + " live=" + (live ? "1" : "0");
    if (noise >= 0) {
        // to_string writes six decimals, and four characters keep two of them for a number below
        // 10: 1.500000 becomes 1.50.
        text += " noise=" + std::to_string(noise).substr(0, 4);
    }
    // Words come in square brackets and those after the dashes in angle ones, so an expected line
    // tells a --device passed on untouched from one that was parsed.
    for (const std::string& word : result.words) {
        text += " [" + word + "]";
    }
    // Asked separately from passedOn, because a "--" with nothing after it leaves that list empty
    // and must still be reported.
    if (result.dashes) {
        text += " --";
        for (const std::string& word : result.passedOn) {
            text += " <" + word + ">";
        }
    }
    return text;
}

// expected is the whole line from parsed, so a case also fails when an option it does not mention
// was set.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
};

class CommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLine, Parses) {
    EXPECT_EQ(parsed(GetParam().args), GetParam().expected);
}

// An option with a value takes the next argument whatever it looks like, so --output --live writes
// "--live" and leaves the flag off. Only the first equals sign splits, giving "a=b" for
// --output=a=b. A dash before a digit or on its own makes a word, and only the first "--"
// separates; a second is passed on.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLine,
    testing::Values(
        ParseCase{"LongWithSpace", {"--device", "/tmp/v", "kennlinie1"}, "d=/tmp/v o=- live=0 [kennlinie1]"},
        ParseCase{"LongWithEquals", {"kennlinie1", "--device=/tmp/v"}, "d=/tmp/v o=- live=0 [kennlinie1]"},
        ParseCase{"EqualsKeepsFurtherEquals", {"--output=a=b"}, "d=- o=a=b live=0"},
        ParseCase{"EmptyValueWithEquals", {"--output="}, "d=- o= live=0"},
        ParseCase{"ShortWithSpace", {"-d", "/tmp/v"}, "d=/tmp/v o=- live=0"},
        ParseCase{"ShortJoined", {"-d/tmp/v", "-ox.zmf"}, "d=/tmp/v o=x.zmf live=0"},
        ParseCase{"ValueThatLooksLikeAnOption", {"--output", "--live"}, "d=- o=--live live=0"},
        ParseCase{"Flag", {"--live", "kennwerte"}, "d=- o=- live=1 [kennwerte]"},
        ParseCase{"NegativeNumberIsAWord", {"-3", "x"}, "d=- o=- live=0 [-3] [x]"},
        ParseCase{"LoneDashIsAWord", {"-"}, "d=- o=- live=0 [-]"},
        ParseCase{"DecimalCommaNumber", {"--noise=1,5"}, "d=- o=- live=0 noise=1.50"},
        ParseCase{"DecimalPointNumber", {"--noise", "2.25"}, "d=- o=- live=0 noise=2.25"},
        ParseCase{"DashesPassTheRestOn",
                  {"kennlinie1", "--", "--device", "x", "--"},
                  "d=- o=- live=0 [kennlinie1] -- <--device> <x> <-->"},
        ParseCase{"DashesWithNothingAfter", {"--"}, "d=- o=- live=0 --"},
        ParseCase{"UnknownLong", {"--devise", "x"}, "error: unbekannte Option --devise"},
        ParseCase{"UnknownLongWithValue", {"--devise=x"}, "error: unbekannte Option --devise"},
        ParseCase{"UnknownShort", {"-x"}, "error: unbekannte Option -x"},
        ParseCase{"MissingValue", {"--device"}, "error: --device braucht einen Wert (PFAD)"},
        ParseCase{"ValueForAFlag", {"--live=1"}, "error: --live nimmt keinen Wert"},
        ParseCase{"ValueJoinedToAShortFlagless", {"-dx", "--live=no"}, "error: --live nimmt keinen Wert"},
        ParseCase{"NumberRefused", {"--noise", "viel"}, "error: --noise viel: erwartet eine Zahl wie 1.5 oder 1,5"},
        ParseCase{"NumberOutOfRange", {"--noise=101"}, "error: --noise 101: erlaubt sind 0 bis 100"}),
    [](const auto& info) { return std::string(info.param.name); });

// Either decimal sign is taken, with blanks around the number, but not both signs or one twice:
// 1,5e3 is 1500, 1.2,3 is refused. The refused list also holds what strtod alone would let
// through: inf, nan, the hexadecimal 0x10, and 1e999, which overflows to infinity.
TEST(CommandLineNumber, PointOrCommaAndNothingElse) {
    const std::vector<std::pair<std::string, double>> taken = {{"4,87", 4.87},   {"4.87", 4.87}, {"5", 5},
                                                               {" -0,5 ", -0.5}, {"1e-3", 1e-3}, {"1,5e3", 1500},
                                                               {".5", 0.5}};
    for (const auto& [text, value] : taken) {
        const std::optional<double> number = cli::parseNumber(text);
        // ASSERT rather than EXPECT, because the next line reads the optional and must not run
        // when it is empty.
        ASSERT_TRUE(number.has_value()) << text;
        EXPECT_DOUBLE_EQ(*number, value) << text;
    }
    for (const char* text :
         {"", " ", "1,2,3", "1.2,3", "1.2.3", "4,87V", "inf", "nan", "1e999", "0x10", "--1", "1 2"}) {
        EXPECT_FALSE(cli::parseNumber(text).has_value()) << text;
    }
}

// first and second count only when the pair is taken, ambiguous only when it is refused.
struct PairCase {
    const char* text;
    bool taken;
    double first;
    double second;
    bool ambiguous = false;
};

class CommandLinePair : public testing::TestWithParam<PairCase> {};

// A comma may separate the numbers only where a decimal point shows it is not a decimal comma.
// 2.5,2 is a pair, but 2,5 could be 2.5 or 2 and 5 and is refused. With a semicolon between them,
// both numbers may have decimal commas: 2,5;1,25 is 2.5 and 1.25.
TEST_P(CommandLinePair, TakesOnlyWhatCannotBeMisread) {
    std::string reason;
    const auto pair = cli::parseNumberPair(GetParam().text, reason);
    ASSERT_EQ(pair.has_value(), GetParam().taken) << GetParam().text << ": " << reason;
    if (pair) {
        EXPECT_DOUBLE_EQ(pair->first, GetParam().first);
        EXPECT_DOUBLE_EQ(pair->second, GetParam().second);
        EXPECT_EQ(reason, "");
    } else {
        // Every refusal, ambiguous or not, shows both spellings that work.
        EXPECT_NE(reason.find("2.5,2"), std::string::npos) << reason;
        EXPECT_NE(reason.find("2,5;2"), std::string::npos) << reason;
        // Only what reads as two numbers with a comma between is called ambiguous.
        EXPECT_EQ(reason.find("mehrdeutig") != std::string::npos, GetParam().ambiguous) << reason;
    }
}

// 2,5,2 is refused without being called ambiguous, as it has one comma too many to be read as two
// plain numbers; nan,1 fails because nan is no number here.
INSTANTIATE_TEST_SUITE_P(Pairs, CommandLinePair,
                         testing::Values(PairCase{"2.5,2", true, 2.5, 2}, PairCase{"2.5,1.0", true, 2.5, 1},
                                         PairCase{"2,5;2", true, 2.5, 2}, PairCase{"2.5;2", true, 2.5, 2},
                                         PairCase{"2;5", true, 2, 5}, PairCase{"2,5;1,25", true, 2.5, 1.25},
                                         PairCase{"2,5", false, 0, 0, true}, PairCase{"10,5", false, 0, 0, true},
                                         PairCase{"2,5,2", false, 0, 0}, PairCase{"2.5", false, 0, 0},
                                         PairCase{"2;", false, 0, 0}, PairCase{"a,1.5", false, 0, 0},
                                         PairCase{"nan,1", false, 0, 0}, PairCase{"2;5;1", false, 0, 0}));

// An entry without names is a heading and starts at the left edge. The longest head, "  -d,
// --device PFAD", has 19 columns, so help begins after 21, and a line break in a help text
// continues there. An option without a short form is indented so that the long names line up.
TEST(CommandLineText, AlignsOptionsAndTheirLines) {
    const std::vector<cli::Option> table = {
        {"--device", "-d", "PFAD", "den Adapter PFAD nehmen", {}},
        {"", "", "", "Zeichnen:", {}},
        {"--live", "", "", "jede Kurve zeichnen,\nsobald sie gemessen ist", {}},
    };
    EXPECT_EQ(cli::optionsText(table),
              "  -d, --device PFAD  den Adapter PFAD nehmen\n"
              "Zeichnen:\n"
              "      --live         jede Kurve zeichnen,\n"
              "                     sobald sie gemessen ist\n");
    // A heading is no option.
    EXPECT_EQ(cli::parse(table, {"--"}).error, "");
    // Split at the equals sign, the name is "--" with an empty value. It is neither the separator
    // nor a match for the heading's empty name.
    EXPECT_EQ(cli::parse(table, {"--="}).error, "unbekannte Option --");
    EXPECT_EQ(cli::usageError("veltra-fit", "unbekannte Option --x"),
              "veltra-fit: unbekannte Option --x (mehr mit veltra-fit --help)");
}

// An umlaut is two bytes in UTF-8 but one column: the help column stays straight whether the
// longest head has umlauts or a shorter one does.
TEST(CommandLineText, AlignsHeadsWithUmlautsByColumns) {
    // The longest head has 24 columns but 25 bytes, so help starts after 26 columns. Padding by
    // bytes would push the --live row, which has no umlaut, one column further right than the
    // other two.
    const std::vector<cli::Option> table = {
        {"--size", "-s", "BREITE,HÖHE", "Bildgröße", {}},
        {"--device", "-d", "GERÄT", "das Gerät\nüber PFAD", {}},
        {"--live", "", "", "live", {}},
    };
    EXPECT_EQ(cli::optionsText(table),
              "  -s, --size BREITE,HÖHE  Bildgröße\n"
              "  -d, --device GERÄT      das Gerät\n"
              "                          über PFAD\n"
              "      --live              live\n");
}

}  // namespace
