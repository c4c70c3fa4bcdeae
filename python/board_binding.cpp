/*
 * Gives Python the class Board, a thin front for the one board driver. A call that takes a port or
 * output number first checks it, then hands a lambda to withoutGil, which gives up the GIL, waits
 * its turn on the shared mutex and runs the driver request. Python objects are made before or
 * after that lambda, not inside it, because the lambda runs without the GIL. What the driver
 * throws unwinds through both guards to pybind11, where the translator set up by bindErrors takes
 * over.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "veltra.h"

namespace py = pybind11;

namespace {

// Runs a request on the driver without the GIL, so other threads go on while the board answers.
// The driver is made for one thread, so requests from several threads take turns.
std::mutex oneRequestAtATime;

// Returns by value, so no reference into the driver leaves the locked section. On return or
// exception the guards end in reverse order: the mutex is freed first, then the GIL is taken back,
// so a thread does not sit waiting for the GIL while it blocks the board for others.
template <typename Request>
auto withoutGil(Request&& request) {
    // Must come before the lock: a thread waiting for its turn with the GIL held would stop every
    // other Python thread until the running request ends.
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(oneRequestAtATime);
    return request();
}

// The board driver for Python.
class Board {
public:
    // The driver's console lines go to standard error, not into the user's own output; with
    // quiet nowhere. An empty device: VELTRA_DEVICE, then discovery.
    Board(const std::string& device, bool quiet)
        : driver(withoutGil([&] {
              // The console is set before getInstance, which may already write its start messages.
              // Both calls share one turn, so a Board() in another thread cannot switch the
              // console between them.
              Veltra::setConsole(quiet ? nullptr : &std::cerr);
              return Veltra::getInstance(device);
          })) {}

    // port is an int rather than a narrow type so that -1 or 300 reaches checkIndex and raises a
    // ValueError naming it, instead of failing in the argument conversion.
    bool digitalWrite(int port, uint8_t value) {
        checkIndex("port", port, 1);
        return withoutGil([&] { return port == 0 ? driver->digitalWrite0(value) : driver->digitalWrite1(value); });
    }

    uint8_t digitalRead(int port) {
        checkIndex("port", port, 1);
        return withoutGil([&] { return port == 0 ? driver->digitalRead0() : driver->digitalRead1(); });
    }

    uint8_t dipSwitch() {
        return withoutGil([&] { return driver->readDipSwitch(); });
    }

    // The index picks one of two driver calls; value is bounded here only by its type, so the
    // conversion turns away 65536 before this method runs.
    bool analogWrite(int output, uint16_t value) {
        checkIndex("output", output, 1);
        return withoutGil([&] { return output == 0 ? driver->analogWrite0(value) : driver->analogWrite1(value); });
    }

    uint16_t analogRead(uint8_t channel) {
        return withoutGil([&] { return driver->analogRead(channel); });
    }

    py::tuple analogSequence(uint16_t start, int16_t delta, uint16_t count, uint8_t channelA, uint8_t channelB) {
        // Both arrays are allocated, and their plain pointers fetched, while the GIL is still
        // held. The driver then fills the memory without it; no other Python code can reach the
        // arrays until the tuple is returned. Each must hold count values, the number passed to
        // the driver.
        py::array_t<uint16_t> a(count);
        py::array_t<uint16_t> b(count);
        uint16_t* bufferA = a.mutable_data();
        uint16_t* bufferB = b.mutable_data();
        withoutGil([&] {
            driver->analogSequence(channelA, bufferA, 0, channelB, bufferB, 0, start, delta, count);
            return 0;
        });
        return py::make_tuple(a, b);
    }

    bool selfTest() {
        return withoutGil([&] { return driver->activateSelfTestMode(); });
    }

    std::vector<py::str> boardInfo() {
        // The texts are held in a local vector, since decoding needs the GIL and so must wait
        // until the request is over. A byte such as 0xB0 that is no valid UTF-8 becomes U+DCB0,
        // and encoding with surrogateescape gives the byte back.
        const std::vector<std::string> info = withoutGil([&] { return driver->getBoardInfo(); });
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

    // Not owned: Board has no destructor, and copying a Board, as the factory's return by value
    // may, copies just this pointer.
    Veltra* driver;
};

}  // namespace

void bindBoard(py::module_& module) {
    py::class_<Board>(module, "Board",
                      "Das Veltra-Board. Das erste Board() oeffnet den Adapter device (sonst VELTRA_DEVICE, "
                      "dann den ersten /dev/ttyUSB*), testet die Verbindung und meldet die Firmware; weitere "
                      "nutzen dieselbe Verbindung.")
        .def(py::init([](const py::object& device, bool quiet) {
                 // A str or a path object, as open() takes it.
                 const std::string path =
                     device.is_none() ? "" : py::module_::import("os").attr("fspath")(device).cast<std::string>();
                 // The path is a std::string by now, so the constructor can give up the GIL
                 // without needing a Python object.
                 return Board(path, quiet);
             }),
             py::arg("device") = py::none(), py::arg("quiet") = false,
             "Board(device=None, quiet=False): device ist der Adapter (sonst VELTRA_DEVICE, dann die Suche); "
             "die Startmeldungen des Treibers gehen auf die Standardfehlerausgabe, mit quiet=True nirgendwohin.")
        .def("digital_write", &Board::digitalWrite, py::arg("port"), py::arg("value"),
             "Digitalausgang 0 oder 1 setzen; True, wenn das Board bestaetigt.")
        .def("digital_read", &Board::digitalRead, py::arg("port"), "Digitaleingang 0 oder 1 lesen.")
        .def("dip_switch", &Board::dipSwitch, "Den DIP-Schalter lesen.")
        .def("analog_write", &Board::analogWrite, py::arg("output"), py::arg("value"),
             "Analogausgang 0 oder 1 setzen; True, wenn das Board bestaetigt.")
        .def("analog_read", &Board::analogRead, py::arg("channel"), "Einen Analogeingang lesen (10 Bit).")
        .def("analog_sequence", &Board::analogSequence, py::arg("start"), py::arg("delta"), py::arg("count"),
             py::arg("channel_a") = 0, py::arg("channel_b") = 1,
             "Analogsequenz: count Messpaare, Ausgang 0 von start in Schritten von delta; "
             "gibt zwei uint16-Arrays (channel_a, channel_b) zurueck.")
        .def("self_test", &Board::selfTest, "Den Selbsttest-Modus einschalten; True, wenn das Board bestaetigt.")
        .def("board_info", &Board::boardInfo, "Die Informationstexte der Firmware.");
}
