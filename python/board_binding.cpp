#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "calibration_store.h"
#include "safe_state.h"
#include "system_error.h"
#include "termination_signals.h"
#include "usart.h"
#include "veltra.h"

namespace py = pybind11;

namespace {

// Requests from several threads take turns: the driver is made for one thread.
std::mutex oneRequestAtATime;

// True for a wait of the link that a signal cut short.
bool cutShortBySignal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const USARTException& e) {
        return e.code() == EINTR;
    } catch (...) {
        return false;
    }
}

// Runs the Python handlers of the signals that came (on the main thread; elsewhere nothing).
// When one raises (KeyboardInterrupt for Ctrl-C), both analog outputs of board are switched off
// first, with the termination signals held back meanwhile, and then its exception is thrown; a
// board that may still be on is named in a note of that exception. board may be nullptr.
void raiseOnSignal(Veltra* board) {
    if (PyErr_CheckSignals() == 0) {
        return;
    }
    py::error_already_set raised;
    if (board == nullptr) {
        throw raised;
    }
    std::string stillOn;
    {
        py::gil_scoped_release unlocked;
        const sys::BlockTerminationSignals held;
        std::lock_guard<std::mutex> turn(oneRequestAtATime);
        try {
            stillOn = setSafeState(*board);
        } catch (const std::exception& e) {
            stillOn = std::string("Das Board ist möglicherweise noch eingeschaltet: ") + e.what() +
                      ". Das Board von der Versorgung trennen.";
        }
    }
    if (!stillOn.empty() && py::hasattr(raised.value(), "add_note")) {
        raised.value().attr("add_note")(stillOn);
    }
    throw raised;
}

