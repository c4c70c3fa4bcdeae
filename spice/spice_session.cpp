#include "spice_session.h"

#include <fcntl.h>
#include <ngspice/sharedspice.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd_io.h"
#include "system_error.h"
#include "termination_signals.h"
#include "unique_fd.h"

namespace spice {

namespace {

// ngspice's callbacks have no object to go to but this: the library itself is one per process.
struct LibraryState {
    // Stays true once set: a later session uses the library that is already running.
    bool started = false;
    bool sessionAlive = false;
    // Nothing sets this back, so every later session in the process is refused too.
    bool unusable = false;  // ngspice asked to be unloaded
    bool echo = false;
    // Kept apart from circuitUsable because a refused netlist must still be removed, but must not
    // be run.
    bool circuitLoaded = false;  // a netlist was sent since the last remcirc
    bool circuitUsable = false;  // and ngspice took it
    std::string output;
    std::vector<std::string> errors;
    std::vector<std::string> diagnostics;
};

LibraryState library;

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (text.size() < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

int receiveLine(char* text, int, void*) {
    // Each line comes with the name of its stream in front, seven characters with the blank.
    // "stderr Error: x" is stored as "Error: x" in output, diagnostics and errors; "stderr
    // Warning: y" reaches output and diagnostics only.
    std::string line = text ? text : "";
    bool toStderr = false;
    if (line.rfind("stdout ", 0) == 0) {
        line.erase(0, 7);
    } else if (line.rfind("stderr ", 0) == 0) {
        line.erase(0, 7);
        toStderr = true;
    }
    library.output += line + "\n";
    if (toStderr && !line.empty()) {
        library.diagnostics.push_back(line);
    }
    if (library.echo) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    // What ngspice writes to its stderr is a warning, an error or the lines that explain one;
    // all but the warnings and notes go into the reason of a failure.
    if (toStderr && !startsWithNoCase(line, "warning") && !startsWithNoCase(line, "note") && !line.empty() &&
        std::find(library.errors.begin(), library.errors.end(), line) == library.errors.end()) {
        library.errors.push_back(line);
    }
    return 0;
}

int receiveStatus(char*, int, void*) {
    return 0;
}

int receiveExit(int, NG_BOOL, NG_BOOL, int, void*) {
    // Only a mark: the exception is thrown later, by the Session method that made the call or by
    // the next one, and not through the library's own frames.
    library.unusable = true;
    return 0;
}

// errors also holds lines that merely explain, and those alone are no failure. One line that
// passes here makes the call fail, and then all lines together form the reason.
bool isFailure(const std::string& line) {
    return startsWithNoCase(line, "error") || startsWithNoCase(line, "fatal") ||
           line.find("aborted") != std::string::npos || line.find("Please check your input") != std::string::npos;
}

void throwIfUnusable() {
    if (library.unusable) {
        throw SpiceError(
            "ngspice kann nach einem früheren Fehler nicht weiterarbeiten; das Programm muss neu "
            "gestartet werden");
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "; ") + line;
    }
    return text;
}

// context, the OS's reason for code, then hint.
[[noreturn]] void throwStartError(const std::string& context, int code, const std::string& hint = "") {
    throw SpiceError(context + ": " + sys::errorText(code) + hint, code);
}

// An environment variable as it was, put back by restore().
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name(name) {
        const char* value = std::getenv(name);
        present = value != nullptr;
        if (present) {
            before = value;
        }
    }
    void restore() const noexcept {
        if (present) {
            ::setenv(name, before.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    const char* name;
    bool present = false;
    std::string before;
};

// The files ngspice reads when its library starts, and runs as commands (shell included):
// spinit from SPICE_SCRIPTS, else from SPICE_LIB_DIR/scripts, else from its installed
// scripts folder; then .spiceinit from the working folder, else from the home folder of the
// password entry (ngspice 39 does not look at HOME for it, nor at spice.rc). While this lives,
// the library starts in a new private folder (mode 0700, in TMPDIR, else /tmp) that holds a
// spinit and a .spiceinit of one comment each: SPICE_SCRIPTS and HOME name it, and it is the working
// folder, so ngspice finds these two and looks nowhere else. finish() puts the working folder and
// the environment back and removes the folder; the termination signals wait meanwhile, so a
// signal cannot leave the folder behind.
class PrivateStart {
public:
    PrivateStart() : scripts("SPICE_SCRIPTS"), home("HOME") {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/veltra-spice-XXXXXX";
        previous = sys::UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!previous) {
            throwStartError("ngspice ließ sich nicht starten: der Arbeitsordner lässt sich nicht merken", errno);
        }
        if (::mkdtemp(pattern.data()) == nullptr) {
            throwStartError("ngspice ließ sich nicht starten: in " + pattern.substr(0, pattern.rfind('/')) +
                                " kann kein eigener Ordner für seinen Start angelegt werden",
                            errno, ". Der Ordner kommt aus TMPDIR (sonst /tmp); ist er beschreibbar?");
        }
        folderPath = pattern;
        folder = sys::UniqueFd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            const int reason = errno;
            ::rmdir(folderPath.c_str());
            throwStartError("ngspice ließ sich nicht starten: " + folderPath, reason);
        }
        // A comment only: ngspice reads it as a script without commands (an empty file would
        // leave it a few bytes it never frees).
        const char comment[] = "* no commands at the start of the library\n";
        for (const char* name : initFiles) {
            sys::UniqueFd file(
                ::openat(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            const sys::IoResult written =
                file ? sys::writeAll(file.get(), comment, sizeof comment - 1) : sys::IoResult{0, errno};
            const int reason = written.ok() ? file.close() : written.error;
            if (reason != 0) {
                removeFolder();
                throwStartError("ngspice ließ sich nicht starten: " + folderPath + "/" + name, reason);
            }
        }
        if (::fchdir(folder.get()) != 0) {
            const int reason = errno;
            removeFolder();
            throwStartError("ngspice ließ sich nicht starten: " + folderPath, reason);
        }
        ::setenv("SPICE_SCRIPTS", folderPath.c_str(), 1);
        ::setenv("HOME", folderPath.c_str(), 1);
    }
    ~PrivateStart() { finish(); }
    PrivateStart(const PrivateStart&) = delete;
    PrivateStart& operator=(const PrivateStart&) = delete;

    // Back to the working folder and the environment from before; 0 or the errno of fchdir.
    int finish() noexcept {
        if (!folder) {
            return 0;
        }
        scripts.restore();
        home.restore();
        const int back = ::fchdir(previous.get()) == 0 ? 0 : errno;
        removeFolder();
        return back;
    }

private:
    void removeFolder() noexcept {
        for (const char* name : initFiles) {
            ::unlinkat(folder.get(), name, 0);
        }
        folder.reset();
        ::rmdir(folderPath.c_str());
    }

    static constexpr const char* initFiles[] = {"spinit", ".spiceinit"};
    sys::BlockTerminationSignals signalsWait;
    SavedVariable scripts;
    SavedVariable home;
    sys::UniqueFd previous;
    sys::UniqueFd folder;
    std::string folderPath;
};

// A netlist line that would make ngspice read another file or run commands: a control block,
// a file included, a library section. ngspice takes them at any indentation and in any case.
bool opensCommandsOrFiles(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return false;
    }
    const std::string rest = line.substr(start);
    for (const char* card : {".control", ".endc", ".exec", ".include", ".inc", ".lib"}) {
        const size_t length = std::strlen(card);
        if (startsWithNoCase(rest, card) &&
            (rest.size() == length || std::isspace(static_cast<unsigned char>(rest[length])))) {
            return true;
        }
    }
    return false;
}

}  // namespace

Session::Session(bool echo) {
    if (library.sessionAlive) {
        throw std::logic_error("ngspice läuft in diesem Prozess schon in einer anderen Sitzung");
    }
    throwIfUnusable();
    library.echo = echo;
    library.output.clear();
    library.errors.clear();
    library.diagnostics.clear();
    if (!library.started) {
        PrivateStart start;
        const int status = ngSpice_Init(receiveLine, receiveStatus, receiveExit, nullptr, nullptr, nullptr, nullptr);
        // From here ngspice is started: whatever happens next, it must not be started again.
        library.started = true;
        if (const int reason = start.finish()) {
            throwStartError("ngspice ist gestartet, aber der Arbeitsordner lässt sich nicht wieder einstellen", reason);
        }
        if (status != 0) {
            library.unusable = true;
            throw SpiceError("ngspice ließ sich nicht starten: " + joined(library.errors));
        }
    }
    library.sessionAlive = true;
    lastOutput = library.output;
}

Session::~Session() {
    library.echo = false;
    // After its request to be unloaded ngspice is not called any more; only the flags are reset.
    if (!library.unusable) {
        char destroy[] = "destroy all";
        ngSpice_Command(destroy);
        if (library.circuitLoaded) {
            char remove[] = "remcirc";
            ngSpice_Command(remove);
        }
    }
    library.circuitLoaded = false;
    library.circuitUsable = false;
    library.sessionAlive = false;
}

// Does not judge the result: callers ask throwIfErrors afterwards. Since each call starts with
// empty lists, the errors are those of the latest command only. The text is copied because
// ngSpice_Command takes a writable, zero-terminated string.
void Session::execute(const std::string& line) {
    library.output.clear();
    library.errors.clear();
    library.diagnostics.clear();
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    ngSpice_Command(text.data());
    lastOutput = library.output;
    lastDiagnostics = library.diagnostics;
}

void Session::throwIfErrors(const std::string& what) const {
    if (library.unusable || std::any_of(library.errors.begin(), library.errors.end(), isFailure)) {
        // The text of ngspice goes first; what is used only when it gave none.
        throw SpiceError(library.errors.empty() ? what : joined(library.errors));
    }
}

void Session::load(const std::vector<std::string>& lines) {
    throwIfUnusable();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find_first_of("\n\r") != std::string::npos) {
            throw SpiceError("Zeile " + std::to_string(i + 1) + " der Schaltung enthält einen Zeilenumbruch");
        }
        if (i == 0 ? startsWithNoCase(line, "*ng_script") : opensCommandsOrFiles(line)) {
            throw SpiceError("Zeile " + std::to_string(i + 1) + " der Schaltung (" + line +
                             ") würde ngspice Befehle ausführen oder Dateien lesen lassen; das nimmt "
                             "diese Sitzung nicht an");
        }
    }
    // Each netlist sent is a circuit of its own in ngspice; the one before goes first.
    execute("destroy all");
    if (library.circuitLoaded) {
        execute("remcirc");
        library.circuitLoaded = false;
        library.circuitUsable = false;
    }
    std::vector<std::vector<char>> copies;
    for (const std::string& line : lines) {
        copies.emplace_back(line.begin(), line.end());
        copies.back().push_back('\0');
    }
    const bool ended = !lines.empty() && startsWithNoCase(lines.back(), ".end") && lines.back().size() == 4;
    if (!ended) {
        const std::string end = ".end";
        copies.emplace_back(end.begin(), end.end());
        copies.back().push_back('\0');
    }
    std::vector<char*> array;
    for (std::vector<char>& copy : copies) {
        array.push_back(copy.data());
    }
    array.push_back(nullptr);
    library.output.clear();
    library.errors.clear();
    library.diagnostics.clear();
    const int status = ngSpice_Circ(array.data());
    library.circuitLoaded = true;
    lastOutput = library.output;
    lastDiagnostics = library.diagnostics;
    if (status != 0 || library.unusable) {
        throw SpiceError(library.errors.empty() ? "ngspice hat die Schaltung nicht angenommen"
                                                : joined(library.errors));
    }
    throwIfErrors("ngspice hat die Schaltung nicht angenommen");
    library.circuitUsable = true;
}

