// A small measurement program, built only from the delivered driver and writer:
// one output characteristic of the board's transistor, written as a measurement file.
#include <iostream>

#include "kurvixfile.h"
#include "veltra.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Aufruf: messprogramm DATEI" << std::endl;
        return 2;
    }
    try {
        Veltra* board = Veltra::getInstance();
        board->analogWrite1(600);
        uint16_t supply[16] = {};
        uint16_t drain[16] = {};
        board->analogSequence(0, supply, 0, 1, drain, 0, 0, 64, 16);
        KurvixFile file;
        file.setUnitX("V");
        file.setUnitY("mA");
        file.setRefX(5);
        file.setRefY(50);
        for (int i = 0; i < 16; ++i) {
            file.addDot(Dot(drain[i], static_cast<uint16_t>(supply[i] - drain[i]), 0));
        }
        file.writeToFile(argv[1]);
        std::cout << "geschrieben: " << argv[1] << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Fehler: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
