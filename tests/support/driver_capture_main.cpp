// Captures the demo's output family through the real driver from the board at VELTRA_DEVICE
// and prints every sample as "sample gate supply drain" (board codes), one line each: the gate codes
// 440 + 20 i (i = 0 to 8), at each the supply swept through all 1024 codes.
#include <cstdio>
#include <exception>
#include <vector>

#include "veltra.h"

int main() {
    try {
        Veltra& board = *Veltra::getInstance();
        for (unsigned i = 0; i < 9; ++i) {
            const uint16_t gate = static_cast<uint16_t>(440 + 20 * i);
            std::vector<uint16_t> supply(1024), drain(1024);
            board.analogWrite1(gate);
            board.analogSequence(0, supply.data(), 0, 1, drain.data(), 0, 0, 1, 1024);
            for (size_t k = 0; k < supply.size(); ++k) {
                std::printf("sample %u %u %u\n", unsigned(gate), unsigned(supply[k]), unsigned(drain[k]));
            }
        }
        board.analogWrite0(0);
        board.analogWrite1(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "driver_capture: %s\n", e.what());
        return 1;
    }
    return 0;
}
