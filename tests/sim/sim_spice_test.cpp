// veltra-sim --spice: the board's transistor as a SPICE model, simulated by ngspice's shared
// library, read through the real driver and pseudo-terminal, and checked against the built-in
// model and against ngspice's batch mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "board.h"
#include "ngspice.h"
#include "ngspice_init_files.h"
#include "process.h"
#include "sim_process.h"
#include "spice_card.h"
#include "spice_cards.h"
#include "temp_dir.h"
#include "usart.h"
#include "veltra.h"
#include "wire.h"

namespace {

// Starts the simulator binary as a process of its own and judges it by the readings on its line,
// its exit status and what it prints. Sweeps go through captureThroughDriver, or through
// sequenceReply where the raw bytes matter, and are compared with a Board in this process, with a
// batch run of ngspice or with a second simulator process. The tests of start-up and error
// messages run the binary through runProcess, some under a small shell script that stops it. The
// remaining tests call findNmosModel and spiceValue directly, with no process. Cards are written
// to a TempDir first, because the simulator gets them by path.
constexpr double fullScaleCode = 1023.0;

using Curves = std::vector<std::vector<uint16_t>>;  // drain readings per gate, per supply code

// The drain readings of a full supply sweep at each gate code, through the real driver. The
// driver is one per process, and CTest runs each test in a process of its own.
Curves captureThroughDriver(const std::string& device, const std::vector<uint16_t>& gates) {
    ::setenv("VELTRA_DEVICE", device.c_str(), 1);
    // The environment variable has to be set before the instance is asked for: nothing else here
    // tells the driver which device to open.
    Veltra& board = *Veltra::getInstance();
    Curves curves;
    for (uint16_t gate : gates) {
        std::vector<uint16_t> supply(1024), drain(1024);
        // Output 1 is set once before the sweep and holds the gate for the whole of it. The supply
        // readings are needed only as a buffer for the call; the drain readings alone are kept, so
        // a curve's index is its supply code.
        board.analogWrite1(gate);
        board.analogSequence(0, supply.data(), 0, 1, drain.data(), 0, 0, 1, 1024);
        curves.push_back(drain);
    }
    return curves;
}

// The same from the built-in model in this process.
Curves builtInReadings(const MosfetParams& params, const BoardErrors& errors, const std::vector<uint16_t>& gates) {
    // Only the transistor and the errors are set here. The rest stays at BoardSetup's defaults, so
    // the comparison holds only as long as the simulator process runs with the same values for the
    // rest.
    BoardSetup setup;
    setup.mosfet = params;
    setup.errors = errors;
    Board board(setup);
    Curves curves;
    for (uint16_t gate : gates) {
        board.setAnalogOut(1, gate);
        curves.emplace_back();
        for (uint16_t supply = 0; supply < 1024; ++supply) {
            // The input is read after the output is set, one code at a time, so element n of a
            // curve belongs to supply code n, as in the captured sweep.
            board.setAnalogOut(0, supply);
            curves.back().push_back(board.analogIn(1));
        }
    }
    return curves;
}

// Describes one board twice: args for the simulator's command line and errors for the Board in
// this process. The two must be changed together, or the test compares two different boards.
struct BoardCase {
    // Becomes the last part of the test's name, so GoogleTest accepts only letters, digits and
    // underscores in it.
    const char* name;
    std::vector<std::string> args;
    BoardErrors errors;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the struct's bytes.
void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

// The counterpart of the options in the RealBoard case: "--dac-gain 0=1.01" is dacGain[0],
// "--adc-offset 1=1.5" is adcOffset[1]. Errors not named here keep their defaults, just as their
// options are left out there.
BoardErrors realBoard() {
    BoardErrors errors;
    errors.vref = 4.87;
    errors.dacGain = {1.01, 1.02};
    errors.dacOffset = {-3, 4.5};
    errors.adcOffset[1] = 1.5;
    return errors;
}

class SimSpiceBoards : public testing::TestWithParam<BoardCase> {};

// On an exact board and on one with a real board's errors, which must reach the SPICE
// transistor as they reach the built-in one.
TEST_P(SimSpiceBoards, Level1CardReadsAsTheBuiltInModel) {
    // A threshold of 1.7 V lies at code 347.8 of an exact 5 V board (1.7 * 1023 / 5), so of the
    // gate codes below 300 is under it and 348 and 349 are just above it. Changing the threshold
    // means moving those codes too. The card receives the same threshold, k and lambda, so both
    // sides simulate one transistor.
    const MosfetParams params{1.7, 0.06, 0.07, 100};
    TempDir dir;
    writeFile(dir.file("sq.lib"), squareLawSpiceFile(params.threshold, params.k, params.lambda));
    // Off, below and around the threshold, the demo's gates, and full drive.
    const std::vector<uint16_t> gates = {0, 300, 348, 349, 360, 440, 460, 480, 500, 520, 540, 560, 580, 600, 800, 1023};
    std::vector<std::string> args = {"--spice", dir.file("sq.lib")};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // The process has to live until the capture is done, since the device path leads to its line;
    // it is bound to this scope.
    SimProcess sim(args);
    const Curves spice = captureThroughDriver(sim.device(), gates);
    const Curves builtIn = builtInReadings(params, GetParam().errors, gates);
    // Checked before the loops, which index both sides by gate. The inner length needs no check:
    // both functions fill 1024 readings per gate.
    ASSERT_EQ(spice.size(), builtIn.size());
    int worst = 0;
    int differing = 0;
    for (size_t i = 0; i < gates.size(); ++i) {
        for (size_t j = 0; j < 1024; ++j) {
            // Readings are whole codes, so two solutions that differ by next to nothing can still
            // fall on either side of a step between codes. That is why a difference of 1 is
            // allowed.
            const int difference = std::abs(int(spice[i][j]) - int(builtIn[i][j]));
            EXPECT_LE(difference, 1) << "gate " << gates[i] << ", supply " << j;
            worst = std::max(worst, difference);
            differing += difference != 0;
        }
    }
    std::printf("largest difference %d LSB, %d of %zu readings differ\n", worst, differing, gates.size() * 1024);
    // The last curve has the gate at 1023, and its last reading the supply at 1023 too. Below 100
    // codes, about 0.49 V of 5 V, the transistor pulls the drain down. If it stayed off in both
    // models, they would agree without its equations having been compared.
    EXPECT_LT(builtIn.back()[1023], 100) << "the comparison covers a conducting transistor";
}

// The options of each case reach the simulator after --spice. ExactBoard passes none and compares
// with default BoardErrors, so it also relies on the simulator adding no errors by itself.
INSTANTIATE_TEST_SUITE_P(SimSpice, SimSpiceBoards,
                         testing::Values(BoardCase{"ExactBoard", {}, BoardErrors{}},
                                         BoardCase{"RealBoard",
                                                   {"--vref", "4.87", "--dac-gain", "0=1.01", "--dac-gain", "1=1.02",
                                                    "--dac-offset", "0=-3", "--dac-offset", "1=4.5", "--adc-offset",
                                                    "1=1.5"},
                                                   realBoard()}),
                         [](const testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

// Compares whole codes with ngspice's unrounded volts, so the tolerance also has to take in the
// rounding of the reading. Half a percent of full scale is 0.005 * 1023, about 5.1 codes.
TEST(SimSpice, Level3CardAgreesWithNgspiceBatchModeWithinHalfAPercent) {
    TempDir dir;
    writeFile(dir.file("n3.lib"), level3SpiceFile);
    std::vector<uint16_t> gates;
    std::vector<double> gateVolts;
    for (uint16_t i = 0; i < 9; ++i) {
        // Gives codes 440 to 600 in steps of 20, about 2.15 V to 2.93 V. Codes and volts are
        // pushed in pairs, so one index names the same gate in both vectors, in the captured
        // curves and in the batch result.
        gates.push_back(static_cast<uint16_t>(440 + 20 * i));
        gateVolts.push_back(gates.back() * 5.0 / fullScaleCode);
    }
    SimProcess sim({"--spice", dir.file("n3.lib")});
    const Curves captured = captureThroughDriver(sim.device(), gates);
    // The card's own W and L on the instance, as veltra-sim has it.
    const auto batch = ngspiceDrainVolts(dir.file("n3.lib"), gateVolts, 100, dir.path(), "VELTRA_N3", "");
    ASSERT_EQ(batch.size(), captured.size());
    double worst = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        // The number of points per curve comes from the batch run, so it is checked before
        // captured is indexed with it.
        ASSERT_EQ(batch[i].size(), captured[i].size());
        for (size_t j = 0; j < batch[i].size(); ++j) {
            // The batch voltage is turned into a code without rounding: 2.5 V becomes 511.5. The
            // difference is therefore in codes, and dividing it by 1023 gives the share of full
            // scale.
            const double difference = std::fabs(captured[i][j] - batch[i][j] * fullScaleCode / 5.0);
            EXPECT_LE(difference / fullScaleCode, 0.005) << "gate " << gates[i] << ", supply " << j;
            worst = std::max(worst, difference);
        }
    }
    std::printf("largest difference of the drain readings: %.3f %% of full scale\n", worst / fullScaleCode * 100);
    // Not square-law: the top curve's current at full supply is well below what the card's
    // KP W/L would give by the square law (velocity saturation, THETA, RS).
    const double current = (1023 - captured.back()[1023]) * 5.0 / fullScaleCode / 100;
    const double squareLaw = 90e-6 * 1500 / 2 * std::pow(gateVolts.back() - 1.9, 2);
    EXPECT_LT(current, 0.7 * squareLaw) << current << " A against " << squareLaw << " A";
}

// Sends the request bytes and reads count reply bytes.
std::string exchange(USART& usart, const std::string& request, size_t count) {
    // Where char is signed, a byte such as 0xFF is a negative char; the cast hands the same bit
    // pattern on as an unsigned byte.
    for (char c : request) {
        usart.writeByte(static_cast<uint8_t>(c));
    }
    std::string reply;
    // Ends only when count bytes have arrived, so count must be exactly the reply's length. A
    // smaller count would leave bytes on the line for the next exchange to take as its own.
    while (reply.size() < count) {
        reply.push_back(static_cast<char>(usart.readByte()));
    }
    return reply;
}

// Speaks to the line through a bare USART, because the driver exists once per process and the test
// needs two simulators one after the other, and because the status byte is to be seen. Returns
// both replies joined: one byte for the first request, then 4097 for the sequence, which are 1024
// pairs of two 16-bit readings (4096 bytes) and a closing status byte.
std::string sequenceReply(const std::vector<std::string>& args) {
    SimProcess sim(args);
    USART usart;
    usart.setBaudrate(115200);
    usart.setTimeout(10);
    usart.openDevice(sim.device());
    std::string reply = exchange(usart, bytes({11}) + word(520), 1);
    reply += exchange(usart, bytes({13, 0, 1}) + word(0) + word(1) + word(1024), 4097);
    // The line is closed while the simulator still runs; the process goes only when the function
    // returns.
    usart.closeDevice();
    return reply;
}

// Noise, seed and faults come on top of the SPICE model as on top of the built-in one: the
// same noisy readings within 1 LSB, the same broken sample, the same status byte.
TEST(SimSpice, NoiseAndFaultsApplyOnTop) {
    TempDir dir;
    // The built-in run below gets no --threshold, --k or --lambda, so this card has to carry the
    // simulator's default values for the two runs to describe the same transistor.
    writeFile(dir.file("sq.lib"), squareLawSpiceFile(1.9, 0.08, 0.05));
    // Both runs share the seed as well as the noise level. With different seeds the noise alone
    // would move the readings apart by more than the 1 LSB allowed.
    const std::vector<std::string> common = {"--noise",           "3", "--seed", "11", "--bad-sample", "700",
                                             "--sequence-status", "5"};
    std::vector<std::string> spiceArgs = {"--spice", dir.file("sq.lib")};
    spiceArgs.insert(spiceArgs.end(), common.begin(), common.end());
    const std::string spice = sequenceReply(spiceArgs);
    const std::string builtIn = sequenceReply(common);
    ASSERT_EQ(spice.size(), 1u + 4097u);
    ASSERT_EQ(builtIn.size(), spice.size());
    // Byte 0 answers the first request; the sequence's reply begins at byte 1. The last byte is
    // the value given with --sequence-status.
    EXPECT_EQ(spice[0], '\xFF');
    EXPECT_EQ(spice.back(), '\x05');
    int noisy = 0;
    for (size_t i = 0; i < 1024; ++i) {
        for (size_t channel = 0; channel < 2; ++channel) {
            // Skips the first reply's byte, then 4 bytes per pair and 2 per channel. Pair 700,
            // channel 1 starts at 1 + 2800 + 2 = 2803. The last reading takes bytes 4095 and 4096,
            // which leaves byte 4097 for the status.
            const size_t at = 1 + 4 * i + 2 * channel;
            // The low byte comes first. The casts to uint8_t keep a byte of 0x80 or more from
            // being sign-extended and setting the upper bits of the result.
            const int a = uint8_t(spice[at]) | uint8_t(spice[at + 1]) << 8;
            const int b = uint8_t(builtIn[at]) | uint8_t(builtIn[at + 1]) << 8;
            EXPECT_LE(std::abs(a - b), 1) << "pair " << i << ", channel " << channel;
            if (channel == 0) {
                // Channel 0 reads the supply output, which steps through the codes, so without
                // noise pair i would read i. Each departure from that counts as noise.
                noisy += a != int(i);
                if (i == 700) {
                    // One more than the highest ten-bit code, 1023, so the value stands out as no
                    // possible reading. It sits in the supply channel of the pair named by
                    // --bad-sample.
                    EXPECT_EQ(a, 1024);
                }
            }
        }
    }
    EXPECT_GT(noisy, 500) << "the supply readings carry noise";
}

// ngspice's own output stays off the terminal; --verbose shows it. A parameter that ngspice
// ignores is named in a warning all the same, and the board runs.
TEST(SimSpice, NgspiceOutputOnlyWithVerboseAndWarnings) {
    TempDir dir;
    writeFile(dir.file("sq.lib"), squareLawSpiceFile(1.9, 0.08, 0.05));
    writeFile(dir.file("typo.lib"), ".model T NMOS (LEVEL=3 VTO=1.9 THETAX=0.1)\n");
    struct Run {
        const char* file;
        bool verbose;
        const char* shown;  // in standard error; nullptr: nothing at all
    };
    // The first two runs use the same card and differ only in --verbose, so what the second one
    // shows is due to the option. The third shows that a warning does not depend on --verbose.
    for (const Run& run : {Run{"sq.lib", false, nullptr}, Run{"sq.lib", true, "Circuit: veltra-sim board\n"},
                           Run{"typo.lib", false, "veltra-sim: Warnung: ngspice zum Modell T aus "}}) {
        // The program path becomes $0 and the arguments after it $@, so paths reach the simulator
        // without being parsed by the shell. The script's status is that of the last wait, the
        // simulator's own: 0 means that it handled the signal and ended normally, where a process
        // killed by SIGTERM would give 143. The simulator has one second to announce its line.
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "\"$0\" \"$@\" 2> err & sim=$!; sleep 1; kill $sim; wait $sim",
                                         BIN_DIR "/veltra-sim",
                                         "--spice",
                                         dir.file(run.file)};
        if (run.verbose) {
            argv.push_back("--verbose");
        }
        ProcessOptions options;
        // The script redirects to the relative name "err", so this folder decides where the file
        // read below ends up.
        options.cwd = dir.path();
        const ProcessResult result = runProcess(argv, options);
        EXPECT_EQ(result.status, 0) << run.file;
        // rfind with position 0 tries only the start of the text, so this asks whether the output
        // begins with the device path.
        EXPECT_EQ(result.out.rfind("/dev/pts/", 0), 0u) << result.out;
        const std::string err = readFile(dir.file("err"));
        // With nullptr the output has to be empty to the last byte; otherwise the text only has to
        // occur in it.
        if (run.shown == nullptr) {
            EXPECT_EQ(err, "") << run.file;
        } else {
            EXPECT_NE(err.find(run.shown), std::string::npos) << err;
        }
        // Goes through std::string to compare the characters; two const char pointers would be
        // compared by address.
        if (std::string(run.file) == "typo.lib") {
            EXPECT_NE(err.find("  unrecognized parameter (thetax) - ignored\n"), std::string::npos) << err;
        }
    }
}

class SimSpiceInitFiles : public testing::TestWithParam<PlantedInitFiles::Places> {};

// The init files planted in each place ngspice could look stay unread: veltra-sim --spice, started
// in the planted working folder with the planted environment, serves its line, and none of their
// commands has run; nothing is left in TMPDIR.
TEST_P(SimSpiceInitFiles, NoneRuns) {
    TempDir dir;
    // A folder apart from the planted one, empty at the start, so that an entry found in it at the
    // end comes from the run.
    TempDir tmp;
    PlantedInitFiles planted(dir, GetParam());
    std::string why;
    // In the HomesAndLibrary case the planted home may not take effect on this system. The test is
    // then skipped with the reason, since a pass would say nothing about files that could not have
    // been found.
    if (GetParam() == PlantedInitFiles::Places::HomesAndLibrary && !planted.homeReplaced(why)) {
        GTEST_SKIP() << why;
    }
    writeFile(dir.file("n3.lib"), level3SpiceFile);
    ProcessOptions options;
    options.cwd = planted.workingFolder();
    options.env = planted.environment();
    // Set after the assignment above, which replaces the whole environment map and would drop an
    // earlier entry.
    options.env["TMPDIR"] = tmp.path();
    // Stopped once it has announced its line, that is after ngspice took the card.
    const ProcessResult result = runProcess({"/bin/sh", "-c",
                                             "\"$0\" \"$@\" > out & sim=$!; while [ ! -s out ] && kill -0 $sim 2> "
                                             "/dev/null; do sleep 0.02; done; "
                                             "kill $sim; wait $sim; status=$?; cat out; exit $status",
                                             BIN_DIR "/veltra-sim", "--spice", dir.file("n3.lib")},
                                            options);
    // The script's loop ends when "out" has content or the process is gone, so a simulator that
    // fails at start-up does not hang the test. The status is stored before cat runs, because cat
    // would overwrite it, and is returned at the end.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("/dev/pts/", 0), 0u) << result.out;
    EXPECT_EQ(planted.ran(), std::vector<std::string>{});
    EXPECT_EQ(dirEntries(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Places, SimSpiceInitFiles,
                         testing::Values(PlantedInitFiles::Places::WorkingFolderAndScripts,
                                         PlantedInitFiles::Places::HomesAndLibrary),
                         [](const testing::TestParamInfo<PlantedInitFiles::Places>& info) {
                             return placesName(info.param);
                         });

// The message is compared from its first character, while the reason may stand anywhere in
// standard error. An empty reason is found in every text and so demands nothing more.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* message;            // the start of the message after "veltra-sim: ", "@" as in args
    const char* reason;             // a further part of it, ngspice's own words
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

std::string withFolder(std::string text, const std::string& folder) {
    // The search goes on behind the inserted folder, so an "@" in the folder's own path is not
    // replaced again, which would never end. With folder "/tmp/x", "@/n3.lib" becomes
    // "/tmp/x/n3.lib" and the next search starts at index 6.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size())) {
        text.replace(at, 1, folder);
    }
    return text;
}

class SimSpiceErrors : public testing::TestWithParam<ErrorCase> {};

// Each ends with status 2 and a message, before any pseudo-terminal is made (no device path).
TEST_P(SimSpiceErrors, EndWithStatusTwoBeforeTheLine) {
    // Every case gets the full set of files and names those it needs in its arguments, so a case
    // can be added without touching the others.
    TempDir dir;
    writeFile(dir.file("n3.lib"), level3SpiceFile);
    writeFile(dir.file("pmos.lib"), ".model VELTRA_P3 PMOS (LEVEL=3 VTO=-1.9 KP=40u)\n");
    writeFile(dir.file("unparsable.lib"), ".model BAD NMOS (LEVEL=3 VTO=1.9 KP=abc)\n");
    writeFile(dir.file("level.lib"), ".model ODD NMOS (LEVEL=77 VTO=1.9)\n");
    // A folder with a file's name: it exists, so the "No such file" path does not catch it, and
    // the message has to say that it is no regular file.
    ASSERT_EQ(::mkdir(dir.file("folder.lib").c_str(), 0700), 0);
    // The cards with bad values also vary the notation: W has blanks around its equals sign, L
    // stands in a card without parentheses, the division by zero is on a continuation line, and
    // the quoted expression holds blanks and parentheses of its own. The message has to quote each
    // value as the card writes it.
    writeFile(dir.file("kp.lib"), ".model N NMOS (LEVEL=3 VTO=1.9 KP=-90u W=1.5m L=1u)\n");
    writeFile(dir.file("w.lib"), ".model N NMOS (LEVEL=1 VTO=1.9 KP=90u W = -1u)\n");
    writeFile(dir.file("l.lib"), ".model N NMOS LEVEL=1 VTO=1.9 KP=90u L=0\n");
    writeFile(dir.file("huge-vto.lib"), ".model N NMOS (LEVEL=3 VTO=1e999 KP=90u)\n");
    writeFile(dir.file("divided.lib"), ".model N NMOS (LEVEL=3\n+ VTO={1/0} KP=90u)\n");
    writeFile(dir.file("quoted.lib"), ".model N NMOS (LEVEL=3 VTO=1.9 KP=90u THETA='(0.1 + 1) / (1 - 1)')\n");
    // A gigabyte of card, sparse: refused by its size before a byte of it is read.
    writeFile(dir.file("large.lib"), level3SpiceFile);
    // Extending the file with truncate leaves a hole that takes up no disk space. The file still
    // starts with a usable card, so only its size can be the reason for the refusal.
    ASSERT_EQ(::truncate(dir.file("large.lib").c_str(), 1000000000), 0);
    std::vector<std::string> argv = {BIN_DIR "/veltra-sim"};
    for (const std::string& arg : GetParam().args) {
        argv.push_back(withFolder(arg, dir.path()));
    }
    // Run without the shell script that stops the simulator elsewhere: each case has to end by
    // itself, or this call does not come back with its status.
    const ProcessResult result = runProcess(argv);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "") << "no pseudo-terminal was announced";
    const std::string message = "veltra-sim: " + withFolder(GetParam().message, dir.path());
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
    EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
}

// NamedModelIsPmos asks for "veltra_p3" and expects VELTRA_P3 in the message: the name is matched
// in any case and reported as the card spells it. WithK puts its option before --spice, the other
// two after it, so the conflict has to be found in either order.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimSpiceErrors,
    testing::Values(
        ErrorCase{"Missing", {"--spice", "@/none.lib"}, "SPICE-Datei @/none.lib: nicht lesbar: ", "No such file"},
        ErrorCase{"Folder",
                  {"--spice", "@/folder.lib"},
                  "SPICE-Datei @/folder.lib: nicht lesbar: ",
                  "keine gewöhnliche Datei"},
        ErrorCase{"OnlyPmos", {"--spice", "@/pmos.lib"}, "SPICE-Datei @/pmos.lib: ", "kein NMOS-Modell"},
        ErrorCase{"NamedModelMissing",
                  {"--spice", "@/n3.lib", "--model", "VELTRA_N4"},
                  "SPICE-Datei @/n3.lib: ",
                  "kein Modell namens VELTRA_N4 darin"},
        ErrorCase{"NamedModelIsPmos",
                  {"--spice", "@/n3.lib", "--model", "veltra_p3"},
                  "SPICE-Datei @/n3.lib: ",
                  "das Modell VELTRA_P3 ist kein NMOS-Modell, sondern PMOS"},
        ErrorCase{"NgspiceCannotParse",
                  {"--spice", "@/unparsable.lib"},
                  "SPICE-Datei @/unparsable.lib: ngspice kann das Modell BAD nicht simulieren: ",
                  "Undefined parameter [abc]"},
        ErrorCase{"NgspiceHasNoSuchLevel",
                  {"--spice", "@/level.lib"},
                  "SPICE-Datei @/level.lib: ngspice kann das Modell ODD nicht simulieren: ",
                  "77"},
        ErrorCase{"NegativeKp",
                  {"--spice", "@/kp.lib"},
                  "SPICE-Datei @/kp.lib: das Modell N hat KP = -90u; KP muss größer als 0 sein",
                  ""},
        ErrorCase{"NegativeW",
                  {"--spice", "@/w.lib"},
                  "SPICE-Datei @/w.lib: das Modell N hat W = -1u; W muss größer als 0 sein",
                  ""},
        ErrorCase{
            "ZeroL", {"--spice", "@/l.lib"}, "SPICE-Datei @/l.lib: das Modell N hat L = 0; L muss größer als 0", ""},
        ErrorCase{"OverflowingValue",
                  {"--spice", "@/huge-vto.lib"},
                  "SPICE-Datei @/huge-vto.lib: das Modell N hat VTO = 1e999, das ist keine endliche Zahl",
                  "bis 1.79769e+308 im Betrag"},
        ErrorCase{"DivisionByZero",
                  {"--spice", "@/divided.lib"},
                  "SPICE-Datei @/divided.lib: das Modell N hat VTO = {1/0}, das ist keine endliche Zahl",
                  "ohne Division durch 0"},
        ErrorCase{"QuotedDivisionByZero",
                  {"--spice", "@/quoted.lib"},
                  "SPICE-Datei @/quoted.lib: das Modell N hat THETA = '(0.1 + 1) / (1 - 1)', das ist keine endliche "
                  "Zahl",
                  ""},
        ErrorCase{"TooLarge",
                  {"--spice", "@/large.lib"},
                  "SPICE-Datei @/large.lib: zu groß (1 GB, höchstens 4 MB)",
                  "Modellkarte"},
        ErrorCase{"WithThreshold",
                  {"--spice", "@/n3.lib", "--threshold", "1.5"},
                  "--threshold, --k und --lambda",
                  "nicht zusammen mit --spice"},
        ErrorCase{"WithK",
                  {"--k", "0.1", "--spice", "@/n3.lib"},
                  "--threshold, --k und --lambda",
                  "nicht zusammen mit --spice"},
        ErrorCase{"WithLambda",
                  {"--spice", "@/n3.lib", "--lambda", "0.01"},
                  "--threshold, --k und --lambda",
                  "nicht zusammen mit --spice"},
        ErrorCase{"ModelWithoutSpice", {"--model", "VELTRA_N3"}, "--model gilt nur zusammen mit --spice", ""},
        ErrorCase{"EmptyFileName", {"--spice", ""}, "--spice: braucht einen Wert", ""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

struct CardCase {
    const char* name;
    const char* text;
    // The model name to look for, in upper or lower case; an empty one takes the first NMOS model
    // of the text.
    const char* wanted;
    const char* modelName;  // nullptr: none found
    // The card as one line, with its continuation lines joined. It is not looked at when modelName
    // is nullptr.
    const char* card;
};

void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.name;
}

class SpiceCardCases : public testing::TestWithParam<CardCase> {};

TEST_P(SpiceCardCases, FindTheNmosModel) {
    NmosModel model;
    std::string error;
    const bool found = findNmosModel(GetParam().text, GetParam().wanted, model, error);
    // Ends the test when the outcome is not the expected one, so that inside the branch below
    // modelName is known not to be nullptr before it is compared with a string.
    ASSERT_EQ(found, GetParam().modelName != nullptr) << error;
    if (found) {
        EXPECT_EQ(model.name, GetParam().modelName);
        EXPECT_EQ(model.card, GetParam().card);
    } else {
        // A search without result has to leave a reason in error, which is what the caller can
        // show.
        EXPECT_FALSE(error.empty());
    }
}

// In ContinuedWithCommentsBetween the comment line does not end the card, each "+" and the blanks
// around it become a single blank, and the carriage return is dropped: "nmos(level=3", "VTO=2" and
// "KP=1u)" join to "nmos(level=3 VTO=2 KP=1u)". Upper and lower case and inner tabs stay as
// written. A ".model" behind a "+" belongs to the line before it and is no card.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpiceCardCases,
    testing::Values(CardCase{"OneLine", ".model N1 NMOS (LEVEL=1 VTO=2)\n", "", "N1", ".model N1 NMOS (LEVEL=1 VTO=2)"},
                    CardCase{"ContinuedWithCommentsBetween",
                             "* head\n.MODEL Big nmos(level=3\n* note\n  + VTO=2\r\n+KP=1u)\n", "", "Big",
                             ".MODEL Big nmos(level=3 VTO=2 KP=1u)"},
                    CardCase{"FirstNmosAfterOthers",
                             "R1 a b 1k\n.model D1 D (IS=1e-14)\n.model P1 PMOS (VTO=-1)\n.model N1 NMOS (VTO=1)\n"
                             ".model N2 NMOS (VTO=2)\n",
                             "", "N1", ".model N1 NMOS (VTO=1)"},
                    CardCase{"NamedInAnyCase", ".model N1 NMOS (VTO=1)\n\t.Model N2\tNmos (VTO=2)\n", "n2", "N2",
                             ".Model N2\tNmos (VTO=2)"},
                    CardCase{"CommentedOutIsNoModel", "* .model N1 NMOS (VTO=1)\n", "", nullptr, ""},
                    CardCase{"ContinuationOfAnotherLine", "R1 a b\n+ .model N1 NMOS (VTO=1)\n", "", nullptr, ""},
                    CardCase{"EmptyFile", "", "", nullptr, ""}),
    [](const testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

// A vendor's model is often a .subckt around the transistor's .model card: veltra-sim takes the
// card and says on standard error what of the subcircuit it leaves out, then runs.
TEST(SimSpice, ModelFromASubcircuitWarnsOfWhatItDrops) {
    TempDir dir;
    writeFile(dir.file("vendor.lib"),
              "* vendor's power MOSFET\n.SUBCKT IRFX 1 2 3\nRG 2 4 1.5\nM1 1 4 3 3 NINT W=1 L=1\nD1 3 1 DBODY\n"
              ".model DBODY D (IS=1e-12)\n.MODEL NINT NMOS (LEVEL=3 VTO=1.9 KP=90u)\n.ENDS IRFX\n");
    ProcessOptions options;
    options.cwd = dir.path();
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "\"$0\" \"$@\" 2> err & sim=$!; sleep 1; kill $sim; wait $sim",
                    BIN_DIR "/veltra-sim", "--spice", dir.file("vendor.lib")},
                   options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("/dev/pts/", 0), 0u) << result.out;
    // Compared as a whole, so a further warning or a line of ngspice's own output would fail the
    // test too. The list names the subcircuit's element lines in their order; the diode's .model
    // card is not among them.
    EXPECT_EQ(readFile(dir.file("err")),
              "veltra-sim: Warnung: SPICE-Datei " + dir.file("vendor.lib") +
                  ": das Modell NINT steht im Unterschaltkreis IRFX; simuliert wird nur diese .model-Karte, ohne die "
                  "übrigen Elemente des Unterschaltkreises (RG, M1, D1). Ist das gewollt, etwa ohne Gate-Widerstand "
                  "oder Body-Diode?\n");
}

// Subcircuits nest, and a model belongs to the innermost one open at its card. N1 is in INNER, so
// RG and XQ are listed, but not R1 and C1 of OUTER. The .ends without a name closes OUTER, which
// leaves N2 outside.
TEST(SpiceCard, SubcircuitAndItsElementsOfTheModel) {
    const char* text =
        ".subckt OUTER a b\nR1 a b 1k\n.subckt INNER c d\nRG c e 2\nXQ e d CORE\n.model N1 NMOS (VTO=1)\n"
        ".ends INNER\nC1 a b 1p\n.ends\n.model N2 NMOS (VTO=2)\n";
    NmosModel model;
    std::string error;
    ASSERT_TRUE(findNmosModel(text, "", model, error)) << error;
    EXPECT_EQ(model.name, "N1");
    EXPECT_EQ(model.subcircuit, "INNER");
    EXPECT_EQ(model.subcircuitElements, (std::vector<std::string>{"RG", "XQ"}));
    // Uses the same model object again on purpose of the check below: the second search has to
    // clear the subcircuit and its elements, or INNER's would still be there for N2.
    ASSERT_TRUE(findNmosModel(text, "n2", model, error)) << error;
    EXPECT_EQ(model.subcircuit, "");
    EXPECT_EQ(model.subcircuitElements, std::vector<std::string>{});
}

// Separates two kinds of unusable value: text that is no constant expression (number is false) and
// text that is one but has no finite result (number is true, value is HUGE_VAL).
struct ValueCase {
    const char* text;
    bool number;   // whether it is a number or constant expression
    double value;  // what it stands for; HUGE_VAL: not finite
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.text;
}

class SpiceValueCases : public testing::TestWithParam<ValueCase> {};

TEST_P(SpiceValueCases, ReadAsNgspiceDoes) {
    double value = 0;
    ASSERT_EQ(spiceValue(GetParam().text, value), GetParam().number);
    if (!GetParam().number) {
        return;
    }
    // HUGE_VAL serves as a mark for "not finite", not as the exact result: "-1e999" and "NaN"
    // carry it as well, and NaN would not compare equal even to itself.
    if (GetParam().value == HUGE_VAL) {
        EXPECT_FALSE(std::isfinite(value)) << value;
    } else {
        // The tolerance is relative, since the values run from millionths to millions; an expected
        // value of 0 would have to be met exactly.
        EXPECT_NEAR(value, GetParam().value, std::fabs(GetParam().value) * 1e-12) << GetParam().text;
    }
}

// The suffixes ignore case and are more than one letter where needed: "1.5MEG" is 1.5e6, and
// "2mil" is 2 * 25.4e-6 = 50.8e-6, neither of them milli. Letters after a suffix, as in "3mV", are
// a unit and change nothing. "{2e-1*-3}" has a minus in the exponent and one as a sign, giving
// -0.6. A name as in "{vth*2}" makes the text no constant. Tests are named by index because these
// texts are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpiceValueCases,
    testing::Values(ValueCase{"90u", true, 90e-6}, ValueCase{"1.5MEG", true, 1.5e6}, ValueCase{"2mil", true, 50.8e-6},
                    ValueCase{"3mV", true, 3e-3}, ValueCase{"-1.2e-3", true, -1.2e-3}, ValueCase{"4k", true, 4e3},
                    ValueCase{"{ 9 * 10u }", true, 90e-6}, ValueCase{"'-(1+2)/4'", true, -0.75},
                    ValueCase{"{2e-1*-3}", true, -0.6}, ValueCase{"1e999", true, HUGE_VAL},
                    ValueCase{"-1e999", true, HUGE_VAL}, ValueCase{"{1/0}", true, HUGE_VAL},
                    ValueCase{"{1e200*1e200}", true, HUGE_VAL}, ValueCase{"NaN", true, HUGE_VAL},
                    ValueCase{"inf", true, HUGE_VAL}, ValueCase{"abc", false, 0}, ValueCase{"{vth*2}", false, 0},
                    ValueCase{"{1+}", false, 0}, ValueCase{"1x2", false, 0}),
    [](const testing::TestParamInfo<ValueCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
