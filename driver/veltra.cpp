/*
 * Drives the board over one serial link, turning each call into a request byte, its arguments and
 * a blocking read of the reply. getInstance() builds the single object and starts it through
 * init(), which opens the link, lets old input pass, runs the echo and word tests and prints the
 * board's texts. Methods that expect a reply hold an Exchange while they run. It leaves
 * replyPending set after an exception, so the next request first waits for the line to fall quiet.
 */
#include "veltra.h"

#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "child_process.h"
#include "fd_io.h"

// Stays null until a start has succeeded. A lost line is reopened in the same object, so pointers
// handed out earlier stay valid.
Veltra* Veltra::instance = nullptr;
std::ostream* Veltra::consoleStream = &std::cout;

namespace {

constexpr uint32_t boardBaudrate = 115200;
constexpr int linkTestAttempts = 3;
constexpr int repairAttempts = 3;
// The longest request, the analog sequence, has eight bytes after its code: two channels and three
// words of two bytes. Eight discard bytes therefore complete even a request cut off right after
// its code.
constexpr int discardBytes = 8;
constexpr uint16_t maxSample = 1023;
// Before the link test the rest of an earlier program's reply is let pass: the line must be
// quiet this long, and the wait ends after the limit in any case.
constexpr unsigned drainQuietMs = 10;
constexpr unsigned drainLimitMs = 1000;
// The rest of a reply that a request left: the line must be quiet this long (more than a USB
// adapter's latency timer), at the latest once that reply's time is up.
constexpr unsigned restQuietMs = 30;
constexpr unsigned restMinimumMs = 1000;

const char* const noAdapterMessage =
    "Adapter nicht gefunden: weder /dev/ttyUSB* noch /dev/ttyACM* vorhanden. Den Adapter anstecken oder "
    "VELTRA_DEVICE auf das Gerät setzen, für die virtuelle Platine etwa: "
    "veltra-sim --link /tmp/veltra & VELTRA_DEVICE=/tmp/veltra";

// Sleeps the whole time, resuming after signals.
void sleepFor(timespec time) {
    // nanosleep() writes the time still to sleep back into its argument, so each round sleeps only
    // the remainder.
    while (::nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

// Two names of one device (a link and its target) are the same device.
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // Equal names match without stat(), so the device is still recognised when its node has
    // vanished after unplugging.
    return a == b || (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
                      first.st_dev == second.st_dev && first.st_ino == second.st_ino);
}

// rand() is never negative, so the remainders the callers take stay within 0 to 255 and 0 to
// 21844.
int drawTestValue() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return std::rand();
}

const std::string& infoOrUnknown(const std::vector<std::string>& info, size_t index) {
    static const std::string unknown = "?";
    return index < info.size() ? info[index] : unknown;
}

}  // namespace

DriverException::DriverException(const char* text) : sys::SystemError(text, 0) {}

DriverException::DriverException(const std::string& text, int code) : sys::SystemError(text, code) {}

DriverException::~DriverException() = default;

// One request on the line. If an earlier one ended by an exception, the rest of its reply is
// let pass first; if this one ends by an exception, the next one does the same.
class Veltra::Exchange {
public:
    explicit Exchange(Veltra& driver) : driver(driver) {
        // The member exceptions is already set when this body runs. A throw from here skips the
        // destructor, so replyPending stays true and the following request waits again.
        if (driver.replyPending) {
            if (!driver.usart.discardRestOfReply(restQuietMs, restMinimumMs)) {
                throw DriverException(
                    "Das Board sendet noch die Antwort einer abgebrochenen Anfrage; die Leitung "
                    "kommt nicht zur Ruhe.");
            }
        }
        // Exchanges must not nest: an inner one would find this flag set and wait for the rest of
        // a reply that nobody abandoned. acknowledged() holds none of its own for this reason, as
        // readByteReply() does.
        driver.replyPending = true;
    }
    // Compares counts instead of testing for zero, so a request made during another exception's
    // unwinding is judged correctly: 1 on entry and 1 here means it ended normally, 2 here means
    // it threw. A request that returns false also clears the flag.
    ~Exchange() { driver.replyPending = std::uncaught_exceptions() > exceptions; }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    Veltra& driver;
    int exceptions = std::uncaught_exceptions();
};

