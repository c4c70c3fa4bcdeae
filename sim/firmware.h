#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"

// Deliberate misbehaviour, for testing the driver. Requests are counted from 1.
struct FaultSetup {
    unsigned badEchoes = 0;         // the first N echo tests answer a wrong value
    unsigned badEchoesFrom = 0;     // from the N-th echo test on, every echo is wrong (0: never)
    unsigned badWords = 0;          // the first N word tests answer a wrong value
    unsigned silentFrom = 0;        // from request N on there is no reply (0: never)
    unsigned silentCount = 0;       // for this many requests (0: for good)
    int badSampleAt = -1;           // this sample pair of every sequence reads 1024 on channel A
    uint8_t sequenceStatus = 0xFF;  // status byte after a sequence
    uint8_t infoStatus = 0xFF;      // status byte after the board information
    int infoStrings = -1;           // send only this many information strings (-1: all)
    unsigned staleAfter = 0;        // after the reply to request N, send stale bytes (0: never)
    unsigned staleCount = 3;
    unsigned refuseRequest = 0;  // if request N is a write request, refuse it (0: never)
    unsigned refuseCount = 1;    // and so the write requests among the next ones, this many in all
    uint8_t refuseReply = 0x00;  // the reply byte of a refused write request
};

// The firmware's side of the request protocol: takes request bytes one at a time and
// gives the reply bytes once a request is complete.
class Firmware {
public:
    Firmware(Board& board, const FaultSetup& faults, std::ostream* log);

    // The reply to the request this byte completes; empty while a request is incomplete.
    std::string feed(uint8_t byte);
    // Writes the board's outputs and self-test flag as the log's last line.
    void logState() const;

private:
    std::string answer(const std::vector<uint8_t>& request);
    std::string analogSequence(const std::vector<uint8_t>& request);
    std::string boardInfo() const;
    void logRequest(const std::vector<uint8_t>& request, const std::string& samples) const;
    bool silent() const;

    Board& board;
    FaultSetup faults;
    std::ostream* log;
    std::vector<uint8_t> pending;
    unsigned requestNumber = 0;
    unsigned echoTests = 0;
    unsigned wordTests = 0;
};
