#include "kurvix_run.h"

#include <sys/stat.h>

#include <utility>

namespace {

// For a file terminal it also writes what gnuplot would finish the output with, into the
// new file that kurvix, its parent, made for it beside the output (in the working folder
// here, named OUTPUT.neuPID-N with kurvix's PID), so that the run can end as a real plot does;
// other new files in the folder (a board's log that is being written) are none of its business.
const char* const recordingGnuplot =
    "#!/bin/sh\n"
    "cat > \"$KURVIX_RECORD/commands\"\n"
    "cp \"$TMPDIR\"/*/tempfile* \"$KURVIX_RECORD/\" 2>/dev/null\n"
    "for new in *.neu$PPID-[0-9]*; do\n"
    "  [ -f \"$new\" ] || continue\n"
    "  case $(sed -n 's/^set terminal //p' \"$KURVIX_RECORD/commands\" | tail -n 1) in\n"
    "    svg) printf '<svg>\\n</svg>\\n' ;;\n"
    "    pdf|pdfcairo) printf '%%PDF-1.4\\n%%%%EOF\\n' ;;\n"
    "    *) printf '\\211PNG\\r\\n\\032\\n\\0\\0\\0\\0IEND\\256B`\\202' ;;\n"
    "  esac > \"$new\"\n"
    "done\n"
    "exit 0\n";

}  // namespace

KurvixRun::KurvixRun(Gnuplot mode) : gnuplot(mode) {
    ::mkdir(dir.file("bin").c_str(), 0755);
    ::mkdir(dir.file("tmp").c_str(), 0755);
    ::mkdir(dir.file("record").c_str(), 0755);
    if (gnuplot == Gnuplot::Recording) {
        writeFile(dir.file("bin/gnuplot"), recordingGnuplot, true);
    }
}

ProcessResult KurvixRun::plot(const std::string& fileBytes, const std::vector<std::string>& args,
                              ProcessOptions options) {
    writeFile(dir.file("data.zmf"), fileBytes);
    std::vector<std::string> all = {"--in", "data.zmf"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, std::move(options));
}

ProcessResult KurvixRun::run(const std::vector<std::string>& args, ProcessOptions options) {
    return runProcess(commandLine(args), withEnvironment(std::move(options)));
}

std::vector<std::string> KurvixRun::commandLine(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KURVIX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProcessOptions KurvixRun::withEnvironment(ProcessOptions options) const {
    if (options.cwd.empty()) {
        options.cwd = dir.path();
    }
    options.env.emplace("PATH", gnuplot == Gnuplot::Missing ? dir.file("bin") : dir.file("bin") + ":/usr/bin:/bin");
    options.env.emplace("TMPDIR", dir.file("tmp"));
    options.env.emplace("KURVIX_RECORD", dir.file("record"));
    // The recording stand-in draws nothing, so any display name keeps the default window;
    // the real gnuplot gets a display only where a test gives one.
    options.env.emplace("DISPLAY", gnuplot == Gnuplot::Recording ? std::optional<std::string>(":0") : std::nullopt);
    options.env.emplace("WAYLAND_DISPLAY", std::nullopt);
    return options;
}

std::string KurvixRun::recordedCurveFile(int index) const {
    return readFile(dir.file("record/tempfile" + std::to_string(index)));
}

std::string KurvixRun::runFolder() const {
    const std::string prefix = tmpDir() + "/kurvix-";
    const std::string text = script();
    const size_t at = text.find(prefix);
    return at == std::string::npos ? "" : text.substr(at, prefix.size() + 6);
}
