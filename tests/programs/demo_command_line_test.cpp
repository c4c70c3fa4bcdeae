// veltra-demo's choice of adapter, its list of adapters and its named captures, through the
// real programs: veltra-sim, the demo, kurvix with the recording gnuplot of KurvixRun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "kurvix_run.h"
#include "live_process.h"
#include "sim_process.h"
#include "wire.h"

namespace {

class DemoCommandLine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0);
        ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", kurvix.scratch().file("veltra-fit").c_str()), 0);
    }

    // The demo in the scratch folder; env holds VELTRA_DEVICE when the test sets it.
    ProcessOptions options(const std::optional<std::string>& veltraDevice) const {
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = veltraDevice;
        return kurvix.withEnvironment(options);
    }

    ProcessResult demo(const std::vector<std::string>& args, const std::optional<std::string>& veltraDevice) {
        std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, options(veltraDevice));
    }

    std::string path(const std::string& name) const { return kurvix.scratch().file(name); }

    KurvixRun kurvix;
};

// The requests a board logged; its last line, the state at its end, is none.
size_t requestsIn(const std::string& logPath) {
    size_t requests = 0;
    for (const std::string& line : logLines(logPath)) {
        requests += line.rfind("state:", 0) != 0;
    }
    return requests;
}

// --device wins over VELTRA_DEVICE: the start-up names it, and only that board is asked.
TEST_F(DemoCommandLine, DeviceOptionWinsOverTheEnvironment) {
    SimProcess fromEnvironment({"--log", path("env.log")});
    SimProcess fromOption({"--log", path("option.log")});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--device", fromOption.device()},
                                                 {"-d", fromOption.device(), "selbsttest"},
                                                 {"selbsttest", "--device=" + fromOption.device()}}) {
        ProcessResult result = demo(args, fromEnvironment.device());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, startLines(fromOption.device()) + "Schluss.\n") << args[0];
    }
    fromEnvironment.stop();
    fromOption.stop();
    EXPECT_EQ(requestsIn(path("env.log")), 0u);
    EXPECT_GT(requestsIn(path("option.log")), 0u);
}

std::string listLine(const std::string& out, const std::string& label) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(label, 0) == 0) {
            return line;
        }
    }
    return "";
}

termios lineSettings(const std::string& device) {
    termios settings{};
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << device;
    EXPECT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    return settings;
}

// Each adapter with what the demo's own lock finds; a program holding one captures on
// undisturbed while the list is taken again and again, and its line settings stay.
TEST_F(DemoCommandLine, ListDevicesShowsFreeBusyAndUnusableWithoutDisturbingTheHolder) {
    SimProcess held({"--log", path("board.log"), "--pace"});
    SimProcess free;
    writeFile(path("no-tty"), "a plain file");
    ::symlink(held.device().c_str(), path("held-link").c_str());

    LiveProcess holder({BIN_DIR "/veltra-demo", "kennlinie1"}, options(held.device()));
    holder.closeInput();
    ASSERT_TRUE(holder.waitForOutput("\x1b[1K\r12.5%", 60000));
    const termios before = lineSettings(held.device());
    ProcessResult listed;
    for (int round = 0; round < 5; ++round) {
        listed = demo({"--list-devices", "--device", path("held-link")}, free.device());
        ASSERT_EQ(listed.status, 0) << listed.err;
    }
    const termios after = lineSettings(held.device());
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the look changed the holder's line settings";
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listLine(listed.out, "--device "), "--device " + path("held-link") + " -> " + held.device() +
                                                     ": belegt (von einem anderen Programm benutzt)");
    EXPECT_EQ(listLine(listed.out, "VELTRA_DEVICE="), "VELTRA_DEVICE=" + free.device() + ": frei");

    const ProcessResult capture = holder.finish(60000);
    held.stop();
    EXPECT_EQ(capture.status, 0) << capture.err;
    // No byte went astray: every sequence arrived whole, as the board logged it.
    const std::string file = readFile(path("test_plot"));
    EXPECT_EQ(file.size(), 256u + 9u * 1024u * 4u);

    for (const auto& [device, reason] :
         {std::pair<std::string, std::string>{path("no-tty"),
                                              "Inappropriate ioctl for device. Der Pfad ist kein "
                                              "serielles Gerät."},
          {path("missing"), "No such file or directory"}}) {
        ProcessResult result = demo({"--list-devices", "-d", device}, std::nullopt);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(listLine(result.out, "--device "), "--device " + device + ": nicht zu öffnen: " + reason);
    }
}

