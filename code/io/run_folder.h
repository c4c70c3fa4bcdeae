#pragma once

#include <sys/types.h>

#include <string>

// The run's own folder for its curve files, inside TMPDIR, and the gnuplot child that
// reads them. Once made, the folder and all it holds are removed when the process ends:
// at its normal end, on every error exit, and on SIGINT, SIGTERM, SIGHUP, SIGPIPE or
// SIGXFSZ, each time after the child has been ended. A signal then ends kurvix as it would
// have without. The same holds for the new output file that the child writes.
class RunFolder {
public:
    // The folder in which the run's folder is made: TMPDIR, or /tmp when it is unset or empty.
    static std::string parentFromEnvironment();
    // Makes parent/kurvix-XXXXXX with mode 0700 and arranges its removal. On failure
    // returns false with errno telling why.
    static bool create(const std::string& parent);
    static const std::string& path();

    // fork, with the end signals held back until the run knows the child, whose end then
    // comes before the folder's removal. The child gets the default actions back.
    static pid_t forkChild();
    // The write end of the child's input. The child is first asked to end by closing it,
    // so that gnuplot ends as it would at the end of its input, its window included.
    static void setChildInput(int fd);
    // The run closes that end itself now.
    static void childInputClosing();
    // The child has been waited for; nothing is left to end.
    static void childEnded();

    // Makes the new output file at path (mode 0666 less the umask; never through a link,
    // never over an existing file) and arranges its removal as the folder's. Returns its
    // descriptor, or -1 with errno telling why.
    static int createPendingOutput(const std::string& path);
    // Renames the new output file over target; from then on it is kept. Returns 0, or the
    // errno of the failed rename, after which the new file is still removed at the end.
    static int renamePendingOutput(const std::string& target);
    static void removePendingOutput();

    // Ends the child and removes the folder and the new output file; safe to call again and from a signal handler.
    static void removeNow();

private:
    RunFolder() = delete;
};