void Session::run(const std::string& analysis) {
    throwIfUnusable();
    if (!library.circuitUsable) {
        throw SpiceError("keine Schaltung geladen");
    }
    // Drops the results of earlier analyses, so the plot found below can only come from this one.
    // It is a command of its own, and its lines are cleared before the analysis starts.
    execute("destroy all");
    execute(analysis);
    throwIfErrors("die Analyse \"" + analysis + "\" ist fehlgeschlagen");
    const char* plot = ngSpice_CurPlot();
    // "const" is the plot of ngspice's built-in constants, which is the current one when an
    // analysis left no results.
    if (plot == nullptr || std::strcmp(plot, "const") == 0) {
        throw SpiceError(library.errors.empty() ? "die Analyse \"" + analysis + "\" hat keine Ergebnisse geliefert"
                                                : joined(library.errors));
    }
}

std::vector<double> Session::vector(const std::string& name) const {
    throwIfUnusable();
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    library.errors.clear();
    const pvector_info info = ngGet_Vec_Info(text.data());
    if (info == nullptr || info->v_length < 0) {
        throw SpiceError("Vektor " + name + " gibt es nicht");
    }
    std::vector<double> values(static_cast<size_t>(info->v_length));
    for (size_t i = 0; i < values.size(); ++i) {
        // For complex data only the real part is taken. The values are copied because the array
        // belongs to ngspice and goes away with the next "destroy all".
        values[i] = info->v_realdata ? info->v_realdata[i] : info->v_compdata[i].cx_real;
    }
    return values;
}

// Unlike run, this asks for no circuit and leaves earlier results in place, so it suits changes
// such as "alter" between two runs.
void Session::command(const std::string& line) {
    throwIfUnusable();
    execute(line);
    throwIfErrors("der Befehl \"" + line + "\" ist fehlgeschlagen");
}

}  // namespace spice

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer by __has_feature, GCC by __SANITIZE_ADDRESS__. The tests are nested
// because a compiler without __has_feature could not parse the inner one.
#define SPICE_SESSION_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SPICE_SESSION_ASAN)
// ngspice keeps part of a netlist it has refused for good (after "cannot recover"); that memory
// is the library's own, not a leak of its callers.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this function by its name. The pattern hides each leak with the
    // library in its allocation stack, not just those of refused netlists.
    return "leak:libngspice.so\n";
}
#endif
