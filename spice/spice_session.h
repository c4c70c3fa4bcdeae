#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// ngspice's shared library, run in this process: load a netlist, run an analysis, read its
// vectors. Meant to be used many times over: loading a small circuit and running a DC sweep of
// a thousand points take a few milliseconds.
//
// What is safe:
// - One Session at a time per process, because ngspice keeps its circuits and results in
//   global state; a second one while the first lives throws std::logic_error. Another may be
//   made after the first is gone.
// - Calls from one thread only; every call runs synchronously and returns when ngspice is done
//   (no background thread).
// - Each analysis replaces the results of the one before: vectors are read after run() and
//   before the next run() or load().
// - ngspice's own output (its stdout and stderr lines) is kept, not printed, unless echo is on;
//   output() gives the lines of the latest call.
// - A netlist that ngspice cannot parse can leave the library unable to go on (ngspice then
//   asks to be unloaded). From then on every call throws SpiceError saying so: the process has
//   to end, a new Session does not help.
//
// What ngspice never reads or runs here:
// - No init file. When its library starts, ngspice runs the commands of the file spinit (from
//   SPICE_SCRIPTS, else SPICE_LIB_DIR/scripts, else its installed scripts folder) and of
//   .spiceinit in the working folder, else in the home folder of the user's password entry;
//   these may hold shell commands, and a .spiceinit in a shared folder may be anyone's. The
//   first Session therefore starts the library in a private folder of its own (a new one in
//   TMPDIR, else /tmp, mode 0700) that holds a spinit and a .spiceinit of a comment only: for the
//   few milliseconds of the start, SPICE_SCRIPTS and HOME name that folder and it is the
//   working folder. Then the working folder and both variables are as before, the folder is
//   removed, and the termination signals that came meanwhile are delivered. What the installed
//   spinit would add (XSPICE code models, aliases) no circuit of this toolchain uses. The
//   working folder changes only in that moment, and only the calling thread should be running.
// - No netlist line that runs commands or reads files: load() refuses control blocks
//   (.control, .endc, .exec), included files and libraries (.include, .inc, .lib) and a title
//   that makes the netlist a script (*ng_script). command() does run any command, ngspice's
//   shell included: it is for the caller's own commands, never for text from a file.
namespace spice {

// A failure as ngspice reported it. what() holds ngspice's own error lines, joined by "; ",
// or, where ngspice said nothing, a German description of what went wrong. code() is the OS
// error number behind a failure to start the library (its private folder), else 0.
class SpiceError : public std::runtime_error {
public:
    explicit SpiceError(const std::string& what, int code = 0) : std::runtime_error(what), errorCode(code) {}

    int code() const noexcept { return errorCode; }

private:
    int errorCode;
};

class Session {
public:
    // Starts ngspice (once per process; later sessions reuse the started library), without any
    // init file (see above). With echo, every line ngspice writes also goes to standard error as
    // it comes.
    // Throws std::logic_error while another Session exists, SpiceError when ngspice does not
    // start (with code() the errno when its private folder cannot be made or left).
    explicit Session(bool echo = false);
    // Removes the loaded circuit and the results; never throws.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Replaces the loaded circuit by this netlist: the first line is the title, the rest as
    // in a netlist file (one element, model or dot line each; "+" continuation lines are
    // allowed). A last ".end" is added when missing. Control blocks, included files and
    // libraries are refused (see above): run analyses with run().
    // Throws SpiceError with ngspice's errors when the netlist is refused, and without giving it
    // to ngspice when a line holds a line break, a control block, an included file or library,
    // or the title is "*ng_script".
    void load(const std::vector<std::string>& lines);

    // Runs one analysis on the loaded circuit, written as ngspice's command for it, e.g.
    // "op" or "dc vsup 0 5 0.01" (volts, amperes or ohms of the swept source or resistor).
    // The results of earlier analyses are dropped first.
    // Throws SpiceError when there is no circuit, the analysis fails (no convergence, an
    // unknown source) or gives no results.
    void run(const std::string& analysis);

    // A vector of the latest analysis by ngspice's name: "v(d)" (volts), "vsup#branch"
    // (amperes, flowing into the source's + terminal), the sweep of a dc analysis as
    // "v-sweep" or "i-sweep", or a device value such as "@m1[gm]" (siemens) or "@m1[id]"
    // (amperes), which must have been named by save(...) before run(). An operating point
    // gives vectors of one value, a sweep one value per step. Real part only.
    // Throws SpiceError when the vector does not exist.
    std::vector<double> vector(const std::string& name) const;

    // Any other ngspice command, e.g. "alter vgate dc = 2.5", "alter @m1[w] = 20u",
    // "save all @m1[gm]" or "option reltol=1e-6". Throws SpiceError when ngspice reports an error.
    void command(const std::string& line);

    // The lines ngspice wrote during the latest call, each ending with "\n".
    const std::string& output() const { return lastOutput; }
    // Of these, the ones ngspice wrote to its standard error: after a call that did not
    // throw, its warnings (a model parameter it does not know and ignores, for instance).
    const std::vector<std::string>& diagnostics() const { return lastDiagnostics; }

private:
    void execute(const std::string& line);
    void throwIfErrors(const std::string& what) const;

    std::string lastOutput;
    std::vector<std::string> lastDiagnostics;
};

}  // namespace spice
