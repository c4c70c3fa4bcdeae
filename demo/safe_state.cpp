#include "safe_state.h"

#include <cstdint>
#include <exception>

#include "usart.h"
#include "veltra.h"

namespace {

constexpr int refusedAttempts = 5;
constexpr int failedAttempts = 2;
constexpr uint16_t switchOffRetryMs = 100;

struct Output {
    const char* name;
    bool (Veltra::*write)(uint16_t);
};

// One output to 0, acknowledged by the board; otherwise the reason of the last attempt. The
// rest of an interrupted sequence may still stream in and be read as the reply, so a refusal
// is tried again once the stream has had time to end; a time-out may be one lost reply, so it
// is tried once more. A lost line gives up at once.
bool switchOff(Veltra& board, const Output& output, uint16_t safeCode, std::string& reason) {
    int failures = 0;
    for (int attempt = 0; attempt < refusedAttempts; ++attempt) {
        try {
            if ((board.*output.write)(safeCode)) {
                return true;
            }
            reason = "vom Board abgelehnt";
        } catch (const TimeoutException& e) {
            reason = e.what();
            if (++failures >= failedAttempts) {
                return false;
            }
            continue;
        } catch (const std::exception& e) {
            reason = e.what();
            if (++failures >= failedAttempts || board.linkLost()) {
                return false;
            }
        }
        board.delay_ms(switchOffRetryMs);
    }
    return false;
}

}  // namespace

std::string setSafeState(Veltra& board, uint16_t safeCode) {
    const Output outputs[] = {{"Gate (Analogausgang 1)", &Veltra::analogWrite1},
                              {"Versorgung (Analogausgang 0)", &Veltra::analogWrite0}};
    std::string stillOn;
    for (const Output& output : outputs) {
        std::string reason;
        if (!switchOff(board, output, safeCode, reason)) {
            stillOn +=
                (stillOn.empty() ? "" : "; ") + std::string(output.name) + " nicht abgeschaltet (" + reason + ")";
        }
    }
    if (stillOn.empty()) {
        return "";
    }
    return "Das Board ist möglicherweise noch eingeschaltet: " + stillOn + ". Das Board von der Versorgung trennen.";
}
