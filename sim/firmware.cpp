/*
 * Plays the board's side of the byte protocol: feed gathers bytes into a request, answer carries
 * it out on the Board, and the reply goes back as a string. The FaultSetup can spoil this at
 * chosen points, by silence, extra bytes, refusals or wrong values. Most faults are placed by
 * requestNumber, which feed raises once per complete request, before answer and silent read it.
 */
#include "firmware.h"

#include <algorithm>

namespace {

constexpr uint8_t replyOk = 0xFF;
constexpr uint8_t staleByte = 0xEE;

// The values count up from 0 and index the table in argumentBytes, so a new request needs an entry
// at the same place there. The write and read pairs must stay adjacent, as answer subtracts the
// first code to get the port or output.
enum Request : uint8_t {
    Discard = 0,
    TestEcho,
    BoardInfo,
    TestInt,
    SelfTest,
    DigitalWrite0,
    DigitalWrite1,
    DigitalRead0,
    DigitalRead1,
    DipSwitch,
    AnalogWrite0,
    AnalogWrite1,
    AnalogRead,
    AnalogSequence,
};

// Bytes that follow each request code; unknown codes take none.
size_t argumentBytes(uint8_t code) {
    static const size_t table[] = {0, 1, 0, 2, 0, 1, 1, 0, 0, 0, 2, 2, 1, 8};
    return code < sizeof table / sizeof table[0] ? table[code] : 0;
}

// Requests that set an output and answer only with an acknowledgement.
bool isWriteRequest(uint8_t code) {
    return code == DigitalWrite0 || code == DigitalWrite1 || code == AnalogWrite0 || code == AnalogWrite1;
}

// Low byte first: 0x34, 0x12 gives 0x1234. Both bytes must be present, which feed ensures by
// waiting for all arguments.
uint16_t wordAt(const std::vector<uint8_t>& request, size_t pos) {
    return static_cast<uint16_t>(request[pos] | (request[pos + 1] << 8));
}

void putWord(std::string& out, uint16_t word) {
    out.push_back(static_cast<char>(word & 0xFF));
    out.push_back(static_cast<char>(word >> 8));
}

std::string byteReply(uint8_t byte) {
    return std::string(1, static_cast<char>(byte));
}

}  // namespace

Firmware::Firmware(Board& boardModel, const FaultSetup& faultSetup, std::ostream* logStream)
    : board(boardModel), faults(faultSetup), log(logStream) {}

std::string Firmware::feed(uint8_t byte) {
    pending.push_back(byte);
    // The first byte decides the length: TestInt takes two argument bytes, so its first two calls
    // return an empty string and the third answers.
    if (pending.size() < 1 + argumentBytes(pending[0])) {
        return "";
    }
    std::vector<uint8_t> request;
    request.swap(pending);
    ++requestNumber;
    // Carried out even when the board is silent: outputs change and the log gets its line, and
    // just the reply is dropped.
    std::string reply = answer(request);
    if (silent()) {
        return "";
    }
    if (requestNumber == faults.staleAfter) {
        reply.append(faults.staleCount, static_cast<char>(staleByte));
    }
    return reply;
}

// With silentFrom 3 and silentCount 2, requests 3 and 4 get no reply; a silentCount of 0 means
// silence from request 3 on.
bool Firmware::silent() const {
    if (faults.silentFrom == 0 || requestNumber < faults.silentFrom) {
        return false;
    }
    return faults.silentCount == 0 || requestNumber < faults.silentFrom + faults.silentCount;
}

