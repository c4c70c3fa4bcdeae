#pragma once

#include <string>

#include "termination_signals.h"

// The run's own folder for its curve files, inside TMPDIR. It and all it holds go when the
// run ends: when the object goes (at the normal end and on every error), and on a
// termination signal through the owner of the signals, after gnuplot has been ended.
class RunFolder {
public:
    // The folder in which the run's folder is made: TMPDIR, or /tmp when it is unset or empty.
    static std::string parentFromEnvironment();

    // Makes parent/kurvix-XXXXXX with mode 0700 and registers it for removal, with no
    // signal between the two. Throws KurvixError (status 1) naming parent and the reason.
    explicit RunFolder(const std::string& parent);
    // Removes the folder and what is in it; never throws.
    ~RunFolder() { removal.removeNow(); }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& path() const { return folder; }
    // The prefix of the curve files' names in the folder.
    std::string curvePrefix() const { return folder + "/tempfile"; }

private:
    std::string folder;
    sys::RemoveOnExit removal;
};
