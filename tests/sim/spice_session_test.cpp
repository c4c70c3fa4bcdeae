// The ngspice session against circuits whose answers are worked out here by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "ngspice_init_files.h"
#include "spice_session.h"
#include "temp_dir.h"

namespace {

using spice::Session;
using spice::SpiceError;

// The first entry is the title line. R2 holds 3k of the 4k in series, so node b sits at 0.75 of
// V1, and the current is V1 / 4000. V1 starts at 0 V, so without a sweep or an alter every node is
// at 0.
const std::vector<std::string> divider = {"divider", "V1 a 0 DC 0", "R1 a b 1k", "R2 b 0 3k"};

// A LEVEL=1 transistor in saturation: Id = KP/2 (Vgs - VTO)^2 (1 + LAMBDA Vds), W = L.
const std::vector<std::string> saturated = {"saturated", ".model N NMOS (LEVEL=1 VTO=1 KP=1m LAMBDA=0.02)",
                                            "Vd d 0 DC 3", "Vg g 0 DC 2", "M1 d g 0 0 N"};

// What the process writes to its standard error while body runs.
template <typename Body>
std::string standardErrorOf(Body body) {
    TempDir dir;
    // Text still in the stdio buffer belongs to the real standard error, so it has to leave before
    // descriptor 2 is pointed at the file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    body();
    // What body left in the buffer has to reach the file before descriptor 2 goes back, or it
    // would show up on the terminal and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return readFile(dir.file("err"));
}

TEST(SpiceSession, DcSweepGivesTheSweepAndTheNodes) {
    Session session;
    session.load(divider);
    // Start, stop and step, with the stop included: five points.
    session.run("dc v1 0 4 1");
    EXPECT_EQ(session.vector("v-sweep"), (std::vector<double>{0, 1, 2, 3, 4}));
    const std::vector<double> b = session.vector("v(b)");
    const std::vector<double> current = session.vector("v1#branch");
    ASSERT_EQ(b.size(), 5u);
    ASSERT_EQ(current.size(), 5u);
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_NEAR(b[i], 0.75 * i, 1e-9) << i;
        // ngspice counts a source's current as flowing into its plus terminal, so a source that
        // delivers reads negative: at 4 V the divider draws 1 mA and the vector holds -0.001.
        EXPECT_NEAR(current[i], -(i / 4000.0), 1e-12) << i;
    }
}

TEST(SpiceSession, OperatingPointWithSavedDeviceValues) {
    Session session;
    session.load(saturated);
    // Device values are recorded only when they are asked for before the run. The word all keeps
    // the ordinary vectors as well, which the check of vd#branch below needs.
    session.command("save all @m1[gm] @m1[id]");
    session.run("op");
    // Vgs - VTO is 2 - 1 = 1 V and Vds is 3 V, well above it, so the transistor saturates: Id =
    // 0.5 mA * 1.06 = 0.53 mA, and its slope over Vgs is gm = 1 mA/V * 1.06 = 1.06 mA/V.
    const double id = 1e-3 / 2 * 1 * (1 + 0.02 * 3);
    const double gm = 1e-3 * 1 * (1 + 0.02 * 3);
    ASSERT_EQ(session.vector("@m1[id]").size(), 1u);
    EXPECT_NEAR(session.vector("@m1[id]")[0], id, id * 1e-6);
    EXPECT_NEAR(session.vector("@m1[gm]")[0], gm, gm * 1e-6);
    EXPECT_NEAR(session.vector("vd#branch")[0], -id, id * 1e-6);
}

// A session is used many times over: each load replaces the circuit, each run the results,
// and alter changes a source between runs.
TEST(SpiceSession, LoadsRunsAndAltersAgainAndAgain) {
    Session session;
    for (int round = 0; round < 50; ++round) {
        // Even rounds take the transistor, odd rounds the divider, so each load has to displace a
        // circuit with other nodes and devices.
        session.load(round % 2 ? divider : saturated);
        if (round % 2) {
            // The fresh load put V1 back to 0 V, so the value expected below comes from this alter
            // alone: round 49 gives 36.75 V at b.
            session.command("alter v1 dc = " + std::to_string(round));
            session.run("op");
            EXPECT_NEAR(session.vector("v(b)")[0], 0.75 * round, 1e-9) << round;
            EXPECT_THROW(session.vector("@m1[gm]"), SpiceError) << "the transistor of the other circuit is gone";
        } else {
            // Seven gate voltages from 0 to 3 V. At the last one Vgs - VTO is 2 V, still below Vds
            // = 3 V, so the saturation formula holds: 0.5 mA * 4 * 1.06 = 2.12 mA, negative as the
            // source delivers it.
            session.run("dc vg 0 3 0.5");
            const std::vector<double> current = session.vector("vd#branch");
            ASSERT_EQ(current.size(), 7u);
            EXPECT_NEAR(current[6], -1e-3 / 2 * 4 * 1.06, 1e-9) << round;
        }
    }
}