Veltra* Veltra::getInstance() {
    return getInstance("");
}

Veltra* Veltra::getInstance(const std::string& device) {
    if (instance == nullptr) {
        // The object is published only after init() returns. If init() throws, it is destroyed,
        // instance stays null and a later call starts afresh.
        std::unique_ptr<Veltra> made(new Veltra());
        made->requestedDevice = device;
        made->init(device.empty() ? findAdapter() : device);
        instance = made.release();
    } else if (!device.empty() && !sameDevice(device, instance->path)) {
        throw DriverException("Der Treiber ist schon mit " + instance->path + " verbunden, nicht mit " + device +
                              "; ein Programm hat eine Verbindung.");
    } else if (instance->linkLost()) {
        // The old descriptor leads to a line that is gone; the adapter may be back at the same path.
        instance->replyPending = false;
        try {
            instance->usart.closeDevice();
        } catch (const USARTException&) {
        }
        // Uses the first call's choice, not this call's argument. If that call searched, the
        // search runs again and path may change, for example from /dev/ttyUSB0 to /dev/ttyUSB1.
        instance->init(instance->requestedDevice.empty() ? instance->findAdapter() : instance->requestedDevice);
    }
    return instance;
}

void Veltra::setConsole(std::ostream* stream) {
    // Kept for a later init() as well, which hands it to the link; an existing link gets it at
    // once.
    consoleStream = stream;
    if (instance != nullptr) {
        instance->usart.setConsole(stream);
    }
}

// A stream without a buffer takes every line and writes nothing.
std::ostream& Veltra::console() {
    static std::ostream nowhere(nullptr);
    return consoleStream != nullptr ? *consoleStream : nowhere;
}

Veltra::Veltra() : messagePrefix("[Veltra] ") {}

std::string Veltra::firstDevice(const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        glob_t found{};
        std::string first;
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
            // Copied because globfree() releases the path list before the return.
            first = found.gl_pathv[0];
        }
        ::globfree(&found);
        if (!first.empty()) {
            return first;
        }
    }
    return "";
}

std::string Veltra::findAdapter() {
    const char* configured = std::getenv("VELTRA_DEVICE");
    // A variable that is set but empty counts as unset, so the search still runs.
    if (configured != nullptr && configured[0] != '\0') {
        return configured;
    }
    return firstDevice({"/dev/ttyUSB*", "/dev/ttyACM*"});
}

void Veltra::init(const std::string& device) {
    if (device.empty()) {
        throw DriverException(noAdapterMessage);
    }
    path = device;
    console() << messagePrefix << "Verwende Adapter: " << path << std::endl;
    console() << messagePrefix << "Stelle Verbindung mit Adapter her... " << std::flush;
    usart.setConsole(consoleStream);
    usart.setBaudrate(boardBaudrate);
    try {
        usart.openDevice(path);
        testAndIdentify();
    } catch (...) {
        // A failed start leaves no descriptor behind, so a later start can try again.
        try {
            // A failing close is swallowed so that the throw below passes on the error that
            // stopped the start.
            usart.closeDevice();
        } catch (const USARTException&) {
        }
        throw;
    }
}

void Veltra::testAndIdentify() {
    // Completes the line init() began; reaching this point means the device was opened.
    console() << "OK" << std::endl;
    console() << messagePrefix << "Teste Verbindung... " << std::flush;
    usart.discardUntilQuiet(drainQuietMs, drainLimitMs);
    if (!linkTestPasses()) {
        throw DriverException("Verbindungstest fehlgeschlagen. Neueste Version im Einsatz?");
    }
    console() << "OK" << std::endl;
    const std::vector<std::string> info = getBoardInfo();
    console() << messagePrefix << "AVR Firmware Version: " << infoOrUnknown(info, 0) << " um " << infoOrUnknown(info, 1)
              << " Uhr (" << infoOrUnknown(info, 2) << ")" << std::endl;
}

bool Veltra::linkTestPasses() {
    for (int attempt = 0; attempt < linkTestAttempts; ++attempt) {
        // A failed attempt most likely read the rest of an earlier reply; let it pass first.
        if (attempt > 0) {
            // A wrong answer ends its Exchange normally and clears replyPending, so the next
            // request would not wait by itself. Without this drain, leftover bytes could shift the
            // next attempt's reply too.
            usart.discardUntilQuiet(restQuietMs, drainLimitMs);
        }
        if (testConnection() && testIntConv()) {
            return true;
        }
    }
    return false;
}

