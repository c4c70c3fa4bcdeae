#include "kennwerte.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "capture_calibration.h"
#include "capture_file.h"
#include "capture_record.h"
#include "capture_routine.h"
#include "capture_setup.h"
#include "captured_family.h"
#include "circuit.h"
#include "circuit_family.h"
#include "demo_options.h"
#include "fit_note.h"
#include "kurvix_options.h"
#include "kurvixfile.h"
#include "live_plot.h"
#include "log_current_scale.h"
#include "program_search.h"
#include "raw_readings.h"
#include "safe_state.h"
#include "system_error.h"
#include "veltra.h"

namespace {

const char* const defaultMeasurementFile = "kennwerte.zmf";

// The raw readings of the capture whose file is capture, beside it under name. When they cannot
// be written, a twin of an earlier capture is removed, so that none stands beside the new file.
void writeRawReadings(const RawReadings& raw, const KurvixFile& capture, const std::string& name) {
    try {
        raw.file(capture).writeToFile(name);
    } catch (const std::exception&) {
        ::unlink(name.c_str());
        throw;
    }
}

// The raw readings of the finished curves of a capture that did not end, beside its partial file,
// or, when they cannot be written there, in a file of their own in TMPDIR.
void keepPartialReadings(const CapturedFamily& family, const RawReadings& raw, const std::string& measurementFile) {
    const std::string name = rawReadingsName(measurementFile) + ".teil";
    try {
        KurvixFile file = raw.file(family.file());
        const std::string written = writeKeptCapture(file, name, std::cerr);
        if (written != name) {
            // No twin of an earlier capture stays beside the new partial file.
            ::unlink(name.c_str());
        }
        std::cerr << "[Veltra] Rohwerte der Teilmessung gesichert in " << written << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Rohwerte der Teilmessung nicht gesichert: " << e.what() << std::endl;
    }
}

// Runs veltra-fit on the file (with --modell model unless empty) and waits for it; it prints
// the values and writes the results. Found as kurvix is: ./veltra-fit, then the one beside the
// running program, then the first on PATH.
void runFit(const std::string& file, const std::string& model, const std::optional<double>& celsius = {}) {
    std::vector<std::string> args = {"veltra-fit"};
    if (!model.empty()) {
        args.insert(args.end(), {"--modell", model});
    }
    if (celsius) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", *celsius);
        args.insert(args.end(), {"--temperature", text});
    }
    args.push_back(file);
    runFoundProgram("veltra-fit", args);
}

// The fitted values for the plot, from the result veltra-fit wrote beside the measurement. The
// values are already on the console, so a result that cannot be read costs only the note.
std::optional<std::string> fittedValues(const std::string& measurementFile, circuit::Kind kind) {
    const std::string path = fitResultOf(measurementFile);
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const int reason = errno;
            throw sys::SystemError(sys::errorText(reason), reason);
        }
        std::ostringstream text;
        text << in.rdbuf();
        switch (kind) {
        case circuit::Kind::Diode:
            return diodeFitNote(text.str());
        case circuit::Kind::Npn:
        case circuit::Kind::Pnp:
            return cardFitNote(text.str());
        default:
            return fitNote(text.str());
        }
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Warnung: Kennwerte nicht ins Bild geschrieben: " << path << ": " << e.what()
                  << std::endl;
        return std::nullopt;
    }
}

// The calibration to apply; one that does not match ends the routine before anything is set,
// with the outputs at safeCode as on every way out.
CaptureCalibration calibratedOrRefused(Veltra& board, const std::string& device, const std::string& chosenFile,
                                       uint16_t safeCode) {
    try {
        return findCaptureCalibration(board, device, chosenFile, std::cout);
    } catch (const std::exception& e) {
        const std::string stillOn = setSafeState(board, safeCode);
        if (stillOn.empty()) {
            throw;
        }
        const auto* system = dynamic_cast<const sys::SystemError*>(&e);
        throw sys::SystemError(std::string(e.what()) + "\n[Veltra] Fehler: " + stillOn, system ? system->code() : 0);
    }
}

}  // namespace

namespace {

// The measurement file's name without a trailing ".zmf", as veltra-fit names its results.
std::string stemOf(const std::string& measurementFile) {
    const std::string suffix = ".zmf";
    const bool hasSuffix = measurementFile.size() > suffix.size() &&
                           measurementFile.compare(measurementFile.size() - suffix.size(), suffix.size(), suffix) == 0;
    return measurementFile.substr(0, measurementFile.size() - (hasSuffix ? suffix.size() : 0));
}

}  // namespace

std::string modelFileOf(const std::string& measurementFile) {
    return stemOf(measurementFile) + "-modell.zmf";
}

std::string logFileOf(const std::string& measurementFile) {
    return stemOf(measurementFile) + "-log.zmf";
}

std::string logModelFileOf(const std::string& measurementFile) {
    return stemOf(measurementFile) + "-log-modell.zmf";
}

std::string hfeFileOf(const std::string& measurementFile) {
    return stemOf(measurementFile) + "-hfe.zmf";
}

std::string hfeModelFileOf(const std::string& measurementFile) {
    return stemOf(measurementFile) + "-hfe-modell.zmf";
}