TEST(SpiceSession, ReportsNgspiceReasons) {
    Session session;
    EXPECT_THROW(session.run("op"), SpiceError) << "nothing loaded yet";
    session.load(divider);
    try {
        session.run("dc vx 0 5 1");
        // Reached only when run did not throw; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "a sweep of a source that is not there ran";
    } catch (const SpiceError& e) {
        EXPECT_NE(std::string(e.what()).find("\"vx\" is not in the circuit"), std::string::npos) << e.what();
    }
    // A good run after the failed one shows that the session still works, and leaves results
    // behind, so that the next error is about the name of the vector and not about missing
    // results.
    session.run("op");
    try {
        session.vector("v(nowhere)");
        ADD_FAILURE() << "a vector that is not there was read";
    } catch (const SpiceError& e) {
        // The whole message is compared, so a change to its wording has to be made here too.
        EXPECT_EQ(std::string(e.what()), "Vektor v(nowhere) gibt es nicht");
    }
    EXPECT_THROW(session.command("alter rnone = 5"), SpiceError);
    // The first session is still alive here; one made after another has ended is fine, as the echo
    // test below does in its loop. The type differs from SpiceError because this is misuse by the
    // caller.
    EXPECT_THROW(Session second, std::logic_error) << "ngspice's state is one per process";
}

TEST(SpiceSession, KeepsNgspiceOutputOffTheTerminalUnlessEchoed) {
    for (bool echo : {false, true}) {
        // Lives outside the lambda because the session, and its output with it, ends there before
        // the checks run.
        std::string kept;
        const std::string shown = standardErrorOf([&] {
            Session session(echo);
            session.load(divider);
            kept = session.output();
            session.run("op");
        });
        EXPECT_NE(kept.find("Circuit: divider\n"), std::string::npos) << kept;
        if (echo) {
            EXPECT_NE(shown.find("Circuit: divider\n"), std::string::npos) << shown;
        } else {
            // Compared with the empty string, so any line on standard error during start, load,
            // run or end fails the test.
            EXPECT_EQ(shown, "");
        }
    }
}

std::string workingFolder() {
    char path[PATH_MAX];
    return ::getcwd(path, sizeof path) ? path : "";
}

class SpiceSessionInitFiles : public testing::TestWithParam<PlantedInitFiles::Places> {};

// Each case in a process of its own, as ngspice starts once per process: none of the planted
// commands runs, and the working folder, the environment and TMPDIR are as before.
TEST_P(SpiceSessionInitFiles, NoneRuns) {
    TempDir dir;
    // Apart from the planted files, so that the check for an empty folder at the end sees only
    // what the session left there.
    TempDir tmp;
    PlantedInitFiles planted(dir, GetParam());
    std::string why;
    // This case means something only if the home folder can really be replaced; otherwise it is
    // skipped with the reason.
    if (GetParam() == PlantedInitFiles::Places::HomesAndLibrary && !planted.homeReplaced(why)) {
        GTEST_SKIP() << why;
    }
    // The environment and the working folder must be in place before the session is made, since
    // ngspice looks for its init files when it starts.
    planted.applyEnvironment();
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string before = workingFolder();
    ASSERT_EQ(::chdir(planted.workingFolder().c_str()), 0);
    {
        // The inner block ends the session before the checks, so they see the state after its
        // cleanup too.
        Session session;
        session.load(divider);
        session.run("op");
        // V1 is 0 V, so b is 0 V as well; the point is that the simulator really started and ran.
        EXPECT_NEAR(session.vector("v(b)")[0], 0, 1e-12);
    }
    EXPECT_EQ(workingFolder(), planted.workingFolder());
    // Leaves the planted folder before the TempDir objects go out of scope.
    EXPECT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(planted.ran(), std::vector<std::string>{});
    for (const auto& [name, value] : planted.environment()) {
        const char* now = std::getenv(name.c_str());
        // A variable without a value must still be unset, which is not the same as set to an empty
        // string.
        EXPECT_EQ(now != nullptr, value.has_value()) << name;
        if (now != nullptr && value) {
            EXPECT_EQ(std::string(now), *value) << name;
        }
    }
    EXPECT_EQ(dirEntries(tmp.path()), std::vector<std::string>{}) << "the start's folder is gone";
}

