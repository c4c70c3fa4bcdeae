#include "safe_state.h"

#include <cstdint>
#include <exception>
#include <iostream>

#include "veltra.h"

namespace {

constexpr int switchOffAttempts = 5;
constexpr uint16_t switchOffRetryMs = 100;

// The rest of an interrupted sequence may still stream in, and a request sent meanwhile reads
// those bytes as its reply; so a refusal is tried again once the stream has had time to end.
bool switchOff(Veltra& board, bool (Veltra::*write)(uint16_t)) {
    for (int attempt = 0; attempt < switchOffAttempts; ++attempt) {
        if ((board.*write)(0)) {
            return true;
        }
        board.delay_ms(switchOffRetryMs);
    }
    return false;
}

}  // namespace

void setSafeState(Veltra& board) {
    try {
        const bool gateOff = switchOff(board, &Veltra::analogWrite1);
        const bool supplyOff = switchOff(board, &Veltra::analogWrite0);
        if (!gateOff || !supplyOff) {
            std::cerr << "[Veltra] Warnung: Das Board hat das Abschalten der Analogausgaenge abgelehnt." << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Warnung: Analogausgaenge nicht abgeschaltet: " << e.what() << std::endl;
    }
}
