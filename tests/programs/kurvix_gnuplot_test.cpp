// kurvix with the real gnuplot from PATH.
#include <gtest/gtest.h>

#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "kurvix_run.h"
#include "xvfb.h"
#include "zmf.h"

namespace {

// Two straight curves of 17 points each, x from 0 to 512 in steps of 32. Curve 0 ends at y 512 and
// curve 1 at 256, about 25 and 12.5 mA, so their end labels fall on different heights. Their
// parameter texts read 5 and 10.
std::string rampFile(const ZmfHeader& header = ZmfHeader()) {
    std::string file = header.bytes();
    for (unsigned x = 0; x <= 512; x += 32) {
        file += zmfPoint(0, x, x) + zmfPoint(1, x, x / 2);
    }
    return file;
}

// magic holds the bytes the output must start with; for PNG that is the whole eight-byte
// signature.
struct FileTerminalCase {
    const char* terminal;
    const char* name;
    std::string magic;
};

TEST(KurvixGnuplot, FileTerminalsWriteValidFiles) {
    const FileTerminalCase cases[] = {
        {"png", "plot.png", "\x89PNG\r\n\x1a\n"},
        {"pngcairo", "cairo.png", "\x89PNG\r\n\x1a\n"},
        {"svg", "plot.svg", "<?xml"},
        {"pdfcairo", "plot.pdf", "%PDF-"},
    };
    for (const FileTerminalCase& c : cases) {
        // A new run for each terminal, so no file of an earlier one can be taken for its output.
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        ProcessResult result = kurvix.plot(rampFile(), {"--terminal", c.terminal, "--out", c.name});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string out = readFile(kurvix.scratch().file(c.name));
        EXPECT_EQ(out.substr(0, c.magic.size()), c.magic) << c.terminal;
        // The right first bytes alone could come from a picture that broke off; the size asks for
        // some content too.
        EXPECT_GT(out.size(), 1000u) << c.terminal;
    }
}

TEST(KurvixGnuplot, SvgHoldsAxisLabelsAndCurveLabel) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    ASSERT_EQ(kurvix.plot(rampFile(), {"--terminal", "svg", "--out", "p.svg", "--title", "Messung"}).status, 0);
    const std::string svg = readFile(kurvix.scratch().file("p.svg"));
    // "Ub [V] = 5" is the label of the first curve. The closing tag is there only if gnuplot
    // finished the file before kurvix returned.
    for (const char* text : {"Messung", "U [mV]", "I [mA]", "Ub [V] = 5", "</svg>"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
}

TEST(KurvixGnuplot, DumbTerminalDrawsCurvesAndLabels) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    ProcessResult result = kurvix.plot(rampFile(), {"--terminal", "dumb"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The label starts at the curve's end, where the curve's last mark covers its first letter.
    EXPECT_NE(result.out.find("b [V] = 5 "), std::string::npos) << result.out;
    // The second curve's value. Both searches end in a blank, so "= 5" cannot match the start of a
    // longer number.
    EXPECT_NE(result.out.find("b [V] = 10 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" U [mV] "), std::string::npos);
    EXPECT_NE(result.out.find(" I [mA] "), std::string::npos);
    // The dumb terminal draws the first curve with * and the second with #, so both have to be
    // there.
    EXPECT_NE(result.out.find("****"), std::string::npos);
    EXPECT_NE(result.out.find("####"), std::string::npos);
}

// --names as gnuplot draws it: in the key with --legend, at the curves' ends without; a
// curve past the names keeps its parameter text.
TEST(KurvixGnuplot, NamesAreDrawnInTheKeyAndAtTheEnds) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    ProcessResult keyed = kurvix.plot(rampFile(), {"--terminal", "dumb", "--legend", "--names", "I_C;I_B"});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    EXPECT_EQ(keyed.err, "");
    // In the key the line sample stands directly before its name, which ties I_C to the first
    // curve and I_B to the second. The underscore is drawn as written.
    EXPECT_NE(keyed.out.find("*****I_C"), std::string::npos) << keyed.out;
    EXPECT_NE(keyed.out.find("#####I_B"), std::string::npos) << keyed.out;
    // Both curves are named, so no parameter text may be left anywhere in the picture.
    EXPECT_EQ(keyed.out.find("Ub [V]"), std::string::npos) << keyed.out;
    // One name for two curves: the first gets it and loses its parameter text, the second has none
    // and keeps "= 10".
    ProcessResult labelled = kurvix.plot(rampFile(), {"--terminal", "dumb", "--names", "Kollektor"});
    ASSERT_EQ(labelled.status, 0) << labelled.err;
    // The label starts at the curve's end, where the curve's last mark covers its first letter.
    EXPECT_NE(labelled.out.find("ollektor "), std::string::npos) << labelled.out;
    EXPECT_NE(labelled.out.find("b [V] = 10 "), std::string::npos) << labelled.out;
    EXPECT_EQ(labelled.out.find("b [V] = 5 "), std::string::npos) << labelled.out;
}

// Removes the first occurrence only, and returns the text unchanged if the line is not in it.
std::string withoutLine(std::string text, const std::string& line) {
    const size_t at = text.find(line);
    return at == std::string::npos ? text : text.erase(at, line.size());
}

// The trap switch only speeds gnuplot up: the recorded command list draws the same bytes
// with and without its first line.
TEST(KurvixGnuplot, TrapOffDrawsTheSamePicture) {
    const std::string trapOff = "set datafile nofpe_trap\n";
    std::string file = ZmfHeader().bytes();
    // 342 points for each of three curves: a sawtooth that jumps back at 1000, a falling line and
    // a flat rising one.
    for (unsigned x = 0; x < 1024; x += 3) {
        file += zmfPoint(0, x, (x * 7) % 1000) + zmfPoint(1, x, 1023 - x) + zmfPoint(2, x, x / 3);
    }
    for (const char* terminal : {"png", "pngcairo", "svg", "dumb"}) {
        // This run only records what gnuplot would be sent; the real gnuplot draws further down,
        // from the recorded commands.
        KurvixRun kurvix;
        ASSERT_EQ(kurvix.plot(file, {"--terminal", terminal, "--out", "plot"}).status, 0);
        std::string commands = kurvix.received();
        // If the switch were missing, withoutLine would change nothing and the test would compare
        // two equal command lists.
        ASSERT_EQ(commands.substr(0, trapOff.size()), trapOff);
        const std::string folder = kurvix.runFolder();
        // An empty name would be found at every position, and the loop below would never end.
        ASSERT_FALSE(folder.empty());
        // The commands name curve files in the run's own folder. They are pointed at the record
        // folder, from which the replay can read them after kurvix has ended.
        for (size_t at = commands.find(folder); at != std::string::npos; at = commands.find(folder, at)) {
            commands.replace(at, folder.size(), kurvix.scratch().file("record"));
        }
        // kurvix had gnuplot write a new file beside the output; the replay writes the output itself.
        commands = std::regex_replace(commands, std::regex("set output '[^'\\n]*'"), "set output 'plot'");
        // Index 0 is drawn with the trap switch, index 1 without. Both passes write the same file,
        // so each picture is read before the next pass overwrites it.
        std::string pictures[2];
        for (int trap = 0; trap < 2; ++trap) {
            ProcessOptions options;
            options.cwd = kurvix.scratch().path();
            options.input = trap == 0 ? commands : withoutLine(commands, trapOff);
            ProcessResult drawn = runProcess({"/usr/bin/gnuplot"}, options);
            ASSERT_EQ(drawn.status, 0) << drawn.err;
            ASSERT_EQ(drawn.err, "") << terminal;
            // kurvix passes --out on to dumb as well, so every picture lands in the file.
            pictures[trap] = readFile(kurvix.scratch().file("plot"));
        }
        EXPECT_GT(pictures[0].size(), 1000u) << terminal;
        // EXPECT_TRUE on the comparison, so a difference reports the terminal and does not print
        // the bytes of both images.
        EXPECT_TRUE(pictures[0] == pictures[1]) << terminal;
    }
}

TEST(KurvixGnuplot, HostileTextsRunNothing) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    // Each text would create its own marker if it were run: Q from the folder name, P from the
    // parameter label, R from the x label and T from the title. The folder name also holds a
    // quotation mark and a backslash, since the path of the curve files goes into the commands.
    const std::string tmp = kurvix.scratch().file("t`touch Q`\"\\x");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ZmfHeader header;
    header.pLabel = "';system(\"touch P\")";
    header.xLabel = "'.system(\"ls>R\")";
    ProcessOptions options;
    options.env["TMPDIR"] = tmp;
    ProcessResult result =
        kurvix.plot(rampFile(header), {"--terminal", "dumb", "--title", "';system(\"touch T\")#"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    for (const char* marker : {"P", "Q", "R", "T"}) {
        EXPECT_FALSE(fileExists(kurvix.scratch().file(marker))) << marker;
    }
    // The search starts at the semicolon because the curve's last mark covers the first character
    // of the label, here the apostrophe. The title and the axis label are found whole.
    EXPECT_NE(result.out.find(";system(\"touch P\") [V] = 5"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("';system(\"touch T\")#"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("'.system(\"ls>R\") [mV]"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("****"), std::string::npos) << "curves from the odd TMPDIR";
}

// gnuplot expands @name anywhere in a command, quotes or not. An @ in a text must reach
// it as an @, also with a working folder whose name would end a string and run a command.
TEST(KurvixGnuplot, MacroSignsAreDrawnAsWritten) {
    // drawn is the text as it must appear in the picture; for an axis label that includes the
    // unit.
    struct Case {
        std::string title;
        std::string xLabel;
        std::string drawn;
    };
    const Case cases[] = {
        {"it's @x", "U", "it's @x"},
        {"'@GPVAL_PWD", "U", "'@GPVAL_PWD"},
        {"", "'@GPVAL_PWD", "'@GPVAL_PWD [mV]"},
    };
    for (const Case& c : cases) {
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        // GPVAL_PWD is gnuplot's variable for the working folder. If @GPVAL_PWD were expanded
        // inside a quoted string, this name would close the string, run touch and open a new
        // string for the rest of the line.
        const std::string work = kurvix.scratch().file("w';system \"touch F\";print '");
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        ZmfHeader header;
        header.xLabel = c.xLabel;
        writeFile(kurvix.scratch().file("data.zmf"), rampFile(header));
        ProcessOptions options;
        options.cwd = work;
        // The run starts in the odd folder and not in the scratch folder, so the data file needs
        // its full path.
        std::vector<std::string> args = {"--in", kurvix.scratch().file("data.zmf"), "--terminal", "dumb"};
        // With no title the option is left out altogether, so the third case tests the axis label
        // alone.
        if (!c.title.empty()) {
            args.insert(args.end(), {"--title", c.title});
        }
        const ProcessResult result = kurvix.run(args, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "") << c.drawn;
        // The blanks on both sides make sure that nothing was put before or after the text.
        EXPECT_NE(result.out.find(" " + c.drawn + " "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find(work), std::string::npos) << "the working folder was drawn";
        // The script is the only file the run leaves in its working folder, so a marker F made
        // there would fail this. The next check covers the folder above.
        EXPECT_EQ(dirEntries(work), std::vector<std::string>{"gnuplotscript.gp"});
        EXPECT_FALSE(fileExists(kurvix.scratch().file("F")));
    }
}

TEST(KurvixGnuplot, PlantedLinkIsNotWrittenThrough) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    const std::string victim = kurvix.scratch().file("victim");
    writeFile(victim, "keep me");
    // A run that opened a file of this name for writing in TMPDIR would follow the link and
    // overwrite the victim.
    ASSERT_EQ(::symlink(victim.c_str(), (kurvix.tmpDir() + "/tempfile0").c_str()), 0);
    ProcessResult result = kurvix.plot(rampFile(), {"--terminal", "dumb"});
    // The planted link must not stop the plot either.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(victim), "keep me");
}

TEST(KurvixGnuplot, MissingGnuplotFailsWithStatusOneAndLeavesNoCurveFiles) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Missing);
    ProcessResult result = kurvix.plot(rampFile(), {"--terminal", "dumb"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Verbindung zu gnuplot konnte nicht hergestellt werden.\n"
              "Kurvix: gnuplot konnte nicht gestartet werden: No such file or directory. Ist gnuplot installiert und "
              "im Suchpfad (PATH)?\n");
    EXPECT_EQ(result.out.find("weiter mit"), std::string::npos);
    // The script is written even though gnuplot never started, and it holds the plot command. The
    // curve files, in contrast, must be gone from the temporary folder.
    EXPECT_NE(kurvix.script().find("plot \""), std::string::npos);
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

// The default qt window under Xvfb: a screenshot taken while kurvix waits is not blank.
TEST(KurvixGnuplot, QtWindowShowsThePlotUnderXvfb) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), rampFile());
    const std::string shot = kurvix.scratch().file("shot.png");
    ProcessOptions options;
    options.cwd = kurvix.scratch().path();
    // A fixed search path, so gnuplot comes from the system folders whatever PATH the tests were
    // started with.
    options.env["PATH"] = "/usr/bin:/bin";
    // The command is a single string, so the quotes keep a program path with blanks in one piece.
    ProcessResult result = runUnderXvfb(std::string("'") + KURVIX_BIN + "' --in data.zmf", shot, options);
    ASSERT_EQ(result.status, 0) << result.err;
    // No --terminal is given, so this also checks that qt is the default. The prompt shows that
    // kurvix was holding the window open.
    EXPECT_NE(result.out.find("Terminal: qt\nweiter mit 'e'\n"), std::string::npos) << result.out;
    // An empty screen has hardly more than one colour, while a drawn plot with smoothed lines and
    // text has many.
    EXPECT_GT(imageColours(shot), 16);
}

}  // namespace
