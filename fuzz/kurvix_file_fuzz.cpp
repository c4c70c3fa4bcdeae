// Fuzz target: any bytes as a measurement file, through the header reader, the body
// reader and the command list. The signature and function type are made valid first,
// since the program rightly ends on those; everything else is the input's.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "argument_handler.h"
#include "file_logic.h"
#include "files_handler.h"
#include "gnuplot_logic.h"

namespace {

const std::string& scratchDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/kurvix-fuzz-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

void setUpOnce() {
    static bool done = false;
    if (!done) {
        static char name[] = "kurvix";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ArgumentHandler::init(argc, argv);
        FileLogic::TMP_DIR = scratchDir();
        FileLogic::TMP_PATH = scratchDir() + "/tempfile";
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
        done = true;
    }
}

// Invariants the plot relies on; a violation aborts so the fuzzer reports it.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkBody(DataBody& body, bool stufomat) {
    check(body.getCurves().size() == body.getCurveindices().size());
    for (size_t i = 0; i < body.getCurves().size(); ++i) {
        const Curve& curve = body.getCurves()[i];
        check(curve.curveIndex == body.getCurveindices()[i]);
        check(i == 0 || body.getCurveindices()[i - 1] < curve.curveIndex);
        for (size_t j = 0; j < curve.vals.size(); ++j) {
            check(curve.vals[j].curveindex == curve.curveIndex);
            check(stufomat || j == 0 || curve.vals[j - 1].x <= curve.vals[j].x);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 256 + 4) {
        return 0;
    }
    setUpOnce();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.replace(1, 10, "ZORNIKA-MF");
    static const char types[] = {'C', 'S', 'P'};
    bytes[17] = types[static_cast<uint8_t>(bytes[17]) % 3];
    const std::string path = scratchDir() + "/input.zmf";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    FilesHandler handler(path.c_str());
    DataHeader header = FileLogic::getHeader(handler);
    const bool stufomat = header.getFunctionType() == 'P';
    DataBody body = stufomat ? FileLogic::extractBodyStufomat(handler) : FileLogic::extractBody(handler);
    checkBody(body, stufomat);
    GnuplotLogic logic;
    logic.init(header, body);
    return 0;
}
