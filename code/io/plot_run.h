#pragma once

#include <string>

#include "plot_options.h"

// What a plot run is asked to do: everything it needs from the command line and the
// environment, as values.
struct PlotRequest {
    std::string input;        // the measurement file (--in)
    PlotOptions options;      // the plot's options, options.display included
    bool waitForUser = true;  // prompt and wait for a key before gnuplot is closed (not --no-wait)
    std::string tempParent;   // the folder in which the run's folder is made (TMPDIR, else /tmp)
};

// One plot: the measurement decoded, its curve files in a folder of the run's own, the command
// list built by the pure core, the script file "gnuplotscript.gp" in the working folder, gnuplot
// fed and waited for, and for a file terminal the new output file checked and put in place.
// The points stay in the curve files' form from decoding to writing; nothing else of the body
// is held. The run's folder and an unfinished output file go on every way out, signals
// included.
class PlotRun {
public:
    explicit PlotRun(PlotRequest request) : request(std::move(request)) {}

    // Runs the plot; its warnings and notes are printed as they arise. Throws KurvixError with
    // the message and the exit status when the plot is not made whole.
    void run();

private:
    PlotRequest request;
};
