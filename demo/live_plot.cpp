#include "live_plot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>

#include "captured_family.h"
#include "child_process.h"
#include "command_line.h"
#include "display.h"
#include "fd_io.h"
#include "file_logic.h"
#include "gnuplot_logic.h"
#include "kurvixfile.h"
#include "measurement_file.h"
#include "plot_options.h"
#include "system_error.h"

namespace {

const char* const familyName = "/familie.zmf";
// A whole family of the demo is 256 + 64 * 1024 * 4 bytes at most.
constexpr size_t familyLimit = 1 << 20;

void say(const std::string& text) {
    std::cerr << "[Veltra] Live-Ansicht: " << text << std::endl;
}

std::string temporaryParent() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && *value != '\0' ? value : "/tmp";
}

void removeFolder(const std::string& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The plotter's side: each family it is told of, drawn into one gnuplot.
class Plotter {
public:
    Plotter(std::string folder, std::vector<std::string> arguments)
        : folder(std::move(folder)), options(parsePlotOptions(splitOptionValues(arguments))) {
        options.display = sys::displayAvailable();
    }

    // Draws the family in the folder now; after a failure, draws no more.
    void draw() {
        if (!drawing) {
            return;
        }
        try {
            drawFamily();
        } catch (const std::exception& e) {
            say(e.what());
            stop();
        }
    }

    // Closes gnuplot's input; a gnuplot that does not end then is ended by signals.
    void stop() noexcept {
        drawing = false;
        gnuplot.reset();
    }

private:
    void drawFamily() {
        sys::UniqueFd in(::open((folder + familyName).c_str(), O_RDONLY | O_CLOEXEC));
        std::string bytes;
        if (!in || sys::readAll(in.get(), bytes, familyLimit).error != 0) {
            sys::throwSystemError("Messung so weit nicht lesbar", errno);
        }
        if (bytes.size() <= zmf::headerSize) {
            return;  // no curve yet
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        Reports reports;
        const DataHeader header = FileLogic::decodeHeader(data, bytes.size(), reports);
        const CurveRecords records = decodeBody(header, data + zmf::headerSize, bytes.size() - zmf::headerSize);
        // Each drawing has curve files of its own, so none changes while gnuplot may still read it.
        const std::vector<std::string> paths =
            curveFilePaths(folder + "/" + std::to_string(++drawings) + "-kurve", records.curveIndices());
        for (size_t i = 0; i < paths.size(); ++i) {
            const CurveSpan& curve = records.curves()[i];
            sys::UniqueFd out(::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!out || sys::writeAll(out.get(), records.bytes(curve), zmf::pointSize * curve.count).error != 0) {
                sys::throwSystemError("Kurvendatei " + paths[i] + " nicht geschrieben", errno);
            }
        }
        PlotTarget target;
        const std::vector<std::string> commands =
            buildCommandList(header, outline(records, options.legend), options, paths, std::rand, reports, &target);
        if (target.toFile()) {
            say("eine Datei (" + target.output + ") zeichnet kurvix erst am Ende");
            stop();
            return;
        }
        if (!gnuplot) {
            sys::ChildOptions childOptions;
            childOptions.searchPath = true;
            childOptions.pipeInput = true;
            gnuplot.emplace(sys::ChildProcess::start("gnuplot", {"gnuplot"}, childOptions));
        }
        std::string text;
        for (const std::string& command : commands) {
            text += command;
        }
        const int failed = sys::writeAllToPipe(gnuplot->input().get(), text).error;
        if (failed != 0) {
            throw sys::SystemError("gnuplot hat geendet; es wird nicht mehr gezeichnet", failed);
        }
    }

    std::string folder;
    PlotOptions options;
    std::optional<sys::ChildProcess> gnuplot;
    unsigned drawings = 0;
    bool drawing = true;
};

// Waits for the next notices on the channel: true when there were some (all of them taken),
// false at its end.
bool nextNotices(int channel) {
    char notices[256];
    ssize_t got = 0;
    while ((got = ::read(channel, notices, sizeof notices)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        return false;
    }
    pollfd more{channel, POLLIN, 0};
    while (::poll(&more, 1, 0) > 0) {
        got = ::read(channel, notices, sizeof notices);
        if (got == 0) {
            return false;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void runPlotter(int channel, const std::string& folder, std::vector<std::string> arguments) {
    // The demo's other descriptors (the board's line above all) stay the demo's alone.
    if (channel > 3) {
        ::close_range(3, static_cast<unsigned>(channel) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(channel) + 1, ~0U, 0);
    // The demo takes the stop signals and then closes the channel; a terminal's signals, which
    // reach the whole group, must not end the plotter before it has cleaned up.
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) {
        std::signal(signal, SIG_IGN);
    }
    std::signal(SIGTERM, SIG_DFL);
    // The drawing (and gnuplot, which inherits it) yields the processor to the capture.
    errno = 0;
    if (::nice(10) == -1 && errno != 0) {
        say(std::string("zeichnet ohne niedrigere Priorität: ") + std::strerror(errno));
    }
    {
        Plotter plotter(folder, std::move(arguments));
        // At the channel's end the capture is over: kurvix draws the final plot, so a drawing
        // still due is dropped.
        while (nextNotices(channel)) {
            plotter.draw();
        }
        plotter.stop();
    }
    removeFolder(folder);
    ::_exit(0);
}

}  // namespace

LivePlot::LivePlot(std::vector<std::string> kurvixArguments) {
    std::string pattern = temporaryParent() + "/veltra-live-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        say("kein Ordner in " + temporaryParent() + ": " + std::strerror(errno) + "; es wird erst am Ende gezeichnet");
        return;
    }
    folder = pattern;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        say(std::string("kein Kanal: ") + std::strerror(errno) + "; es wird erst am Ende gezeichnet");
        close();
        return;
    }
    sys::UniqueFd plotterEnd(ends[0]);
    channel = sys::UniqueFd(ends[1]);
    std::cout << std::flush;
    std::cerr << std::flush;
    const pid_t pid = sys::forkRunning([&] {
        channel.release();
        ::close(ends[1]);
        runPlotter(plotterEnd.get(), folder, std::move(kurvixArguments));
    });
    if (pid < 0) {
        say(std::string("kein Prozess: ") + std::strerror(errno) + "; es wird erst am Ende gezeichnet");
        close();
        return;
    }
    plotter = pid;
}

LivePlot::~LivePlot() {
    close();
}

void LivePlot::show(const KurvixFile& family) noexcept {
    if (!channel) {
        return;
    }
    try {
        KurvixFile copy = family;
        copy.writeToFile(folder + familyName);
    } catch (const std::exception& e) {
        say(e.what());
        close();
        return;
    }
    const char notice = 'n';
    if (::send(channel.get(), &notice, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
        errno != EINTR) {
        // The plotter has gone; what it was drawing is gone with it.
        close();
    }
}

void LivePlot::close() noexcept {
    channel.reset();
    if (plotter > 0) {
        int status = 0;
        pid_t ended = 0;
        for (int pause = 0; pause < 500 && (ended = ::waitpid(plotter, &status, WNOHANG)) == 0; ++pause) {
            ::usleep(10000);
        }
        if (ended == 0) {
            ::kill(plotter, SIGKILL);
            while (::waitpid(plotter, &status, 0) < 0 && errno == EINTR) {
            }
        }
        plotter = 0;
    }
    if (!folder.empty()) {
        removeFolder(folder);
        folder.clear();
    }
}

void LivePlot::follow(CapturedFamily& family) {
    family.setObserver([this](const CapturedFamily& sofar) { show(sofar.file()); });
}

std::unique_ptr<LivePlot> drawWhileMeasured(bool live, const std::vector<std::string>& kurvixArguments) {
    return live ? std::make_unique<LivePlot>(kurvixArguments) : nullptr;
}
