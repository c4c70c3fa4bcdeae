#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

// Runs the real kurvix in a scratch directory. Its PATH holds a recording stand-in
// named gnuplot that saves what gnuplot would receive and the curve files it could read,
// and that finishes the new output file of a file terminal in the working folder.
class KurvixRun {
public:
    enum class Gnuplot { Recording, Real, Missing };
    explicit KurvixRun(Gnuplot gnuplot = Gnuplot::Recording);

    // Writes fileBytes as data.zmf and runs kurvix --in data.zmf args...
    ProcessResult plot(const std::string& fileBytes, const std::vector<std::string>& args = {},
                       ProcessOptions options = {});
    // Runs kurvix with exactly these arguments.
    ProcessResult run(const std::vector<std::string>& args, ProcessOptions options = {});
    // The command line and the options run uses, for starting kurvix in other ways.
    static std::vector<std::string> commandLine(const std::vector<std::string>& args);
    ProcessOptions withEnvironment(ProcessOptions options) const;

    std::string received() const { return readFile(dir.file("record/commands")); }
    std::string script() const { return readFile(dir.file("gnuplotscript.gp")); }
    std::string recordedCurveFile(int index) const;
    std::string tmpDir() const { return dir.file("tmp"); }
    // The run's own folder in tmpDir, as the script names it; empty when it names none.
    std::string runFolder() const;
    std::string binDir() const { return dir.file("bin"); }
    const TempDir& scratch() const { return dir; }

private:
    TempDir dir;
    Gnuplot gnuplot;
};