bool Veltra::testConnection() {
    const Exchange exchange(*this);
    const uint8_t value = static_cast<uint8_t>(drawTestValue() % 256);
    usart.writeByte(REQ_TEST_ECHO);
    usart.writeByte(value);
    const uint8_t reply = usart.readByte();
    // Both bytes are read before either is judged, so a wrong first byte does not leave the second
    // on the line.
    const uint8_t echo = usart.readByte();
    return reply == REPLY_OK && echo == value;
}

bool Veltra::testIntConv() {
    const Exchange exchange(*this);
    // The largest value is 21844, and three times that is 65532, which still fits the 16-bit
    // reply.
    const uint16_t value = static_cast<uint16_t>(drawTestValue() % 21845);
    usart.writeByte(REQ_TEST_INT);
    usart.writeInt(value);
    return usart.readInt() == 3 * value;
}

std::vector<std::string> Veltra::getBoardInfo() {
    const Exchange exchange(*this);
    usart.writeByte(REQ_BOARD_INFO);
    // The reply is a count, then for each text a length byte and that many characters, then the
    // status. A text of "1.2" arrives as 3 followed by three characters. A count of 0 gives an
    // empty list, which the start-up line shows as "?".
    const uint8_t count = usart.readByte();
    std::vector<std::string> info;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t length = usart.readByte();
        std::string text;
        for (uint8_t j = 0; j < length; ++j) {
            text.push_back(static_cast<char>(usart.readByte()));
        }
        info.push_back(text);
    }
    const uint8_t status = usart.readByte();
    if (status != REPLY_OK) {
        throw DriverException("Board Info fehlerhalft: code " + std::to_string(status));
    }
    return info;
}

void Veltra::discard() {
    // Drops output still waiting, so that it does not go out ahead of the discard bytes.
    usart.clearOutputBuffer();
    for (int i = 0; i < discardBytes; ++i) {
        usart.writeByte(REQ_DISCARD);
        delay_ms(1);
    }
    // Comes last, so that anything the board sent in answer to the bytes above is dropped as well.
    usart.clearInputBuffer();
}

void Veltra::reconnect() {
    console() << messagePrefix << "Verbindung unterbrochen, stelle Verbindung neu her: " << std::flush;
    for (int attempt = 0; attempt < repairAttempts; ++attempt) {
        // The pause precedes each attempt, the first included, and gives the board time before the
        // discard bytes arrive.
        delay_ms(64);
        discard();
        if (testConnection()) {
            console() << "OK" << std::endl;
            return;
        }
    }
    throw DriverException("Verbindung kann nicht repariert werden");
}

void Veltra::delay_ms(uint16_t ms) {
    if (ms == 0) {
        return;
    }
    // The split keeps the nanoseconds below one second, as nanosleep() requires: 1500 ms becomes 1
    // s and 500000000 ns.
    sleepFor(timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L});
}

void Veltra::delay_us(uint16_t us) {
    if (us == 0) {
        return;
    }
    // The largest argument, 65535 us, is 65535000 ns, so the seconds can stay zero.
    sleepFor(timespec{0, static_cast<long>(us) * 1000L});
}

// The shell as popen() runs it: "/bin/sh -c COMMAND", its output read to the end; the child is
// started through the system layer, like every other one.
std::string Veltra::exec(const std::string& command) {
    sys::ChildOptions options;
    options.pipeOutput = true;
    sys::ChildProcess shell;
    try {
        shell = sys::ChildProcess::start("/bin/sh", {"sh", "-c", command}, options);
    } catch (const sys::SystemError& e) {
        throw DriverException(std::string("Die Shell /bin/sh ließ sich nicht starten: ") + e.what(), e.code());
    }
    std::string output;
    // Reading comes before waiting: a command that writes more than the pipe holds would block,
    // and wait() would never return.
    sys::readAll(shell.output().get(), output, output.max_size() / 2);
    shell.output().reset();
    shell.wait();
    return output;
}

