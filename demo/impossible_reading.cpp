/*
 * Runs a two-channel sequence on the board and turns flagged pairs into an exception.
 * runCheckedSequence passes the driver's flagged positions and the filled arrays to
 * impossibleReadings, which words the message, with nameChannel adding each channel that is out of
 * range. The arrays keep their readings even when it throws.
 */
#include "impossible_reading.h"

#include <stdexcept>

#include "system_error.h"
#include "veltra.h"

namespace {

constexpr uint16_t converterTop = 1023;

// The limit is inclusive: 1023 adds nothing, 1024 is named. The comma appears only when the other
// channel was named before.
void nameChannel(std::string& text, uint8_t channel, uint16_t reading) {
    if (reading > converterTop) {
        text += std::string(text.empty() ? "" : ", ") + "Kanal " + std::to_string(channel) + " liest " +
                std::to_string(reading);
    }
}

}  // namespace

std::string impossibleReadings(const std::string& sequence, const std::vector<uint32_t>& flagged, uint8_t channelA,
                               const uint16_t* readingsA, uint8_t channelB, const uint16_t* readingsB) {
    if (flagged.empty()) {
        return "";
    }
    const uint32_t first = flagged.front();
    std::string readings;
    nameChannel(readings, channelA, readingsA[first]);
    nameChannel(readings, channelB, readingsB[first]);
    std::string text = sequence + ": Messpaar " + std::to_string(first) + " unmöglich (" + readings +
                       ", der Wandler reicht bis " + std::to_string(converterTop) + ")";
    if (flagged.size() > 1) {
        // The first pair is already described, so three flagged positions give "dazu 2 weitere
        // Messpaare".
        const size_t more = flagged.size() - 1;
        text += ", dazu " + std::to_string(more) + (more == 1 ? " weiteres Messpaar" : " weitere Messpaare");
    }
    return text;
}

void runCheckedSequence(Veltra& board, uint8_t channelA, uint16_t* readingsA, uint8_t channelB, uint16_t* readingsB,
                        uint16_t count, const std::string& sequence, const std::string& consequence, uint16_t start,
                        int16_t delta) {
    if (board.analogSequence(channelA, readingsA, 0, channelB, readingsB, 0, start, delta, count) == 0) {
        return;
    }
    throw sys::SystemError(impossibleReadings(sequence, board.flaggedPairs(), channelA, readingsA, channelB,
                                              readingsB) +
                               "; " + consequence,
                           0);
}
