/*
 * Has ngspice compute one transistor's operating point and picks the values out of its printed
 * text. The control block first runs an operating-point analysis for the device's own quantities,
 * then two short sweeps around the same point for the slopes of the drain current. The results are
 * printed under names chosen here, which the parser uses as keys. A missing name fails the test
 * but does not stop the function, and its field is then 0.
 */
#include "ngspice_point.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "process.h"
#include "temp_dir.h"

namespace {

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

NgspicePoint ngspicePoint(const std::string& cardPath, const std::string& model, double gateVolts, double drainVolts,
                          const std::string& workDir) {
    const std::string circuit = workDir + "/point.cir";
    // A sweep has three points, x - 1 mV, x and x + 1 mV, so elements 0 and 2 lie 2 mV apart.
    // i(vd) is negative while current flows into the drain, hence [0] minus [2]: -1.0 mA and -1.2
    // mA give 0.2 mA / 2 mV = 0.1 S.
    const double h = 1e-3;
    // The tight tolerances matter for the slopes: the solver's error in two nearly equal currents
    // is divided by just 2 mV.
    writeFile(circuit, "operating point\n.include " + cardPath + "\nVg g 0 DC " + number(gateVolts) + "\nVd d 0 DC " +
                           number(drainVolts) + "\nM1 d g 0 0 " + model +
                           "\n.print dc v(d)\n.options reltol=1e-9 vntol=1e-12 abstol=1e-18\n.control\n"
                           "save all @m1[gm] @m1[gds] @m1[von]\nop\n"
                           "let pgm = @m1[gm]\nlet pgds = @m1[gds]\nlet pvon = @m1[von]\nlet pid = -i(vd)\n"
                           "print pgm pgds pvon pid\n"
                           "dc vg " +
                           number(gateVolts - h) + " " + number(gateVolts + h) + " " + number(h) + "\n" +
                           "let pgmx = (i(vd)[0] - i(vd)[2]) / " + number(2 * h) + "\nprint pgmx\n" + "dc vd " +
                           number(drainVolts - h) + " " + number(drainVolts + h) + " " + number(h) + "\n" +
                           "let pgdsx = (i(vd)[0] - i(vd)[2]) / " + number(2 * h) + "\nprint pgdsx\n.endc\n.end\n");
    ProcessOptions options;
    options.cwd = workDir;
    const ProcessResult result = runProcess({"/usr/bin/ngspice", "-b", circuit}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::map<std::string, double> values;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, equals;
        double value = 0;
        // Takes lines of the form "pgm = 1.2e-03" and passes over the rest of ngspice's output; a
        // name printed twice keeps its last value.
        if (words >> name >> equals >> value && equals == "=") {
            values[name] = value;
        }
    }
    for (const char* name : {"pgm", "pgds", "pvon", "pid", "pgmx", "pgdsx"}) {
        EXPECT_EQ(values.count(name), 1u) << name << " missing in " << result.out;
    }
    NgspicePoint point;
    point.gm = values["pgm"];
    point.gds = values["pgds"];
    point.threshold = values["pvon"];
    point.current = values["pid"];
    point.gmTerminal = values["pgmx"];
    point.gdsTerminal = values["pgdsx"];
    return point;
}
