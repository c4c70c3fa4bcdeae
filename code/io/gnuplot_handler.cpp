#include "gnuplot_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "child_process.h"
#include "console.h"
#include "fd_io.h"
#include "kurvix_error.h"
#include "replace_file.h"
#include "unique_fd.h"

namespace {

const char* const scriptName = "gnuplotscript.gp";

[[noreturn]] void failConnect(int reason) {
    throw KurvixError(std::string("Verbindung zu gnuplot konnte nicht hergestellt werden.\n") +
                          "Kurvix: gnuplot konnte nicht gestartet werden: " + std::strerror(reason) +
                          ". Ist gnuplot installiert und im Suchpfad (PATH)?\n",
                      1);
}

std::string joined(const std::vector<std::string>& commands) {
    std::string text;
    for (const std::string& command : commands) {
        text += command;
    }
    return text;
}

void writeCommands(std::FILE* stream, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        std::fwrite(command.data(), 1, command.size(), stream);
    }
    std::fflush(stream);
}

[[noreturn]] void failScript(const char* what, int reason) {
    throw KurvixError(std::string("Kurvix: gnuplot Skript (.gp-Datei) konnte nicht ") + what + " werden.\n" +
                          scriptName + ": " + writeFailureText(reason) + "\n",
                      1);
}

[[noreturn]] void refuseScriptNode(const char* kind) {
    throw KurvixError(std::string("Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\nKurvix: ") +
                          scriptName + " ist keine reguläre Datei, sondern " + kind +
                          ", und wird nicht ersetzt. Entfernen Sie den Eintrag aus dem Arbeitsordner oder starten "
                          "Sie kurvix in einem anderen.\n",
                      1);
}

// Only a regular file at the script's name is replaced. A FIFO would hold the run up, a
// device would be written to, and a link, whoever made it, may lead anywhere: each is left as
// it is. A node put there after this look is still refused by the replacement itself, which
// never writes through anything and renames over a link only.
void checkScriptPath() {
    struct stat found {};
    if (::lstat(scriptName, &found) != 0) {
        if (errno != ENOENT) {
            failScript("erstellt", errno);
        }
        return;
    }
    if (S_ISLNK(found.st_mode)) {
        refuseScriptNode("ein symbolischer Link");
    }
    if (!S_ISREG(found.st_mode)) {
        refuseScriptNode(sys::nodeKind(found.st_mode));
    }
}

// Passes what gnuplot draws on its standard output on to the run's own, so that a failed
// write (standard output closed, a full disk, a file size limit) is known. After one, the rest
// is read and dropped, so that gnuplot ends as usual. A reader that has gone ends the run with
// SIGPIPE, as it ends any program that writes.
class Relay {
public:
    explicit Relay(sys::UniqueFd drawing) : from(std::move(drawing)), thread([this] { pass(); }) {}
    ~Relay() { finish(); }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Waits for the end of gnuplot's output; the errno of the first failure, or 0.
    int finish() {
        if (thread.joinable()) {
            thread.join();
        }
        return failure;
    }

private:
    // Each piece is passed on as it comes, so that the drawing shows before the prompt.
    void pass() {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::read(from.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            if (failure == 0) {
                failure = sys::writeAll(1, buffer, static_cast<size_t>(got)).error;
            }
        }
    }

    sys::UniqueFd from;
    int failure = 0;
    std::thread thread;
};

}  // namespace

GnuplotHandler::GnuplotHandler() = default;

GnuplotHandler::GnuplotHandler(std::FILE* stream) : target(stream) {}

GnuplotHandler::GnuplotHandler(int fd) : targetFd(fd) {}

GnuplotHandler::~GnuplotHandler() = default;

void GnuplotHandler::startGnuplot(std::vector<std::string> commands, bool relayDrawing) {
    if (target != nullptr) {
        writeCommands(target, commands);
        return;
    }
    if (targetFd >= 0) {
        sys::writeAll(targetFd, joined(commands));
        return;
    }
    sys::ChildOptions options;
    options.searchPath = true;
    options.pipeInput = true;
    options.pipeOutput = relayDrawing;
    options.endOnExit = true;
    // The relay goes after gnuplot, whose end closes the drawing's pipe.
    std::unique_ptr<Relay> relay;
    sys::ChildProcess gnuplot;
    try {
        gnuplot = sys::ChildProcess::start("gnuplot", {"gnuplot"}, options);
    } catch (const sys::SystemError& error) {
        failConnect(error.code());
    }
    if (relayDrawing) {
        relay = std::make_unique<Relay>(std::move(gnuplot.output()));
    }
    // A gnuplot that ends early must not end the run: its status tells.
    sys::writeAllToPipe(gnuplot.input().get(), joined(commands));
    if (waitForUser) {
        std::cout << "weiter mit 'e'" << std::endl;
        std::getchar();
    }
    // Closing its input ends gnuplot, as at the end of a script.
    const sys::ExitStatus status = gnuplot.wait();
    const int drawingFailure = relay ? relay->finish() : 0;
    if (!status.success()) {
        // gnuplot takes SIGXFSZ's default action: a file size limit ends it as it writes.
        const std::string limit = status.signaled() && status.signal() == SIGXFSZ
                                      ? "Kurvix: Die Grenze für die Dateigröße (ulimit -f) ist erreicht.\n"
                                      : "";
        throw KurvixError("Kurvix: gnuplot " + sys::describeEnd(status) + ".\n" + limit, 1);
    }
    if (drawingFailure != 0) {
        throw KurvixError(std::string("Kurvix: Die Zeichnung kann nicht auf die Standardausgabe geschrieben werden: ") +
                              writeFailureText(drawingFailure) + "\n",
                          1);
    }
}

// Written whole beside the old script and renamed over it, so that a failed write leaves the
// old one as it was.
void GnuplotHandler::writeScript(std::vector<std::string> commands) {
    checkScriptPath();
    try {
        sys::replaceFile(scriptName, joined(commands));
    } catch (const sys::ReplaceError& error) {
        if (error.step() == "wird nicht ersetzt") {
            // Something other than a regular file came after the look above.
            throw KurvixError(std::string(
                                  "Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\nKurvix: ") +
                                  error.what() + ".\n",
                              1);
        }
        failScript(error.step() == "Schreiben fehlgeschlagen" ? "geschrieben" : "erstellt", error.code());
    }
}
