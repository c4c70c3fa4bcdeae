#include <cstdlib>
#include <iostream>
#include <utility>

#include "argument_handler.h"
#include "clear_temp_files.h"
#include "file_logic.h"
#include "files_handler.h"
#include "global.h"
#include "gnuplot_logic.h"

namespace {

void setTempPath() {
    const char* tmpdir = std::getenv("TMPDIR");
    FileLogic::TMP_DIR = tmpdir != nullptr ? tmpdir : "/tmp";
    FileLogic::TMP_PATH = FileLogic::TMP_DIR + "/tempfile";
}

int runPlot() {
    FilesHandler handler(ArgumentHandler::getCmdOption("--in").c_str());
    DataHeader header = FileLogic::getHeader(handler);
    DataBody body = header.getFunctionType() == 'P' ? FileLogic::extractBodyStufomat(handler)
                                                    : FileLogic::extractBody(handler);
    GnuplotLogic logic;
    logic.init(header, std::move(body));
    logic.start(true);
    clearTempFiles(logic.getData());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << "PROGRAMMVERSION: " << PROGR_VERSION << std::endl;
    setTempPath();
    ArgumentHandler::init(argc, argv);
    if (ArgumentHandler::getCmdOption("--in").empty()) {
        std::cerr << "Kurvix: Bitte geben Sie den Pfad zur Datendatei an." << std::endl;
        return 1;
    }
    return runPlot();
}
