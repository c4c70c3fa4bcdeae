#include "argument_handler.h"

#include <algorithm>
#include <iostream>

const std::vector<std::string> ArgumentHandler::options = {"--in",    "--out", "--terminal",
                                                           "--title", "--gp",  "--color"};
std::vector<std::string> ArgumentHandler::tokens;
const std::string ArgumentHandler::emptyValue;

void ArgumentHandler::init(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        tokens.emplace_back(argv[i]);
    }
}

const std::string& ArgumentHandler::getCmdOption(const std::string& option) {
    auto it = std::find(tokens.begin(), tokens.end(), option);
    if (it == tokens.end() || ++it == tokens.end()) {
        return emptyValue;
    }
    if (it->find("--") != std::string::npos) {
        std::cerr << "Kurvix: Argument fuer Option " << option << " fehlt." << std::endl;
        std::cerr << "Ausgabe wird auf Standard zurueckgesetzt." << std::endl;
        return emptyValue;
    }
    return *it;
}

bool ArgumentHandler::cmdOptionExists(const std::string& option) {
    return std::find(tokens.begin(), tokens.end(), option) != tokens.end();
}