std::vector<std::string> secondPictureOptions(const std::vector<std::string>& kurvixOptions,
                                              const std::string& suffix) {
    // "bild.png" becomes "bild-log.png", "bild" "bild-log".
    const auto logName = [&suffix](const std::string& path) {
        const size_t slash = path.rfind('/');
        const size_t dot = path.rfind('.');
        const bool hasExtension =
            dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
        return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
    };
    std::vector<std::string> options = kurvixOptions;
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--out" && i + 1 < options.size()) {
            options[i + 1] = logName(options[i + 1]);
            ++i;
        } else if (options[i].rfind("--out=", 0) == 0) {
            options[i] = "--out=" + logName(options[i].substr(6));
        }
    }
    return options;
}

int kennwerte(Veltra& board, const DemoCommand& command, const HistoricFamily& historicFamily,
              const std::string& firmware) {
    const std::string measurementFile = command.output.empty() ? defaultMeasurementFile : command.output;
    if (refuseUnwritableTarget(measurementFile) != 0) {
        return 1;
    }
    circuit::Circuit chosen;
    circuit::findCircuit(command.circuit, chosen);
    const bool historic = historicOutputFamily(chosen, command);
    RecordPlan plan;
    CaptureCalibration calibration;
    CircuitCapture capture;
    try {
        plan = historic ? RecordPlan{"kennwerte",
                                     chosen,
                                     chosen.names.controlVoltage,
                                     "V",
                                     gateVolts(historicFirstGate, historicGateStep, outputFamilyCurves),
                                     0,
                                     1,
                                     0}
                        : circuitRecordPlan("kennwerte", chosen, command);
        calibration = calibratedOrRefused(board, command.device, command.calibration, plan.safeCode);
        if (!historic) {
            // On the calibrated rail a step may be out of reach that a nominal board reaches.
            capture = circuitCapture(chosen, command, calibration.get());
        }
    } catch (const std::exception& e) {
        return failedStatus(e);
    }
    const std::unique_ptr<LivePlot> live =
        drawWhileMeasured(command.live, kurvixArguments({{"--legend", {}}}, command.kurvixOptions));
    CapturedFamily family =
        historic ? historicFamily.family(calibration.get()) : circuitFamily(capture, calibration.get());
    if (live) {
        live->follow(family);
    }
    RawReadings raw;
    if (calibration.get() != nullptr) {
        raw.calibrate(*calibration.get());
    }
    CaptureRecord record(recordSetup(plan, command, calibration, board.devicePath(), firmware));
    CaptureRoutine routine{"Erfasse Ausgangskennlinien...",
                           plan.values.size(),
                           [&](Veltra& veltra, CapturedFamily& captured) {
                               if (historic) {
                                   historicFamily.capture(veltra, captured, raw, calibration.get(), &record);
                               } else {
                                   captureCircuitFamily(veltra, capture, captured, &record, calibration.get());
                               }
                           },
                           [&](const KurvixFile& file, const std::string& path) {
                               if (historic) {
                                   writeRawReadings(raw, file, rawReadingsName(path));
                               } else {
                                   // The record holds this capture's codes; the twin of an
                                   // earlier one would only mislead.
                                   ::unlink(rawReadingsName(path).c_str());
                               }
                               writeCalibrationRecord(calibration, path);
                               record.write(captureRecordName(path), true);
                           },
                           {},
                           &calibration,
                           [&](const std::string& partialFile) {
                               try {
                                   record.write(captureRecordName(partialFile), false);
                               } catch (const std::exception& e) {
                                   std::cerr << "[Veltra] Aufnahme der Teilmessung nicht gesichert: " << e.what()
                                             << std::endl;
                               }
                           },
                           plan.safeCode};
    if (historic) {
        routine.keepBeside = [&](const CapturedFamily& captured, const std::string& path) {
            keepPartialReadings(captured, raw, path);
        };
    }
    const int captured = captureToFile(board, routine, family, measurementFile);
    if (captured != 0) {
        return captured;
    }
    const bool diode = chosen.kind == circuit::Kind::Diode;
    const bool bipolar = chosen.kind == circuit::Kind::Npn || chosen.kind == circuit::Kind::Pnp;
    return afterCapture([&] {
        runFit(measurementFile, diode ? "diode" : bipolar ? "gp" : command.model, command.celsius);
        std::vector<KurvixOption> own = {{"--legend", {}}, {"--overlay", modelFileOf(measurementFile)}};
        const std::optional<std::string> note = fittedValues(measurementFile, chosen.kind);
        if (note) {
            own.push_back({"--note", *note});
        }
        if (live) {
            live->close();
        }
        family.file().startKurvix(measurementFile, kurvixArguments(own, command.kurvixOptions));
        if (diode) {
            // The same capture and model on a logarithmic current axis, as veltra-fit wrote them.
            std::vector<KurvixOption> log = {{"--legend", {}},
                                             {"--overlay", logModelFileOf(measurementFile)},
                                             {"--gp", logCurrentTics() + ";set ylabel '|I| [A]'"}};
            if (note) {
                log.push_back({"--note", *note});
            }
            family.file().startKurvix(logFileOf(measurementFile),
                                      kurvixArguments(log, secondPictureOptions(command.kurvixOptions, "-log")));
        }
        if (bipolar) {
            // The current gain over the collector current, measured and of the card.
            std::vector<KurvixOption> gain = {{"--legend", {}},
                                              {"--names", "h_{FE} gemessen"},
                                              {"--overlay", hfeModelFileOf(measurementFile)},
                                              {"--gp", logCurrentTics(logCurrentReference, 'x') + ";set xlabel '" +
                                                           chosen.names.current + " [A]'"}};
            family.file().startKurvix(hfeFileOf(measurementFile),
                                      kurvixArguments(gain, secondPictureOptions(command.kurvixOptions, "-hfe")));
        }
    });
}
