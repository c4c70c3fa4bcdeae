#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Veltra;

// Readings the board's converter cannot give. It reads 10 bits, 0 to 1023; the driver flags a
// sequence's pairs with a value above that (Veltra::analogSequence, flaggedPairs) and leaves them
// as read. A capture turns no such pair into a point and keeps no sequence that holds one.

// The flagged pairs of one sequence as a German message, empty when flagged is empty:
// "SEQUENCE: Messpaar P unmöglich (Kanal A liest 1024, der Wandler reicht bis 1023)", for the
// first flagged position P, naming each of the pair's channels that reads above 1023, and
// ", dazu N weitere Messpaare" when N more were flagged.
//
// sequence: what the sequence measured, "Kurve 3 (U_GS 2,15 V)".
// flagged: the flagged positions, ascending (flaggedPairs()).
// channelA, readingsA, channelB, readingsB: the channels and their readings of the sequence,
//   indexed by position (each holds more values than the largest flagged position).
// Pure; throws only std::bad_alloc.
std::string impossibleReadings(const std::string& sequence, const std::vector<uint32_t>& flagged, uint8_t channelA,
                               const uint16_t* readingsA, uint8_t channelB, const uint16_t* readingsB);

// Runs the sequence the captures take: board.analogSequence with output 0 swept from start in
// steps of delta (from 0 in steps of 1 unless given) over count samples, channelA read into readingsA and channelB into
// readingsB (from index 0). When the driver flags a pair, throws sys::SystemError (code 0) with impossibleReadings()
// followed by "; " and consequence ("die Sequenz wird verworfen"). Throws as analogSequence does.
void runCheckedSequence(Veltra& board, uint8_t channelA, uint16_t* readingsA, uint8_t channelB, uint16_t* readingsB,
                        uint16_t count, const std::string& sequence, const std::string& consequence, uint16_t start = 0,
                        int16_t delta = 1);
