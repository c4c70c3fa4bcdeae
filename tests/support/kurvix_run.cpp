#include "kurvix_run.h"

#include <sys/stat.h>

namespace {

const char* const recordingGnuplot =
    "#!/bin/sh\n"
    "cat > \"$KURVIX_RECORD/commands\"\n"
    "cp \"$TMPDIR\"/tempfile* \"$KURVIX_RECORD/\" 2>/dev/null\n"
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
    std::vector<std::string> argv = {KURVIX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    if (options.cwd.empty()) {
        options.cwd = dir.path();
    }
    options.env.emplace("PATH", gnuplot == Gnuplot::Missing ? dir.file("bin") : dir.file("bin") + ":/usr/bin:/bin");
    options.env.emplace("TMPDIR", dir.file("tmp"));
    options.env.emplace("KURVIX_RECORD", dir.file("record"));
    return runProcess(argv, options);
}

std::string KurvixRun::recordedCurveFile(int index) const {
    return readFile(dir.file("record/tempfile" + std::to_string(index)));
}