INSTANTIATE_TEST_SUITE_P(Places, SpiceSessionInitFiles,
                         testing::Values(PlantedInitFiles::Places::WorkingFolderAndScripts,
                                         PlantedInitFiles::Places::HomesAndLibrary),
                         [](const testing::TestParamInfo<PlantedInitFiles::Places>& info) {
                             return placesName(info.param);
                         });

struct CommandCase {
    const char* name;
    std::vector<std::string> netlist;  // "@" stands for the test's folder
};

// GoogleTest finds this by its name and argument type, and shows the case's name where it prints
// the parameter.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class SpiceSessionCommandLines : public testing::TestWithParam<CommandCase> {};

// ngspice runs a control block, also one in an included file or library, and a netlist titled
// *ng_script as commands: load refuses each before ngspice sees it, and the session goes on.
TEST_P(SpiceSessionCommandLines, AreRefusedAndNothingRuns) {
    TempDir dir;
    // The file ran is the evidence: it exists only if the shell command was carried out.
    const std::string block = ".control\nshell touch " + dir.file("ran") + "\n.endc\n";
    writeFile(dir.file("block.inc"), block);
    writeFile(dir.file("block.lib"), ".lib part\n" + block + ".endl part\n");
    std::vector<std::string> netlist;
    for (std::string line : GetParam().netlist) {
        // The search goes on behind the inserted path, so an @ within the path itself is not
        // replaced again. With the folder /tmp/x, "@/ran" becomes "/tmp/x/ran" and the search
        // resumes at index 6.
        for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + dir.path().size())) {
            line.replace(at, 1, dir.path());
        }
        netlist.push_back(line);
    }
    Session session;
    try {
        session.load(netlist);
        ADD_FAILURE() << "the netlist was taken";
    } catch (const SpiceError& e) {
        EXPECT_NE(std::string(e.what()).find("Zeile "), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fileExists(dir.file("ran")));
    // A refused netlist must leave the session usable, unlike one that ngspice itself fails to
    // parse.
    session.load(divider);
    session.run("op");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpiceSessionCommandLines,
    testing::Values(
        CommandCase{"ControlBlock", {"t", "V1 a 0 1", "R1 a 0 1", ".control", "shell touch @/ran", ".endc"}},
        CommandCase{"IndentedInCapitals", {"t", "V1 a 0 1", "R1 a 0 1", "  .CONTROL", "shell touch @/ran", ".ENDC"}},
        CommandCase{"Exec", {"t", "V1 a 0 1", "R1 a 0 1", ".exec", "shell touch @/ran", ".endc"}},
        CommandCase{"Include", {"t", "V1 a 0 1", "R1 a 0 1", ".include @/block.inc"}},
        CommandCase{"Inc", {"t", "V1 a 0 1", "R1 a 0 1", "\t.inc @/block.inc"}},
        CommandCase{"Library", {"t", "V1 a 0 1", "R1 a 0 1", ".lib @/block.lib part"}},
        CommandCase{"ScriptTitle", {"*ng_script", "shell touch @/ran"}},
        CommandCase{"LineBreakInALine", {"t", "V1 a 0 1", "R1 a 0 1\n.control\nshell touch @/ran\n.endc"}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// A netlist ngspice cannot parse leaves the library unable to go on: the error says why, and
// every later call says that it cannot go on (in a child process, to keep this one usable).
TEST(SpiceSessionDeathTest, UnparsableNetlistEndsTheLibrary) {
    // Failed expectations in the child would not count in this process, so the two findings travel
    // back as the exit status: 0 only if both hold.
    EXPECT_EXIT(
        {
            Session session;
            bool reasonGiven = false;
            try {
                session.load({"broken", ".model N NMOS (LEVEL=3 KP=abc)", "Vd d 0 1", "M1 d d 0 0 N"});
            } catch (const SpiceError& e) {
                reasonGiven = std::string(e.what()).find("Undefined parameter [abc]") != std::string::npos;
            }
            bool refused = false;
            try {
                // This netlist is a valid one, so a refusal can only come from the state the
                // broken one left behind.
                session.load(divider);
            } catch (const SpiceError& e) {
                refused = std::string(e.what()).find("neu gestartet") != std::string::npos;
            }
            std::exit(reasonGiven && refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
