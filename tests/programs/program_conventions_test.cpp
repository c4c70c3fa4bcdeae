// Every program with a man page answers --help, -h and --version, and its page reads cleanly
// with man.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "process.h"
#include "program_list.h"
#include "temp_dir.h"

namespace {

class ProgramConventions : public testing::TestWithParam<DeclaredProgram> {};

TEST_P(ProgramConventions, HelpAndShortHelpPrintTheUsageOnStandardOutput) {
    const DeclaredProgram& program = GetParam();
    ProcessResult help = runProcess({program.file, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Aufruf: " + program.name + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_FALSE(listedOptions(help.out).empty()) << help.out;

    ProcessResult shortHelp = runProcess({program.file, "-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
}

TEST_P(ProgramConventions, VersionIsTheFirstLine) {
    const DeclaredProgram& program = GetParam();
    ProcessResult version = runProcess({program.file, "--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), program.name + " " VELTRA_VERSION);
}

// The programs of the shared command line: an option as --name=VALUE or --name VALUE, and a
// wrong call answered in one line that says what was wrong and where to read more, status 2.
// (kurvix keeps its own: an unknown option is a warning there, and the file's absence status 1.)
TEST_P(ProgramConventions, UsageErrorIsOneLineWithStatusTwo) {
    const DeclaredProgram& program = GetParam();
    if (program.name == "kurvix") {
        GTEST_SKIP() << "kurvix warns about an unknown option and goes on";
    }
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--gibt-es-nicht"}, {"--gibt-es-nicht=1"}, {"--version=1"}, {"--help", "x"}}) {
        std::vector<std::string> argv = {program.file};
        argv.insert(argv.end(), wrong.begin(), wrong.end());
        const ProcessResult result = runProcess(argv);
        EXPECT_EQ(result.status, 2) << wrong[0];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(program.name + ": ", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_NE(result.err.find("(mehr mit " + program.name + " --help)"), std::string::npos) << result.err;
    }
}

ProcessResult man(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.env["LC_ALL"] = "C.UTF-8";
    options.env["MANWIDTH"] = "200";
    options.env["MANROFFSEQ"] = "";
    options.env["MAN_KEEP_FORMATTING"] = std::nullopt;
    std::vector<std::string> argv = {"/usr/bin/man"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, options);
}

TEST_P(ProgramConventions, ManPageShowsCleanlyWithEveryOption) {
    const DeclaredProgram& program = GetParam();
    for (const std::string& page : {program.manPage, program.manPage + ".gz"}) {
        ASSERT_TRUE(fileExists(page)) << page;
        // groff's warnings, the way lintian asks for them
        ProcessResult check = man({"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page});
        EXPECT_EQ(check.status, 0) << page;
        EXPECT_EQ(check.err, "") << page;
    }
    ProcessResult shown = man({"-E", "ascii", "-l", "-P", "/bin/cat", program.manPage + ".gz"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find(program.name + " - "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("SYNOPSIS\n       " + program.name + " "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(program.name + " " VELTRA_VERSION), std::string::npos) << shown.out;
    for (const std::string& option : listedOptions(runProcess({program.file, "--help"}).out)) {
        EXPECT_NE(shown.out.find(option), std::string::npos) << option;
    }
}

// The words of --help that are not plain ASCII (umlauts, ß, µ) reach the page as they are, in
// UTF-8, and are not turned into "?" on the way.
TEST_P(ProgramConventions, ManPageKeepsTheUmlautsOfHelp) {
    const DeclaredProgram& program = GetParam();
    ProcessResult shown = man({"-E", "UTF-8", "-l", "-P", "/bin/cat", program.manPage + ".gz"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The page fills its lines anew: compare word by word.
    const std::regex nonAscii("[^ \t\n]*[\x80-\xff][^ \t\n]*");
    const std::string help = runProcess({program.file, "--help"}).out;
    size_t words = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), nonAscii); it != std::sregex_iterator(); ++it) {
        ++words;
        EXPECT_NE(shown.out.find(it->str()), std::string::npos)
            << it->str() << " is not on the page of " << program.name;
    }
    EXPECT_GT(words, 0u) << "no umlaut in the --help of " << program.name;
}

// Every page shows examples; a page of a program that reads the environment has an
// ENVIRONMENT section that names each variable it reads.
TEST_P(ProgramConventions, ManPageHasExamplesAndItsEnvironment) {
    const DeclaredProgram& program = GetParam();
    const std::map<std::string, std::vector<std::string>> variables = {
        {"kurvix", {"TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "PATH"}},
        {"veltra-demo", {"VELTRA_DEVICE", "TMPDIR", "DISPLAY", "PATH"}},
    };
    ProcessResult shown = man({"-E", "ascii", "-l", "-P", "/bin/cat", program.manPage + ".gz"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const size_t examples = shown.out.find("\nEXAMPLES\n       " + program.name + " ");
    EXPECT_NE(examples, std::string::npos) << shown.out;
    const auto listed = variables.find(program.name);
    if (listed == variables.end()) {
        EXPECT_EQ(shown.out.find("\nENVIRONMENT\n"), std::string::npos) << shown.out;
        return;
    }
    const size_t environment = shown.out.find("\nENVIRONMENT\n");
    ASSERT_NE(environment, std::string::npos) << shown.out;
    const std::string section = shown.out.substr(environment, examples - environment);
    for (const std::string& variable : listed->second) {
        // an entry's head: the variable, alone or among others
        EXPECT_TRUE(std::regex_search(section, std::regex("\n {7}([A-Z_]+, )*" + variable + "\\b")))
            << variable << " in" << section;
    }
}

INSTANTIATE_TEST_SUITE_P(Declared, ProgramConventions, testing::ValuesIn(declaredPrograms()),
                         [](const testing::TestParamInfo<DeclaredProgram>& info) { return programName(info.param); });

TEST(ProgramList, NamesTheVirtualBoardWithItsBuiltProgram) {
    bool listed = false;
    for (const DeclaredProgram& program : declaredPrograms()) {
        EXPECT_TRUE(fileExists(program.file)) << program.file;
        listed = listed || (program.name == "veltra-sim" && program.file == BIN_DIR "/veltra-sim");
    }
    EXPECT_TRUE(listed);
}

}  // namespace
