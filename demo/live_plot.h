#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "unique_fd.h"

class CapturedFamily;
class KurvixFile;

// The family drawn while it is measured (veltra-demo --live).
//
// A process of its own, forked before the board is opened, keeps one gnuplot open and draws
// each family it is told of with the command list that kurvix builds for that file (kurvix's
// own logic, with the same options), in the window or on the console the options choose. The
// capture only writes the family so far into the plotter's folder through the
// replace-when-complete writer and sends one byte that never waits: while the plotter is still
// drawing, notices gather, and it then draws the newest family once. So no drawing falls into a
// sequence, and no sequence waits for one. A file terminal is not drawn while measuring; kurvix
// writes the file at the end.
//
// Nothing is left behind: the plotter ends its gnuplot (which closes the window), removes its
// folder and ends when the channel closes, which close() does and which also happens when the
// demo ends in any other way (a second signal, a crash). close() waits for it and removes the
// folder too, in case the plotter was killed. A gnuplot that dies only ends the drawing.
class LivePlot {
public:
    // Starts the plotter with kurvix's arguments after "--in FILE", in a new folder in TMPDIR
    // (default /tmp). When that fails, says why on standard error; show() then does nothing.
    explicit LivePlot(std::vector<std::string> kurvixArguments);
    ~LivePlot();
    LivePlot(const LivePlot&) = delete;
    LivePlot& operator=(const LivePlot&) = delete;

    // Hands the family so far over to the plotter and returns; the drawing happens there.
    // Throws nothing; a failure ends the drawing with a message on standard error.
    void show(const KurvixFile& family) noexcept;
    // Ends the plotter (waiting at most 5 s, then killing it) and removes its folder. Throws nothing.
    void close() noexcept;
    // Shows family after each of its finished sequences, from now on.
    void follow(CapturedFamily& family);

private:
    std::string folder;
    sys::UniqueFd channel;
    pid_t plotter = 0;
};

// With live, a LivePlot for kurvix's arguments (see follow); else none.
std::unique_ptr<LivePlot> drawWhileMeasured(bool live, const std::vector<std::string>& kurvixArguments);