std::string Firmware::answer(const std::vector<uint8_t>& request) {
    const uint8_t code = request[0];
    // Branches off before the log and the refusal: a sequence logs itself once its samples are
    // known, and refuseRequest does not touch it.
    if (code == AnalogSequence) {
        return analogSequence(request);
    }
    logRequest(request, "");
    // With refuseRequest 4 and refuseCount 2 this holds for requests 4 and 5. A read among them is
    // answered as usual but uses up its place; a refused write leaves the output unchanged.
    const bool refused = faults.refuseRequest != 0 && requestNumber >= faults.refuseRequest &&
                         requestNumber - faults.refuseRequest < faults.refuseCount;
    if (refused && isWriteRequest(code)) {
        return byteReply(faults.refuseReply);
    }
    switch (code) {
    case TestEcho: {
        ++echoTests;
        const bool wrong =
            echoTests <= faults.badEchoes || (faults.badEchoesFrom != 0 && echoTests >= faults.badEchoesFrom);
        // The XOR flips four bits, so the wrong byte is sure to differ: 0x0F becomes 0x5A.
        return std::string{static_cast<char>(replyOk), static_cast<char>(wrong ? request[1] ^ 0x55 : request[1])};
    }
    case BoardInfo:
        return boardInfo();
    case TestInt: {
        std::string reply;
        const bool wrong = wordTests++ < faults.badWords;
        // The product is cut to 16 bits: 30000 gives 90000 - 65536 = 24464.
        putWord(reply, static_cast<uint16_t>(3 * wordAt(request, 1) + (wrong ? 1 : 0)));
        return reply;
    }
    case SelfTest:
        board.activateSelfTest();
        return byteReply(replyOk);
    case DigitalWrite0:
    case DigitalWrite1:
        board.setDigitalOut(code - DigitalWrite0, request[1]);
        return byteReply(replyOk);
    case DigitalRead0:
    case DigitalRead1:
        return byteReply(board.digitalIn(code - DigitalRead0));
    case DipSwitch:
        return byteReply(board.dipSwitch());
    case AnalogWrite0:
    case AnalogWrite1:
        board.setAnalogOut(code - AnalogWrite0, wordAt(request, 1));
        return byteReply(replyOk);
    case AnalogRead: {
        std::string reply;
        putWord(reply, board.analogIn(request[1]));
        return reply;
    }
    default:
        return "";
    }
}

// Output 0 steps from start by delta, one step per sample; each step samples both channels.
std::string Firmware::analogSequence(const std::vector<uint8_t>& request) {
    const uint8_t channelA = request[1];
    const uint8_t channelB = request[2];
    const uint16_t start = wordAt(request, 3);
    // Signed, so 0xFFFF is -1 and the output can step down.
    const int16_t delta = static_cast<int16_t>(wordAt(request, 5));
    const uint16_t count = wordAt(request, 7);
    std::string reply;
    std::string samples;
    reply.reserve(4u * count + 1);
    for (uint16_t i = 0; i < count; ++i) {
        // Set before both reads, so they see this step. Output 0 keeps the last step's value
        // afterwards; a count of 0 leaves it alone and the reply is the status byte.
        board.setAnalogOut(0, static_cast<uint16_t>(start + i * delta));
        const uint16_t a = static_cast<int>(i) == faults.badSampleAt ? 1024 : board.analogIn(channelA);
        const uint16_t b = board.analogIn(channelB);
        putWord(reply, a);
        putWord(reply, b);
        samples += " " + std::to_string(a) + "," + std::to_string(b);
    }
    reply.push_back(static_cast<char>(faults.sequenceStatus));
    logRequest(request, samples);
    return reply;
}

std::string Firmware::boardInfo() const {
    const std::vector<std::string>& info = board.info();
    // A negative infoStrings sends all texts; a larger number than there are is capped.
    const size_t count = faults.infoStrings < 0 ? info.size() : std::min<size_t>(faults.infoStrings, info.size());
    std::string reply = byteReply(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        reply.push_back(static_cast<char>(info[i].size()));
        reply += info[i];
    }
    reply.push_back(static_cast<char>(faults.infoStatus));
    return reply;
}

// One line per request: its number, its code and its arguments in decimal; a sequence
// also lists the sample pairs it sent.
void Firmware::logRequest(const std::vector<uint8_t>& request, const std::string& samples) const {
    if (log == nullptr) {
        return;
    }
    *log << requestNumber << ": " << int(request[0]);
    // Chosen by argument count, not by code, so a request with a new count needs its own case to
    // have its arguments logged.
    switch (argumentBytes(request[0])) {
    case 1:
        *log << " " << int(request[1]);
        break;
    case 2:
        *log << " " << wordAt(request, 1);
        break;
    case 8:
        *log << " " << int(request[1]) << " " << int(request[2]) << " " << wordAt(request, 3) << " "
             << static_cast<int16_t>(wordAt(request, 5)) << " " << wordAt(request, 7) << " :" << samples;
        break;
    default:
        break;
    }
    *log << std::endl;
}

void Firmware::logState() const {
    if (log == nullptr) {
        return;
    }
    *log << "state: digital " << int(board.getDigitalOut(0)) << " " << int(board.getDigitalOut(1)) << ", analog "
         << board.getAnalogOut(0) << " " << board.getAnalogOut(1) << ", self-test " << board.inSelfTest() << std::endl;
}
