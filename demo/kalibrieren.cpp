/*
 * Calibrates the board's analog outputs and inputs and stores the result. Control runs through one
 * try block: settle the file and the resistors to keep, collect reference voltages, sweep output 0
 * and, if wired, output 1, switch the outputs off, then calculate, report and store. The helpers
 * drive the board through write(), which checks for a stop before each request and throws when the
 * board refuses. Any failure lands in one catch block, which puts the outputs into the safe state
 * if that has not been tried yet and picks the exit status.
 */
#include "kalibrieren.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration.h"
#include "calibration_store.h"
#include "demo_options.h"
#include "impossible_reading.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "system_error.h"
#include "termination_signals.h"
#include "veltra.h"

namespace {

// One sample for each code from 0 to 1023.
constexpr uint16_t sweepLength = 1024;
constexpr uint16_t gateSweepStep = 4;
const uint16_t askedCodes[] = {200, 900};

// Takes the request as a member pointer so that both outputs share the stop check and the refusal
// message; name serves only that message.
void write(Veltra& board, bool (Veltra::*request)(uint16_t), const char* name, uint16_t code) {
    checkStop();
    if (!(board.*request)(code)) {
        throw sys::SystemError(std::string("Anfrage ") + name + "(" + std::to_string(code) + ") vom Board abgelehnt",
                               0);
    }
}

// Sets each code on output 0 and asks for the multimeter's reading until it is a voltage.
std::vector<ReferencePoint> askReferences(Veltra& board) {
    std::vector<ReferencePoint> references;
    std::cout << "Multimeter (Gleichspannung) an Ausgang 0 gegen Masse anschließen." << std::endl;
    for (const uint16_t code : askedCodes) {
        write(board, &Veltra::analogWrite0, "analogWrite0", code);
        std::cout << "Ausgang 0 steht auf Code " << code << ". Anzeige des Multimeters in V: " << std::flush;
        // The output stays on its code while the prompt repeats, so a mistyped line costs no new
        // setting.
        for (;;) {
            std::string line;
            if (!std::getline(std::cin, line)) {
                // The stop check comes before the error, so that input cut short by a stop is not
                // reported as missing multimeter values.
                checkStop();
                throw sys::SystemError(
                    "Eingabe zu Ende, bevor alle Multimeterwerte da waren (oder --reference "
                    "CODE=VOLT angeben)",
                    0);
            }
            if (const std::optional<double> volts = parseVolts(line)) {
                references.push_back({code, *volts});
                break;
            }
            std::cout << "Keine Spannung: \"" << line << "\". Bitte den Wert in V eingeben, etwa 4,87: " << std::flush;
        }
    }
    return references;
}

// Output 0 over all codes with the gate at 0: no current flows, so the drain is the supply.
std::vector<SweepSample> sweepSupply(Veltra& board) {
    write(board, &Veltra::analogWrite1, "analogWrite1", 0);
    checkStop();
    // Both arrays need room for the whole sweep, since the sequence fills them by position.
    std::vector<uint16_t> supply(sweepLength);
    std::vector<uint16_t> drain(sweepLength);
    // A reading the converter cannot give would bend the lines fitted to the sweep.
    runCheckedSequence(board, 0, supply.data(), 1, drain.data(), sweepLength,
                       "Lauf von Ausgang 0 über alle Codes (Gate aus)",
                       "die Sequenz wird verworfen, die Kalibrierung nicht gespeichert");
    std::vector<SweepSample> samples;
    // The sequence runs with its default start 0 and step 1, so the index of a reading is also the
    // code that was set.
    for (uint16_t code = 0; code < sweepLength; ++code) {
        samples.push_back({code, supply[code], drain[code]});
    }
    return samples;
}

// Output 1 read back on the channel wired to it, with the supply at 0 so the transistor draws nothing.
std::vector<SweepSample> sweepGate(Veltra& board, int channel) {
    // The supply goes to 0 before the gate is raised, because the sweep of output 0 comes first
    // and may have left it on.
    write(board, &Veltra::analogWrite0, "analogWrite0", 0);
    std::vector<SweepSample> samples;
    for (unsigned code = 0; code < sweepLength; code += gateSweepStep) {
        // The step of 4 would end at 1020, so that last code is replaced by 1023 to reach full
        // scale: 0, 4, ... 1016, 1023, which makes 256 samples.
        const uint16_t gate = static_cast<uint16_t>(code == sweepLength - gateSweepStep ? sweepLength - 1 : code);
        write(board, &Veltra::analogWrite1, "analogWrite1", gate);
        checkStop();
        // The last field holds the drain reading in the supply sweep; nothing is read for it here,
        // so it is 0.
        samples.push_back({gate, board.analogRead(static_cast<uint8_t>(channel)), 0});
    }
    return samples;
}

// The sign is always printed, so callers can drop it with substr(1) for gains while offsets keep
// theirs.
std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

// One line's gain and offset, also against the ideal of the board's own reference.
void printLine(const char* name, const CodeLine& line, double reference) {
    // One ideal step is the reference divided by 1023. With 5.115 V it is 5 mV, so a gain of 5.05
    // mV per code shows as factor 1.0100 and an offset of 10 mV as +2.00 LSB.
    const double lsb = reference / 1023;
    std::cout << "  " << name << fixed(line.gain * 1000, 5).substr(1) << " mV je Code (Faktor "
              << fixed(line.gain / lsb, 4).substr(1) << "), Offset " << fixed(line.offset * 1000, 2) << " mV ("
              << fixed(line.offset / lsb, 2) << " LSB)" << std::endl;
}

// The number as a user reads it: up to six significant digits, with a decimal comma.
std::string germanOhms(double ohms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", ohms);
    std::string shown = text;
    for (char& c : shown) {
        c = c == '.' ? ',' : c;
    }
    return shown;
}

// The given map only decides the label of a resistor: a name found in it was measured for this
// run, the others come from the earlier calibration.
void report(const BoardCalibration& c, int loopback, const std::map<std::string, double>& given) {
    const double reference = c.referenceVolts();
    std::cout << "Kalibrierung von " << c.adapter << " (Board " << c.board << "):\n"
              << "  Referenz (Kanal 0 bei Code 1023): " << fixed(reference, 4).substr(1) << " V" << std::endl;
    printLine("Ausgang 0 (Versorgung): ", c.output0, reference);
    if (c.gateMeasured) {
        printLine("Ausgang 1 (Gate):       ", c.output1, reference);
    } else {
        std::cout << "  Ausgang 1 (Gate):       nicht gemessen, bleibt nominal 5 V / 1023 je Code (für die "
                     "Kalibrierung Ausgang 1 mit einem Kanal 2 bis 7 verbinden und --loopback KANAL angeben)"
                  << std::endl;
    }
    printLine("Kanal 0 (Versorgung):   ", c.channel0, reference);
    printLine("Kanal 1 (Drain):        ", c.channel1, reference);
    if (loopback >= 0) {
        std::cout << "  (Kanal " << loopback << " las Ausgang 1 und gilt als so genau wie Kanal 0)" << std::endl;
    }
    for (const auto& [name, ohms] : c.resistors) {
        std::cout << "  Widerstand " << name << ": " << germanOhms(ohms) << " Ohm"
                  << (given.count(name) != 0 ? " (gemessen)" : " (aus der vorigen Kalibrierung übernommen)")
                  << std::endl;
    }
    // These warnings only inform; the caller goes on to store the calibration.
    for (const std::string& warning : implausibilities(c)) {
        std::cout << "[Veltra] Warnung: " << warning << std::endl;
    }
}

// The resistors of the calibration stored as path for this adapter; none when there is none, or
// when it cannot be read (the new calibration replaces it, and then says which it keeps).
std::map<std::string, double> earlierResistors(const std::string& path, const std::string& adapter) {
    try {
        const std::optional<BoardCalibration> earlier = readCalibration(path, false);
        // A file chosen by the user may belong to another adapter, whose resistors must not be
        // taken over.
        if (earlier && earlier->adapter == adapter) {
            return earlier->resistors;
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

int kalibrieren(Veltra& veltra, const DemoCommand& command) {
    // Doubles as a marker: non-null means the outputs may still be on and the catch block has to
    // switch them off.
    Veltra* board = &veltra;
    try {
        const std::string adapter = adapterName(command.device, board->devicePath());
        // Without a fixed name there is no lasting key for a default file, so the user has to name
        // the device or the file.
        if (adapter.empty() && command.calibration.empty()) {
            throw sys::SystemError("Der Adapter " + board->devicePath() +
                                       " hat keinen festen Namen (kein Eintrag unter /dev/serial/by-id/), seine "
                                       "Nummer wechselt beim Anstecken: --device /dev/serial/by-id/... oder "
                                       "--calibration DATEI angeben",
                                   0);
        }
        const std::string path = calibrationPath(command.calibration, adapter);
        // A folder that is not the user's own is refused before the user takes any readings.
        checkCalibrationFolder(path);
        // Resistors measured before stay with the board until measured again.
        std::map<std::string, double> resistors =
            earlierResistors(path, adapter.empty() ? veltra.devicePath() : adapter);
        // Runs after the earlier values are loaded, so a new measurement replaces an old one of
        // the same name.
        for (const auto& [name, ohms] : command.measuredResistors) {
            resistors[name] = ohms;
        }
        const std::string boardName = boardIdentification(board->getBoardInfo());
        // The gate goes to 0 before output 0 is raised for the multimeter.
        write(*board, &Veltra::analogWrite1, "analogWrite1", 0);
        const std::vector<ReferencePoint> references =
            command.references.empty() ? askReferences(*board) : command.references;
        std::cout << "Kalibriere Ausgang 0 und die Kanäle 0 und 1 (Gate aus)..." << std::endl;
        const std::vector<SweepSample> supply = sweepSupply(*board);
        // Stays empty without a loopback channel, and calibrateBoard then gets no samples for
        // output 1.
        std::vector<SweepSample> gate;
        if (command.loopback >= 0) {
            std::cout << "Kalibriere Ausgang 1 über Kanal " << command.loopback << "..." << std::endl;
            gate = sweepGate(*board, command.loopback);
        }
        // The outputs go off before any calculation or file work. The returned text names what
        // could not be switched off and is empty on success.
        const std::string stillOn = setSafeState(*board);
        // Cleared before the check below, so that its exception does not make the catch block
        // switch off and report a second time.
        board = nullptr;
        if (!stillOn.empty()) {
            throw sys::SystemError(stillOn + "; die Kalibrierung wird nicht gespeichert", 0);
        }
        // The last stop check in this function: a stop seen here ends the run before anything is
        // stored.
        checkStop();
        BoardCalibration calibration = calibrateBoard(references, supply, gate);
        // Two points always lie on a line, so a wrong reading leaves no contradiction. The
        // prompted route asks for two codes and therefore always gets this hint.
        if (references.size() == 2) {
            std::cout << "Hinweis: zwei Referenzen lassen einen falschen Messwert nicht erkennen; eine dritte "
                         "(etwa --reference 550=VOLT) prüft sie gegeneinander."
                      << std::endl;
        }
        // The same fallback name was used to look up the earlier resistors, so a later run under
        // that name finds them again.
        calibration.adapter = adapter.empty() ? veltra.devicePath() : adapter;
        calibration.board = boardName;
        calibration.created = utcNow();
        calibration.resistors = resistors;
        // Printed before storing, so the values are on the terminal even if writing the file
        // fails.
        report(calibration, command.loopback, command.measuredResistors);
        storeCalibration(path, calibration, command.calibration.empty());
        std::cout << "Kalibrierung gespeichert in " << path << std::endl;
        return 0;
    } catch (const std::exception& e) {
        // Flushes pending output so that it appears before the error text on the other stream.
        std::cout << std::flush;
        // A signal may also end a wait of the driver, which then reports that wait: a stop is no error.
        if (sys::stopSignal() != 0) {
            std::cerr << "[Veltra] " << Stopped().what() << std::endl;
        } else {
            std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        }
        // Reached with a board only when the run failed before the regular switch-off. An output
        // that stays on returns 1 even after a signal, because that matters more than how the run
        // ended.
        if (board != nullptr) {
            const std::string stillOn = setSafeState(*board);
            if (!stillOn.empty()) {
                std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
                return 1;
            }
        }
        // SIGINT (2) gives 130 and SIGTERM (15) gives 143.
        return sys::stopSignal() != 0 ? 128 + sys::stopSignal() : 1;
    }
}