// With nothing to see the list still succeeds and says how to start the virtual board.
TEST_F(DemoCommandLine, ListDevicesWithNoneSaysHowToStartTheVirtualBoard) {
    glob_t found{};
    const bool adapters = ::glob("/dev/tty{USB,ACM}*", GLOB_BRACE, nullptr, &found) == 0 ||
                          ::glob("/dev/serial/by-id/*", 0, nullptr, &found) == 0;
    ::globfree(&found);
    if (adapters) {
        GTEST_SKIP() << "this machine has serial adapters";
    }
    ProcessResult result = demo({"--list-devices"}, std::nullopt);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Kein Adapter gefunden: ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("veltra-sim --link /tmp/veltra &"), std::string::npos) << result.out;
}

// --output names the capture, kurvix plots that file, and a second capture says that it
// replaced the first; the partial file of a failed capture is FILE.teil.
TEST_F(DemoCommandLine, OutputNamesTheCaptureAndItsReplacementIsReported) {
    SimProcess sim;
    const std::string replaced = "[Veltra] Hinweis: die vorhandene Datei messung.zmf wurde ersetzt.\n";
    ProcessResult first = demo({"--output", "messung.zmf", "kennlinie1"}, sim.device());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out.find(replaced), std::string::npos);
    EXPECT_EQ(readFile(path("messung.zmf")).size(), 256u + 9u * 1024u * 4u);
    EXPECT_FALSE(fileExists(path("test_plot")));
    // kurvix ended with 0 on the file it was given, which is no test_plot.
    EXPECT_NE(kurvix.received().find("set xlabel 'U_{DS} [V]'"), std::string::npos);

    ProcessResult second = demo({"kennlinie2", "-o", "messung.zmf"}, sim.device());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find(replaced), std::string::npos) << second.out;
    EXPECT_EQ(readFile(path("messung.zmf"))[18], 2) << "the second capture is in the file";
}

TEST_F(DemoCommandLine, PartialCaptureGoesBesideTheNamedFile) {
    SimProcess sim({"--silent-from", "20"});
    writeFile(path("messung.zmf.teil"), "an older partial capture");
    ProcessResult result = demo({"--output=messung.zmf", "kennlinie1"}, sim.device());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("[Veltra] Hinweis: die vorhandene Datei messung.zmf.teil wurde ersetzt.\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" gesichert in messung.zmf.teil\n"), std::string::npos) << result.err;
    EXPECT_GT(readFile(path("messung.zmf.teil")).size(), 256u);
    EXPECT_FALSE(fileExists(path("messung.zmf")));
    EXPECT_FALSE(fileExists(path("test_plot.teil")));
}

// kennwerte's model card and model curves follow the capture's name, and kurvix overlays them.
TEST_F(DemoCommandLine, KennwerteResultsFollowTheOutputName) {
    SimProcess sim({"--noise", "2", "--seed", "4"});
    ProcessResult result = demo({"-o", "transistor.zmf", "kennwerte"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* name : {"transistor.zmf", "transistor.lib", "transistor-modell.zmf"}) {
        EXPECT_TRUE(fileExists(path(name))) << name;
    }
    for (const char* name : {"kennwerte.zmf", "kennwerte.lib", "kennwerte-modell.zmf"}) {
        EXPECT_FALSE(fileExists(path(name))) << name;
    }
    EXPECT_NE(kurvix.script().find("tempfileoverlay0"), std::string::npos);
}

}  // namespace

namespace {

// kennwerte --modell 3: the card of a SPICE device on the virtual board, fitted by veltra-fit
// with ngspice, and its simulated curves overlaid; --modell only with kennwerte, as 1 or 3.
TEST_F(DemoCommandLine, KennwerteWithTheLevel3Card) {
    const std::string card = path("device.lib");
    writeFile(card, ".model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=0.1 THETA=0.2 VMAX=1500)\n");
    SimProcess sim({"--spice", card, "--noise", "2", "--seed", "4"});
    ProcessResult result = demo({"kennwerte", "--modell", "3"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Modell: ngspice LEVEL=3, "), std::string::npos) << result.out;
    EXPECT_NE(readFile(path("kennwerte.lib")).find("\n.model VELTRA_N NMOS (LEVEL=3 VTO="), std::string::npos);
    EXPECT_NE(readFile(path("kennwerte.json")).find("{\"model\": \"LEVEL3\", "), std::string::npos);
    EXPECT_NE(kurvix.script().find("tempfileoverlay0"), std::string::npos);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"kennlinie1", "--modell", "3"}, {"kennwerte", "--modell", "2"}}) {
        const ProcessResult wrong = demo(args, sim.device());
        EXPECT_EQ(wrong.status, 2) << args[0];
        EXPECT_NE(wrong.err.find("--modell"), std::string::npos) << wrong.err;
    }
}

}  // namespace
