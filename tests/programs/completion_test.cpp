// The bash completions, loaded into a child bash and called the way bash calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "argument_handler.h"
#include "gnuplotTerminals.h"
#include "process.h"
#include "program_list.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

using Words = std::set<std::string>;

// After the one shift, "$@" holds the program followed by its words, so COMP_WORDS[0] is the
// program and COMP_CWORD the last word: for kurvix, --in and an empty word, $# is 3 and COMP_CWORD
// is 2. The function name is cut from the registration: "complete -F _f prog" becomes "_f prog",
// then "_f". It gets the command, the current word and the previous word as its three arguments,
// as bash passes them. Exit 3 means the file could not be sourced, 4 that it registered nothing
// for the command.
const char* const completeScript = R"(
file=$1 command=$2
shift
. "$file" || exit 3
spec=$(complete -p "$command") || exit 4
printf '%s\n' "$spec"
fn=${spec##*-F }
fn=${fn%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$fn" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// Filled by complete() from the child's output: the first line is the registration, the lines
// after it are the candidates.
struct Completion {
    std::string spec;  // what complete -p shows for the program
    // Being a set, it drops the order of the candidates and any repeats, so tests compare only
    // which words are offered.
    Words words;
};

// The candidates for the last of words (the word being typed) on a line that starts with the
// program, run in folder cwd.
Completion complete(const std::string& program, const std::vector<std::string>& words, const std::string& cwd) {
    // The "bash" after the script becomes $0, which makes the completion file $1 and the program
    // $2.
    std::vector<std::string> argv = {
        "/bin/bash", "--norc", "--noprofile", "-c", completeScript, "bash", COMPLETION_DIR "/" + program, program};
    // Each word stays an argument of its own, so an empty word or one with a space reaches
    // COMP_WORDS without quoting. There must be at least one word, since the script reads the one
    // before the last as the previous word.
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessOptions options;
    // File candidates are relative names, so this folder decides which ones can appear.
    options.cwd = cwd;
    ProcessResult result = runProcess(argv, options);
    // EXPECT, since gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(result.status, 0) << result.err;
    // The script ends with the status of its last printf, so an error inside the completion
    // function shows up here rather than in the status.
    EXPECT_EQ(result.err, "");
    Completion completion;
    std::istringstream lines(result.out);
    std::getline(lines, completion.spec);
    std::string line;
    while (std::getline(lines, line)) {
        // With an empty COMPREPLY, printf still writes one newline; skipping it gives the empty
        // set that cases without candidates expect.
        if (!line.empty()) {
            completion.words.insert(line);
        }
    }
    return completion;
}

// A folder with measurement files among others; the completions run in it.
class CompletionFolder {
public:
    CompletionFolder() {
        // A header and a single point are enough content for the names that are expected as
        // measurement files.
        const std::string measurement = ZmfHeader().bytes() + zmfPoint(0, 1, 2);
        writeFile(dir.file("messung"), measurement);
        // One candidate per line must come back whole: a completion that splits at spaces would
        // offer "mess" and "ung" instead.
        writeFile(dir.file("mess ung"), measurement);
        writeFile(dir.file("kurve.zmf"), measurement);
        // The ending fits but the content starts with other bytes. Since this name is absent from
        // measurementEntries, the name alone must not qualify a file.
        writeFile(dir.file("falsch.zmf"), "ZORNIKA-MF" + measurement);
        // Cut off after 10 bytes, so it must not be offered as a measurement file either.
        writeFile(dir.file("kurz.zmf"), measurement.substr(0, 10));
        writeFile(dir.file("notiz.txt"), "Notiz\n");
        // Has to exist before the two files below are written into it.
        runProcess({"/bin/mkdir", dir.file("daten")});
        writeFile(dir.file("daten/innen"), measurement);
        writeFile(dir.file("daten/innen.txt"), "x");
    }
    const std::string& path() const { return dir.path(); }

private:
    TempDir dir;
};

// One row of the table; the last entry of words is the word being typed, and "" stands for a word
// just begun.
struct CompletionCase {
    const char* name;
    const char* program;
    std::vector<std::string> words;
    Words expected;
};

// gtest prints the parameter with this in its messages, so a failure shows the case's name.
std::ostream& operator<<(std::ostream& out, const CompletionCase& c) {
    return out << c.name;
}

// Compared for equality in KurvixOptions, so an option added to the completion must be added here
// too. It stands above completionCases because that table copies it, and objects in one file are
// initialised in order of definition.
const Words kurvixOptions = {"--in",     "--out",           "--terminal", "--title",   "--gp",     "--color",
                             "--export", "--decimal-comma", "--overlay",  "--no-wait", "--legend", "--size",
                             "--note",   "--names",         "--decimate", "--help",    "-h",       "--version"};
const Words allEntries = {"daten", "falsch.zmf", "kurve.zmf", "kurz.zmf", "messung", "mess ung", "notiz.txt"};
// allEntries without falsch.zmf, kurz.zmf and notiz.txt; the folder stays, as a file may lie
// inside it.
const Words measurementEntries = {"daten", "kurve.zmf", "messung", "mess ung"};

// In rows with two "--" in a row, the first is the separator and the second is the word being
// typed.
const CompletionCase completionCases[] = {
    {"KurvixOptions", "kurvix", {""}, kurvixOptions},
    {"KurvixOptionPrefix", "kurvix", {"--t"}, {"--terminal", "--title"}},
    {"KurvixOptionsAfterAValue", "kurvix", {"--in", "messung", "--c"}, {"--color"}},
    {"KurvixOptionsAfterAFlag", "kurvix", {"--decimal-comma", "--o"}, {"--out", "--overlay"}},
    {"KurvixNoWait", "kurvix", {"--in", "messung", "--no-"}, {"--no-wait"}},
    {"KurvixTerminalPrefix", "kurvix", {"--terminal", "png"}, {"png", "pngcairo"}},
    {"KurvixInOffersMeasurementFilesAndFolders", "kurvix", {"--in", ""}, measurementEntries},
    {"KurvixInWithAPrefix", "kurvix", {"--in", "mess"}, {"messung", "mess ung"}},
    {"KurvixInInsideAFolder", "kurvix", {"--in", "daten/"}, {"daten/innen"}},
    {"KurvixOverlayOffersMeasurementFiles", "kurvix", {"--in", "messung", "--overlay", "k"}, {"kurve.zmf"}},
    {"KurvixOutOffersAnyFile", "kurvix", {"--out", ""}, allEntries},
    {"KurvixExportOffersAnyFile", "kurvix", {"--export", "n"}, {"notiz.txt"}},
    {"KurvixFreeTextHasNoCandidates", "kurvix", {"--title", ""}, {}},
    {"KurvixColoursHaveNoCandidates", "kurvix", {"--color", "r"}, {}},
    {"KurvixNamesHaveNoCandidates", "kurvix", {"--names", "I"}, {}},
    {"DemoRoutinesAndOptions", "veltra-demo", {""}, {"selbsttest",  "kennlinie1", "kennlinie2", "kennwerte",
                                                     "kalibrieren", "--device",   "-d",         "--output",
                                                     "-o",          "--live",     "--modell",   "--temperature",
                                                     "--reference", "--loopback", "--resistor", "--calibration",
                                                     "--circuit",   "--rdrain",   "--rbase",    "--steps",
                                                     "--average",   "--settle",   "--id",       "--list-devices",
                                                     "--help",      "-h",         "--version"}},
    {"DemoCircuitsByName", "veltra-demo", {"--circuit", "p"}, {"pmos", "pnp"}},
    {"DemoStepsHaveNoCandidates", "veltra-demo", {"--steps", ""}, {}},
    {"DemoOptionPrefix", "veltra-demo", {"--d"}, {"--device"}},
    {"DemoDeviceOffersFiles", "veltra-demo", {"--device", "n"}, {"notiz.txt"}},
    {"DemoOutputOffersFiles", "veltra-demo", {"-o", "k"}, {"kurve.zmf", "kurz.zmf"}},
    {"DemoRoutineAfterOptions",
     "veltra-demo",
     {"-d", "/dev/ttyUSB0", "-o", "m.zmf", "kenn"},
     {"kennlinie1", "kennlinie2", "kennwerte"}},
    {"DemoSeparatorAfterRoutineAndOption", "veltra-demo", {"kennlinie1", "-o", "m.zmf", ""}, {"--"}},
    {"DemoKurvixOptionsAfterOptionsAndRoutine",
     "veltra-demo",
     {"-o", "m.zmf", "kennlinie1", "--", "--ti"},
     {"--title"}},
    {"DemoRoutinePrefix", "veltra-demo", {"kenn"}, {"kennlinie1", "kennlinie2", "kennwerte"}},
    {"DemoSeparatorAfterAPlottingRoutine", "veltra-demo", {"kennlinie2", ""}, {"--"}},
    {"DemoNothingAfterTheSelfTest", "veltra-demo", {"selbsttest", ""}, {}},
    {"DemoPassesKurvixOptionsButNotIn",
     "veltra-demo",
     {"kennlinie1", "--", "--"},
     {"--out", "--terminal", "--title", "--gp", "--color", "--export", "--decimal-comma", "--overlay", "--no-wait",
      "--legend", "--size", "--note", "--names", "--decimate"}},
    {"DemoKurvixTerminals", "veltra-demo", {"kennwerte", "--", "--terminal", "sv"}, {"svg"}},
    {"DemoKurvixOutputFile", "veltra-demo", {"kennlinie1", "--", "--out", "no"}, {"notiz.txt"}},
    {"DemoCalibrationOffersFiles", "veltra-demo", {"kalibrieren", "--calibration", "n"}, {"notiz.txt"}},
    {"DemoLoopbackOffersTheFreeChannels", "veltra-demo", {"--loopback", ""}, {"2", "3", "4", "5", "6", "7"}},
    {"DemoNoCandidatesForAReference", "veltra-demo", {"--reference", ""}, {}},
    {"DemoNothingAfterCalibrating", "veltra-demo", {"--loopback", "2", "kalibrieren", ""}, {}},
    {"SimOptionPrefix", "veltra-sim", {"--li"}, {"--link"}},
    {"SimOptionsAfterAFlag", "veltra-sim", {"--pace", "--h"}, {"--help", "--hangup-after"}},
    {"SimOptionsAfterAValue", "veltra-sim", {"--noise", "2", "--se"}, {"--seed", "--sequence-status"}},
    {"SimLinkOffersFiles", "veltra-sim", {"--link", "n"}, {"notiz.txt"}},
    {"SimSpiceOffersFiles", "veltra-sim", {"--spice", "n"}, {"notiz.txt"}},
    {"SimNumbersHaveNoCandidates", "veltra-sim", {"--noise", ""}, {}},
    {"FitOffersMeasurementFiles", "veltra-fit", {""}, measurementEntries},
    {"FitOptions",
     "veltra-fit",
     {"-"},
     {"--json", "--modell", "--arbeitspunkt", "--temperature", "--help", "-h", "--version"}},
    {"FitModels", "veltra-fit", {"--modell", ""}, {"1", "3", "diode", "gp"}},
    {"FitNothingForTheOperatingPoint", "veltra-fit", {"--arbeitspunkt", ""}, {}},
    {"DemoModels", "veltra-demo", {"kennwerte", "--modell", ""}, {"1", "3"}},
};

class CompletionTable : public testing::TestWithParam<CompletionCase> {};

// Equality of the sets fails on a surplus candidate as well as on a missing one.
TEST_P(CompletionTable, OffersExactlyTheExpectedWords) {
    const CompletionCase& c = GetParam();
    CompletionFolder folder;
    Completion completion = complete(c.program, c.words, folder.path());
    EXPECT_EQ(completion.words, c.expected);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CompletionTable, testing::ValuesIn(completionCases),
                         [](const testing::TestParamInfo<CompletionCase>& info) { return info.param.name; });

TEST(Completion, EveryProgramIsRegisteredWithAFunction) {
    TempDir dir;
    for (const char* program : {"kurvix", "veltra-demo", "veltra-sim", "veltra-fit"}) {
        Completion completion = complete(program, {"-"}, dir.path());
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(completion.spec.rfind("complete -F _", 0), 0u) << completion.spec;
        // The text after the last space of the registration is the command it applies to.
        EXPECT_EQ(completion.spec.substr(completion.spec.rfind(' ') + 1), program) << completion.spec;
        EXPECT_FALSE(completion.words.empty()) << program;
    }
}

TEST(Completion, KurvixTerminalsAreTheTerminalTable) {
    TempDir dir;
    // Checked in both directions: a terminal missing from the completion fails, and so does one
    // the table lacks.
    EXPECT_EQ(complete("kurvix", {"--terminal", ""}, dir.path()).words, Words(gpterminals.begin(), gpterminals.end()));
}

TEST(Completion, KurvixOffersEveryOptionItKnows) {
    TempDir dir;
    const Words offered = complete("kurvix", {""}, dir.path()).words;
    for (const std::string& option : ArgumentHandler::options) {
        // Checks one direction only; words offered beyond these options are left to the
        // KurvixOptions case.
        EXPECT_EQ(offered.count(option), 1u) << option;
    }
}

// Whatever a program's --help lists, its completion offers.
class CompletionOfDeclared : public testing::TestWithParam<DeclaredProgram> {};

TEST_P(CompletionOfDeclared, OffersEveryOptionOfTheHelpText) {
    const DeclaredProgram& program = GetParam();
    TempDir dir;
    // The "-" being typed asks for options, short and long, rather than for routines or files.
    const Words offered = complete(program.name, {"-"}, dir.path()).words;
    const std::vector<std::string> listed = listedOptions(runProcess({program.file, "--help"}).out);
    // Without this, a help text yielding no options would let the loop below pass with nothing
    // checked.
    ASSERT_FALSE(listed.empty());
    for (const std::string& option : listed) {
        EXPECT_EQ(offered.count(option), 1u) << option;
    }
}

// The cases come from declaredPrograms(), so a program added there is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(Declared, CompletionOfDeclared, testing::ValuesIn(declaredPrograms()),
                         [](const testing::TestParamInfo<DeclaredProgram>& info) { return programName(info.param); });

}  // namespace