// Runs a request on the driver without the GIL, so other threads go on while the board answers.
// A signal that comes meanwhile is handled once the request has ended, as Python handles it:
// when its handler raises, the board is made safe and the handler's exception takes the place
// of the request's result or failure (see raiseOnSignal); when the handler returns, a request
// that the signal cut short is made again, as Python makes a system call again. board: the
// driver to make safe, nullptr while none is started. Result: what request returns.
template <typename Request>
auto withoutGil(Veltra* board, Request&& request) -> decltype(request()) {
    while (true) {
        std::optional<decltype(request())> result;
        std::exception_ptr failure;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> turn(oneRequestAtATime);
            try {
                result.emplace(request());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        raiseOnSignal(board);
        if (!failure) {
            return std::move(*result);
        }
        if (!cutShortBySignal(failure)) {
            std::rethrow_exception(failure);
        }
    }
}

// The message of a sequence with readings above 1023: the first few positions, and how many more.
std::string badSampleMessage(const std::vector<uint32_t>& positions, uint16_t count) {
    constexpr size_t named = 10;
    std::string listed;
    for (size_t i = 0; i < positions.size() && i < named; ++i) {
        listed += (i == 0 ? "" : ", ") + std::to_string(positions[i]);
    }
    if (positions.size() > named) {
        listed += " und " + std::to_string(positions.size() - named) + " weitere";
    }
    return "Unmögliche Messwerte (über 1023) in der Analogsequenz: " +
           std::string(positions.size() == 1 ? "Messpaar " : "Messpaare ") + listed + " von " + std::to_string(count) +
           ". Kein 10-Bit-Wandler liefert solche Werte; die gelesenen Werte stehen in den Attributen a und b, "
           "die Positionen in positions.";
}

[[noreturn]] void raiseBadSamples(const std::vector<uint32_t>& positions, uint16_t count,
                                  const py::array_t<uint16_t>& a, const py::array_t<uint16_t>& b) {
    const py::object type = py::reinterpret_borrow<py::object>(veltraErrors().badSampleError);
    py::object error = type(badSampleMessage(positions, count));
    error.attr("positions") = py::cast(positions);
    error.attr("a") = a;
    error.attr("b") = b;
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// The board driver for Python.
class Board {
public:
    // The driver's console lines go to standard error, not into the user's own output; with
    // quiet nowhere. An empty device: VELTRA_DEVICE, then discovery.
    // calibration: "" for none, otherwise the file to apply, or the adapter's stored one when
    // stored is true.
    Board(const std::string& device, bool quiet, const std::string& calibrationFile, bool stored)
        : driver(withoutGil(nullptr, [&] {
              Veltra::setConsole(quiet ? nullptr : &std::cerr);
              return Veltra::getInstance(device);
          })) {
        if (calibrationFile.empty() && !stored) {
            return;
        }
        std::string boardName;
        std::string adapter;
        try {
            adapter = adapterName(device, driver->devicePath());
            if (adapter.empty() && stored) {
                throw std::runtime_error("Der Adapter " + driver->devicePath() +
                                         " hat keinen festen Namen, also keine gespeicherte Kalibrierung: "
                                         "calibration=DATEI angeben");
            }
            path = calibrationPath(calibrationFile, adapter);
            calibration = readCalibration(path, true);
            boardName = withoutGil(driver, [&] { return boardIdentification(driver->getBoardInfo()); });
        } catch (const sys::SystemError& e) {
            failCalibration(e.what(), e.code());
        } catch (const std::runtime_error& e) {
            failCalibration(e.what(), 0);
        }
        const std::string mismatch =
            calibrationMismatch(*calibration, adapter.empty() ? driver->devicePath() : adapter, boardName);
        if (!mismatch.empty()) {
            failCalibration("Kalibrierung " + path + " passt nicht: " + mismatch + "; sie wird nicht angewandt.", 0);
        }
        if (!quiet) {
            std::cerr << "[Veltra] Kalibrierung: " << path << " (vom " << calibration->created << ")" << std::endl;
        }
    }

    // The voltage a reading of a channel stands for, in V: calibrated with channel 0's or 1's
    // line, channels 2 to 7 as channel 0 (one ADC and one reference); nominal 5 V / 1023 per
    // code without a calibration.
    double volts(int channel, double code) const {
        checkIndex("channel", channel, 7);
        if (!calibration) {
            return CodeLine{}.volts(code);
        }
        return (channel == 1 ? calibration->channel1 : calibration->channel0).volts(code);
    }

    // The voltage an analog output gives at a code, in V (nominal without a calibration, and for
    // output 1 when the calibration did not measure the gate).
    double outputVolts(int output, double code) const {
        checkIndex("output", output, 1);
        if (!calibration) {
            return CodeLine{}.volts(code);
        }
        return (output == 1 ? calibration->output1 : calibration->output0).volts(code);
    }

    py::object calibrationFile() const { return calibration ? py::object(py::str(path)) : py::object(py::none()); }

    bool digitalWrite(int port, uint8_t value) {
        checkIndex("port", port, 1);
        return withoutGil(driver,
                          [&] { return port == 0 ? driver->digitalWrite0(value) : driver->digitalWrite1(value); });
    }

    uint8_t digitalRead(int port) {
        checkIndex("port", port, 1);
        return withoutGil(driver, [&] { return port == 0 ? driver->digitalRead0() : driver->digitalRead1(); });
    }

    uint8_t dipSwitch() {
        return withoutGil(driver, [&] { return driver->readDipSwitch(); });
    }

    bool analogWrite(int output, uint16_t value) {
        checkIndex("output", output, 1);
        return withoutGil(driver,
                          [&] { return output == 0 ? driver->analogWrite0(value) : driver->analogWrite1(value); });
    }

    uint16_t analogRead(uint8_t channel) {
        return withoutGil(driver, [&] { return driver->analogRead(channel); });
    }

    py::tuple analogSequence(uint16_t start, int16_t delta, uint16_t count, uint8_t channelA, uint8_t channelB) {
        py::array_t<uint16_t> a(count);
        py::array_t<uint16_t> b(count);
        uint16_t* bufferA = a.mutable_data();
        uint16_t* bufferB = b.mutable_data();
        const std::vector<uint32_t> flagged = withoutGil(driver, [&] {
            driver->analogSequence(channelA, bufferA, 0, channelB, bufferB, 0, start, delta, count);
            return driver->flaggedPairs();
        });
        if (!flagged.empty()) {
            raiseBadSamples(flagged, count, a, b);
        }
        return py::make_tuple(a, b);
    }

    bool selfTest() {
        return withoutGil(driver, [&] { return driver->activateSelfTestMode(); });
    }

    std::vector<py::str> boardInfo() {
        const std::vector<std::string> info = withoutGil(driver, [&] { return driver->getBoardInfo(); });
        // The firmware's texts are bytes; ones that are not UTF-8 keep them as surrogates.
        std::vector<py::str> texts;
        for (const std::string& text : info) {
            texts.push_back(py::reinterpret_steal<py::str>(
                PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape")));
        }
        return texts;
    }

private:
    // highest is itself allowed: with 1, the values 0 and 1 pass and 2 raises "port 2: erwartet 0
    // bis 1".
    static void checkIndex(const char* name, int value, int highest) {
        if (value < 0 || value > highest) {
            throw py::value_error(std::string(name) + " " + std::to_string(value) + ": erwartet 0 bis " +
                                  std::to_string(highest));
        }
    }

    // CalibrationError with the errno (0: None) and the calibration file as its filename, once
    // it is known.
    [[noreturn]] void failCalibration(const std::string& message, int code) const {
        const py::object error = newError(veltraErrors().calibrationError, message, code, path);
        if (error) {
            PyErr_SetObject(veltraErrors().calibrationError, error.ptr());
        }
        throw py::error_already_set();
    }

    Veltra* driver;
    std::optional<BoardCalibration> calibration;
    std::string path;
};

}  // namespace

void bindBoard(py::module_& module) {
    py::class_<Board>(module, "Board",
                      "Das Veltra-Board. Das erste Board() öffnet den Adapter device (sonst VELTRA_DEVICE, "
                      "dann den ersten /dev/ttyUSB*), testet die Verbindung und meldet die Firmware; weitere "
                      "nutzen dieselbe Verbindung. Ein Signal während eines Aufrufs (Strg-C) kommt als seine eigene "
                      "Ausnahme (KeyboardInterrupt), nachdem beide Analogausgänge auf 0 gesetzt sind; ist das "
                      "nicht gelungen, sagt es eine Notiz der Ausnahme. Der nächste Aufruf geht wieder.")
        .def(py::init([](const py::object& device, bool quiet, const py::object& calibration) {
                 // A str or a path object, as open() takes it.
                 const auto fspath = [](const py::object& path) {
                     return py::module_::import("os").attr("fspath")(path).cast<std::string>();
                 };
                 const std::string path = device.is_none() ? "" : fspath(device);
                 const bool flag = py::isinstance<py::bool_>(calibration);
                 const bool stored = flag && calibration.cast<bool>();
                 const std::string file = calibration.is_none() || flag ? "" : fspath(calibration);
                 if (!calibration.is_none() && !flag && file.empty()) {
                     throw py::value_error("calibration: leerer Dateiname");
                 }
                 return Board(path, quiet, file, stored);
             }),
             py::arg("device") = py::none(), py::arg("quiet") = false, py::arg("calibration") = py::none(),
             "Board(device=None, quiet=False, calibration=None): device ist der Adapter (sonst VELTRA_DEVICE, "
             "dann die Suche); die Startmeldungen des Treibers gehen auf die Standardfehlerausgabe, mit quiet=True "
             "nirgendwohin. calibration=True wendet die mit veltra-demo kalibrieren gespeicherte Kalibrierung des "
             "Adapters an, calibration=DATEI die in DATEI; eine fehlende, kaputte oder fremde Kalibrierung gibt "
             "CalibrationError, ein OSError: errno ist die Fehlernummer des Betriebssystems (errno.ENOENT für "
             "eine fehlende Datei) oder None, filename die Datei.")
        .def("volts", py::vectorize(&Board::volts), py::arg("channel"), py::arg("code"),
             "Die Spannung in V, für die ein Messwert code des Kanals steht (auch ein Array): kalibriert, "
             "Kanäle 2 bis 7 wie Kanal 0; ohne Kalibrierung code * 5 V / 1023.")
        .def("output_volts", py::vectorize(&Board::outputVolts), py::arg("output"), py::arg("code"),
             "Die Spannung in V, die Analogausgang 0 oder 1 bei code gibt (kalibriert, sonst code * 5 V / 1023).")
        .def_property_readonly("calibration_file", &Board::calibrationFile,
                               "Die Datei der angewandten Kalibrierung, oder None.")
        .def("digital_write", &Board::digitalWrite, py::arg("port"), py::arg("value"),
             "Digitalausgang 0 oder 1 setzen; True, wenn das Board bestätigt.")
        .def("digital_read", &Board::digitalRead, py::arg("port"), "Digitaleingang 0 oder 1 lesen.")
        .def("dip_switch", &Board::dipSwitch, "Den DIP-Schalter lesen.")
        .def("analog_write", &Board::analogWrite, py::arg("output"), py::arg("value"),
             "Analogausgang 0 oder 1 setzen; True, wenn das Board bestätigt.")
        .def("analog_read", &Board::analogRead, py::arg("channel"), "Einen Analogeingang lesen (10 Bit).")
        .def("analog_sequence", &Board::analogSequence, py::arg("start"), py::arg("delta"), py::arg("count"),
             py::arg("channel_a") = 0, py::arg("channel_b") = 1,
             "Analogsequenz: count Messpaare, Ausgang 0 von start in Schritten von delta; "
             "gibt zwei uint16-Arrays (channel_a, channel_b) zurück. Liefert das Board Werte über 1023, "
             "die kein 10-Bit-Wandler gibt, kommt veltra.BadSampleError (ein DriverError): positions nennt "
             "die Messpaare (0 bis count - 1), a und b sind die Arrays wie gelesen.")
        .def("self_test", &Board::selfTest, "Den Selbsttest-Modus einschalten; True, wenn das Board bestätigt.")
        .def("board_info", &Board::boardInfo, "Die Informationstexte der Firmware.");
}