bool Veltra::acknowledged(VeltraRequest code) {
    // Any byte other than REPLY_OK counts as a refusal.
    return readByteReply(code) == REPLY_OK;
}

bool Veltra::acknowledgedByte(VeltraRequest code, uint8_t value) {
    const Exchange exchange(*this);
    // Must precede the request: a stray byte still in the input would be taken for its answer.
    usart.clearInputBuffer();
    usart.writeByte(code);
    usart.writeByte(value);
    return usart.readByte() == REPLY_OK;
}

bool Veltra::acknowledgedWord(VeltraRequest code, uint16_t value) {
    const Exchange exchange(*this);
    usart.clearInputBuffer();
    usart.writeByte(code);
    usart.writeInt(value);
    return usart.readByte() == REPLY_OK;
}

uint8_t Veltra::readByteReply(VeltraRequest code) {
    const Exchange exchange(*this);
    usart.clearInputBuffer();
    usart.writeByte(code);
    // Returned unjudged, because for a port read 0xFF is an ordinary value with all eight bits
    // set, not an acknowledgement.
    return usart.readByte();
}

bool Veltra::activateSelfTestMode() {
    return acknowledged(REQ_SELF_TEST);
}

bool Veltra::digitalWrite0(uint8_t value) {
    return acknowledgedByte(REQ_DIGITAL_WRITE_0, value);
}

bool Veltra::digitalWrite1(uint8_t value) {
    return acknowledgedByte(REQ_DIGITAL_WRITE_1, value);
}

uint8_t Veltra::digitalRead0() {
    return readByteReply(REQ_DIGITAL_READ_0);
}

uint8_t Veltra::digitalRead1() {
    return readByteReply(REQ_DIGITAL_READ_1);
}

uint8_t Veltra::readDipSwitch() {
    return readByteReply(REQ_DIP_SWITCH);
}

bool Veltra::analogWrite0(uint16_t value) {
    return acknowledgedWord(REQ_ANALOG_WRITE_0, value);
}

bool Veltra::analogWrite1(uint16_t value) {
    return acknowledgedWord(REQ_ANALOG_WRITE_1, value);
}

uint16_t Veltra::analogRead(uint8_t channel) {
    const Exchange exchange(*this);
    usart.clearInputBuffer();
    usart.writeByte(REQ_ANALOG_READ);
    usart.writeByte(channel);
    return usart.readInt();
}

uint32_t Veltra::analogSequence(uint8_t channelA, uint16_t* bufferA, uint32_t offsetA, uint8_t channelB,
                                uint16_t* bufferB, uint32_t offsetB, uint16_t start, int16_t delta, uint16_t count) {
    // Cleared before the Exchange, which can throw, so positions from an older sequence never
    // outlive a failed start.
    flagged.clear();
    const Exchange exchange(*this);
    usart.clearInputBuffer();
    usart.writeByte(REQ_ANALOG_SEQUENCE);
    usart.writeByte(channelA);
    usart.writeByte(channelB);
    usart.writeInt(start);
    // The cast keeps the bit pattern, so a step of -5 goes out as 65531, its two's complement
    // form.
    usart.writeInt(static_cast<uint16_t>(delta));
    usart.writeInt(count);
    // Announces the reply's length before reading: four bytes a pair and one status byte, so 1024
    // pairs make 4097. The arithmetic is wider than 16 bits, so even the largest count does not
    // wrap.
    usart.expectReply(4u * count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        // Values are stored before they are checked, so flagged pairs stay in the buffers, and
        // after an exception the pairs completed so far are there too. The order A then B must
        // match the order in which the channels were sent.
        bufferA[offsetA + i] = usart.readInt();
        bufferB[offsetB + i] = usart.readInt();
        if (bufferA[offsetA + i] > maxSample || bufferB[offsetB + i] > maxSample) {
            console() << messagePrefix << "bad data detected" << std::endl;
            flagged.push_back(i);
        }
    }
    // The status byte follows the last pair, so a refusal shows only after all count pairs were
    // read. With a count of 0 it is the whole reply.
    if (usart.readByte() != REPLY_OK) {
        throw DriverException("Sequenz unterbrochen");
    }
    delay_us(1);
    return static_cast<uint32_t>(flagged.size());
}
