/*
 * Puts the program's path before the caller's arguments and runs it with both folders set alike.
 */
#include "fit_program_run.h"

ProcessResult runFit(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {fitBin};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["TMPDIR"] = dir.path();
    return runProcess(argv, options);
}
