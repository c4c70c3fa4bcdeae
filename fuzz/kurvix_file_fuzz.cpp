// Fuzz target: any bytes as a measurement file, decoded and turned into the command list
// in memory. The signature and function type are made valid first, since the program
// rightly ends on those; everything else is the input's.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gnuplot_logic.h"
#include "measurement_file.h"

namespace {

// Invariants the plot relies on; a violation aborts so the fuzzer reports it.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkBody(const DataBody& body, bool stufomat) {
    check(!body.getCurves().empty());
    check(body.getCurves().size() == body.getCurveindices().size());
    for (size_t i = 0; i < body.getCurves().size(); ++i) {
        const Curve& curve = body.getCurves()[i];
        check(curve.curveIndex == body.getCurveindices()[i]);
        check(i == 0 || body.getCurveindices()[i - 1] < curve.curveIndex);
        for (size_t j = 0; j < curve.vals.size(); ++j) {
            check(curve.vals[j].curveindex == curve.curveIndex);
            check(stufomat || curve.vals[j].x <= zmf::valMask);
            check(stufomat || curve.vals[j].y <= zmf::valMask);
            check(stufomat || j == 0 || curve.vals[j - 1].x <= curve.vals[j].x);
        }
    }
}

// Every entry is one whole command with its one line end, and the plot command draws
// each curve from its file, in order.
void checkCommands(const std::vector<std::string>& commands, const std::vector<std::string>& paths) {
    check(commands.size() >= 13 && commands[0] == "set datafile nofpe_trap\n");
    for (const std::string& command : commands) {
        check(command.find('\n') == command.size() - 1);
    }
    const std::string& plot = commands.back();
    check(plot.compare(0, 5, "plot ") == 0);
    size_t pos = 0;
    for (const std::string& path : paths) {
        pos = plot.find("\"" + path + "\" using (", pos);
        check(pos != std::string::npos);
        ++pos;
    }
}

int firstDraw() {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < zmf::headerSize + zmf::pointSize) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    std::copy(zmf::signature, zmf::signature + zmf::signatureWidth, bytes.begin() + zmf::posSignature);
    static const char types[] = {zmf::singleCurve, zmf::curveFamily, zmf::stufomat};
    bytes[zmf::posFunctionType] = static_cast<uint8_t>(types[bytes[zmf::posFunctionType] % 3]);

    const MeasurementFile file = decodeMeasurementFile(bytes.data(), bytes.size());
    const bool stufomat = file.header.getFunctionType() == zmf::stufomat;
    checkBody(file.body, stufomat);
    Reports reports;
    const std::vector<std::string> paths = curveFilePaths("/tmp/tempfile", file.body.getCurveindices());
    checkCommands(buildCommandList(file.header, outline(file.body), PlotOptions(), paths, firstDraw, reports), paths);
    return 0;
}
