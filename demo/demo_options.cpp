/*
 * Turns the argument list of the demo into one DemoCommand, or into a German reason why it is
 * refused. The options table ties each option to a small function that checks a single value and
 * stores it in the command while the parser runs. Rules that need the routine or the circuit wait
 * until the whole line is read, because options may stand before the routine they belong to. The
 * first rule broken supplies the error, and the stand-alone flags are judged last. The help text
 * is built from the same table, with its own throwaway command behind it.
 */
#include "demo_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "program_options.h"

namespace {

// The words accepted as a routine; another word ends the parse as unknown. The same names appear
// as literals in plotsCurves, in routineError and in the help text, so a new routine has to be
// placed there as well.
const char* const routines[] = {"selbsttest", "kennlinie1", "kennlinie2", "kennwerte", "kalibrieren"};

bool isRoutine(const std::string& word) {
    for (const char* routine : routines) {
        if (word == routine) {
            return true;
        }
    }
    return false;
}

// Builds a fresh command, so nothing parsed so far survives next to the reason. Its action is
// still Run, so a caller has to look at error before acting on the command.
DemoCommand failed(const std::string& reason) {
    DemoCommand command;
    command.error = reason;
    return command;
}

// CODE=VOLT of --reference; false for anything else.
bool parseReference(const std::string& value, ReferencePoint& reference) {
    // Splits at the first '='. The sign may sit at index 1 to 4, which means a code of one to four
    // characters; that length also keeps std::stoi below within the range of int.
    const size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0 || equals > 4) {
        return false;
    }
    const std::string code = value.substr(0, equals);
    // The digit test comes first, so std::stoi sees digits only and cannot throw on a sign or a
    // letter. "1023=4,98" passes, "1024=4,98" is refused.
    if (code.find_first_not_of("0123456789") != std::string::npos || std::stoi(code) > 1023) {
        return false;
    }
    const std::optional<double> volts = parseVolts(value.substr(equals + 1));
    if (!volts) {
        return false;
    }
    // The cast loses nothing, since the code is at most 1023. "200=0,952" becomes {200, 0.952},
    // and "0200=0,952" gives the same code.
    reference = {static_cast<uint16_t>(std::stoi(code)), *volts};
    return true;
}

// Where a valued option keeps its value; an error for a wrong one, or "".
std::string takeValue(const std::string& name, const std::string& value, DemoCommand& command) {
    // Empty text is refused for every valued option, because an empty string in the command means
    // "not given" to the later checks. The branches that follow can also read value[0] or call
    // std::stoul without testing for it. A name without a branch here would fall through to the
    // end and be accepted without storing anything, so each table row that uses takeValue needs
    // its branch.
    if (value.empty()) {
        return "braucht einen Wert";
    }
    if (name == "--device") {
        command.device = value;
    } else if (name == "--output") {
        command.output = value;
    } else if (name == "--calibration") {
        command.calibration = value;
    } else if (name == "--reference") {
        ReferencePoint reference{};
        if (!parseReference(value, reference)) {
            return "erwartet CODE=VOLT, CODE 0 bis 1023, VOLT wie 4,87 oder 4.87";
        }
        // Repeated references add up in the order given; whether enough different codes came
        // together is decided in routineError, once the line is complete.
        command.references.push_back(reference);
    } else if (name == "--resistor") {
        const size_t equals = value.find('=');
        const std::string resistor = value.substr(0, equals);
        // Without an '=' the number is not parsed at all and ohms stays empty, so a missing sign
        // and an unreadable number end in the same message.
        const std::optional<double> ohms =
            equals == std::string::npos ? std::nullopt : cli::parseNumber(value.substr(equals + 1));
        if (!ohms) {
            return "erwartet NAME=OHM, z. B. R_D=99,3 oder R_B=21870";
        }
        // The name has only been cut off so far, not checked: "=100" arrives here with an empty
        // name. Which names and values are acceptable is up to resistorRefusal, whose text goes to
        // the user unchanged.
        const std::string refusal = resistorRefusal(resistor, *ohms);
        if (!refusal.empty()) {
            return refusal;
        }
        // Keyed by name, so a second value for the same resistor replaces the first, while
        // different names stand side by side.
        command.measuredResistors[resistor] = *ohms;
    } else if (name == "--modell") {
        if (value != "1" && value != "3") {
            return "erwartet 1 oder 3";
        }
        command.model = value;
    } else if (name == "--temperature") {
        double celsius = 0;
        // The number goes into a local first, and the optional is filled only after it was
        // accepted. routineError asks whether celsius is present, so a given 0 °C still counts as
        // given.
        const std::string reason = cli::takeNumber(value, -273, 1000, celsius);
        if (!reason.empty()) {
            return reason;
        }
        command.celsius = celsius;
    } else if (name == "--circuit") {
        circuit::Circuit found;
        // The lookup only proves that the name exists; the circuit found is dropped and the name
        // kept. routineError looks it up again and relies on this check having passed.
        if (!circuit::findCircuit(value, found)) {
            return "unbekannte Schaltung " + value + " (es gibt " + circuit::circuitNames() + ")";
        }
        command.circuit = value;
    } else if (name == "--rdrain" || name == "--rbase") {
        const std::optional<double> ohms = cli::parseNumber(value);
        // Written as !(x > 0) so that a NaN is refused too, which x <= 0 would let through.
        // Exactly 1e9 is still accepted. Besides the value a "given" flag is set, because a typed
        // value can equal the default and routineError must still notice that the option was used.
        if (!ohms || !(*ohms > 0) || *ohms > 1e9) {
            return "erwartet einen Widerstand in Ohm über 0, z. B. 100 oder 22000";
        }
        (name == "--rdrain" ? command.resistors.rDrain : command.resistors.rBase) = *ohms;
        (name == "--rdrain" ? command.rDrainGiven : command.rBaseGiven) = true;
    } else if (name == "--steps") {
        std::string reason;
        // parseSteps reports failure by an empty result and fills reason. The optional stays empty
        // when the option is absent, and in that form it is passed to planSweep.
        command.steps = parseSteps(value, reason);
        if (!command.steps) {
            return reason;
        }
    } else if (name == "--average" || name == "--settle") {
        const unsigned largest = name == "--average" ? 256 : 10000;
        // The order matters: at most five characters, then digits only, and only then std::stoul,
        // which therefore neither throws nor overflows. "256" passes for --average and "257" does
        // not; "0" is refused for --average but valid for --settle, where it means no wait.
        if (value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(value) > largest || (name == "--average" && std::stoul(value) == 0)) {
            return name == "--average" ? "erwartet eine ganze Zahl von 1 bis 256"
                                       : "erwartet Millisekunden, eine ganze Zahl von 0 bis 10000";
        }
        (name == "--average" ? command.average : command.settleMs) = static_cast<unsigned>(std::stoul(value));
    } else if (name == "--id") {
        command.id = value;
    } else if (name == "--loopback") {
        // Exactly one character is allowed, so "02" and "12" are refused, and subtracting '0'
        // yields the channel directly: '7' becomes 7.
        if (value.size() != 1 || value[0] < '2' || value[0] > '7') {
            return "erwartet den Kanal 2 bis 7 (0 und 1 lesen Versorgung und Drain)";
        }
        command.loopback = value[0] - '0';
    }
    return "";
}

// What only some routines take.
std::string routineError(const DemoCommand& command) {
    const bool calibrating = command.routine == "kalibrieren";
    if (!command.model.empty() && command.routine != "kennwerte") {
        return "--modell gibt es nur für kennwerte";
    }
    // A loopback of -1 means not given. When both options are present, the message names
    // --reference.
    if ((!command.references.empty() || command.loopback >= 0) && !calibrating) {
        return std::string(command.references.empty() ? "--loopback" : "--reference") + " gibt es nur für kalibrieren";
    }
    if (!command.measuredResistors.empty() && !calibrating) {
        return "--resistor gibt es nur für kalibrieren (die Kennlinien nehmen --rdrain und --rbase)";
    }
    // What remains to be refused here is selbsttest and a line without a routine; the curve
    // routines read the file and kalibrieren writes it.
    if (!command.calibration.empty() && !calibrating && !plotsCurves(command.routine)) {
        return "--calibration gibt es nur für kalibrieren, kennlinie1, kennlinie2 und kennwerte";
    }
    circuit::Circuit chosen;
    // The result can be ignored: the name is either the default "nmos" or one that takeValue has
    // already looked up.
    circuit::findCircuit(command.circuit, chosen);
    const bool nmos = chosen.kind == circuit::Kind::Nmos;
    const bool mosfet = nmos || chosen.kind == circuit::Kind::Pmos;
    const bool outputFamily = command.routine == "kennlinie1" || command.routine == "kennwerte";
    // kennlinie2 on pmos, npn and pnp measures point by point as kennlinie1 measures its curves.
    const bool transfer = command.routine == "kennlinie2" && !nmos;
    // This has to return before transfer is used. For a diode with kennlinie2 transfer is true,
    // since it only excludes nmos, and the tests below would treat the combination as a valid
    // measurement.
    if (chosen.kind == circuit::Kind::Diode && command.routine == "kennlinie2") {
        return "kennlinie2 gibt es für --circuit diode nicht: eine Diode hat keine Übertragungskennlinie "
               "(kennlinie1 misst ihre Kennlinie I über U)";
    }
    const bool diode = chosen.kind == circuit::Kind::Diode;
    // From here on a non-empty model implies kennwerte, as the first test refused it for the other
    // routines. That is why this test and the next look at the circuit alone; --modell is left for
    // nmos and pmos.
    if (diode && !command.model.empty()) {
        return "--modell gibt es für --circuit diode nicht: kennwerte passt die Diode mit veltra-fit --modell diode "
               "an";
    }
    if (!mosfet && !diode && !command.model.empty()) {
        return "--modell gibt es für --circuit " + command.circuit +
               " nicht: kennwerte passt den Transistor mit veltra-fit --modell gp (Gummel-Poon) an";
    }
    if (command.celsius && !(diode && command.routine == "kennwerte")) {
        return "--temperature gibt es nur für kennwerte mit --circuit diode";
    }
    // Compares the circuit, not whether the option was typed, so "--circuit nmos" passes with any
    // routine, being the same as the default. kennlinie2 on nmos passes here too, although
    // transfer is false for it.
    if (!nmos && !outputFamily && !transfer) {
        return "--circuit gibt es nur für kennlinie1, kennlinie2 und kennwerte";
    }
    // No routine test is needed: npn and pnp got past the check above only with a routine that
    // measures on them.
    if (command.rBaseGiven && chosen.kind != circuit::Kind::Npn && chosen.kind != circuit::Kind::Pnp) {
        return "--rbase gibt es nur für --circuit npn und pnp (R_B an der Basis)";
    }
    const char* const takers = "kennlinie1, kennwerte und kennlinie2 (ohne nmos)";
    if (command.rDrainGiven && !outputFamily && !transfer) {
        return std::string("--rdrain gibt es bisher nur für ") + takers;
    }
    if (command.steps && !outputFamily) {
        return "--steps gibt es bisher nur für kennlinie1 und kennwerte";
    }
    // Both values are compared with their defaults, so an explicit "--average 1" or "--settle 0"
    // goes unnoticed and is accepted with any routine. With both set to something else, --average
    // is the one named.
    if (!outputFamily && !transfer) {
        const char* given = command.average != 1 ? "--average" : command.settleMs != 0 ? "--settle" : nullptr;
        if (given != nullptr) {
            return std::string(given) + " gibt es bisher nur für " + takers;
        }
    }
    if (!command.id.empty() && !outputFamily && command.routine != "kennlinie2") {
        return "--id gibt es nur für kennlinie1, kennlinie2 und kennwerte";
    }
    if (outputFamily) {
        // Against the nominal rail; a calibrated one is checked again before the capture.
        try {
            // Only the exception matters, the plan itself is discarded. This way steps or
            // resistors that planSweep rejects are reported as a command line error, in the words
            // of the exception. It also runs when neither option was given, then with the
            // defaults.
            planSweep(chosen, command.resistors, command.steps, 5.0);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    }
    // Counts different codes, not options: "200=0,95" and "200=0,96" make one code and are
    // refused, since two readings at the same code give no slope. No reference at all is fine,
    // because the routine then asks for the readings.
    std::set<uint16_t> codes;
    for (const ReferencePoint& reference : command.references) {
        codes.insert(reference.code);
    }
    if (!command.references.empty() && codes.size() < 2) {
        return "kalibrieren braucht mindestens zwei --reference mit verschiedenen Codes (ohne --reference fragt es "
               "nach den Multimeterwerten)";
    }
    return "";
}

}  // namespace

namespace {

// The options table: one row per option, in the order of the help. take stores into command;
// the stand-alone flags are noted in flags for the checks after the parse.
std::vector<cli::Option> optionTable(DemoCommand& command, std::vector<std::string>& flags) {
    // Makes the function for a valued option. name is kept as a bare pointer, which is fine for
    // the string literals passed in the rows but would dangle for the c_str() of a temporary
    // string.
    const auto value = [&command](const char* name) {
        return [&command, name](const std::string& text) { return takeValue(name, text, command); };
    };
    // Stores the long name whichever spelling was used, so "-h" is noted as "--help" and the later
    // comparisons need one form only. The empty string returned means no error.
    const auto flag = [&flags](const char* name) {
        return [&flags, name](const std::string&) {
            flags.push_back(name);
            return std::string();
        };
    };
    return {
        {"--device", "-d", "PFAD", "den Adapter PFAD nehmen, vor VELTRA_DEVICE und der Suche", value("--device")},
        {"--output", "-o", "DATEI",
         "die Messung nach DATEI schreiben, sonst nach test_plot\n"
         "(kennwerte: kennwerte.zmf); Teilmessung nach DATEI.teil, das\n"
         "Modell von kennwerte nach DATEI.lib und DATEI-modell.zmf",
         value("--output")},
        {"--live", "", "",
         "jede Kurve zeichnen, sobald sie gemessen ist (im Fenster oder auf\n"
         "der Konsole, die die kurvix-Optionen wählen); das Bild am Ende\n"
         "zeichnet kurvix aus der Datei",
         [&command](const std::string&) {
             // Set directly and not through takeValue, which would refuse an option that has no
             // value text.
             command.live = true;
             return std::string();
         }},
        {"--reference", "", "CODE=VOLT",
         "kalibrieren: Ausgang 0 zeigte bei CODE VOLT am Multimeter\n"
         "(4,87 oder 4.87); zweimal oder öfter mit verschiedenen Codes,\n"
         "ohne die Option setzt kalibrieren die Codes 200 und 900 und fragt",
         value("--reference")},
        {"--loopback", "", "KANAL",
         "kalibrieren: Ausgang 1 (Gate) ist mit Kanal KANAL (2 bis 7)\n"
         "verbunden und wird mitkalibriert; der Kanal gilt als so genau\n"
         "wie Kanal 0 (ein ADC, eine Referenz). Ohne bleibt das Gate nominal",
         value("--loopback")},
        {"--resistor", "", "NAME=OHM",
         "kalibrieren: der Widerstand NAME (R_D, R_C, R der Diode, R_B)\n"
         "hat gemessen OHM (99,3 oder 99.3); mit der Kalibrierung\n"
         "gespeichert, gilt er in den Kennlinien, wo --rdrain oder --rbase\n"
         "fehlt; ohne die Option bleiben die zuvor gespeicherten",
         value("--resistor")},
        {"--calibration", "", "DATEI",
         "die Kalibrierung nach DATEI schreiben (kalibrieren) oder aus\n"
         "DATEI nehmen (Kennlinien), statt der des Adapters in\n"
         "$XDG_CONFIG_HOME/veltra/ (sonst ~/.config/veltra/)",
         value("--calibration")},
        {"--modell", "", "N",
         "kennwerte: das Modell, das veltra-fit anpasst: 1 quadratisch\n"
         "(Vorgabe), 3 eine LEVEL=3-Karte mit ngspice",
         value("--modell")},
        {"--temperature", "", "°C",
         "kennwerte mit --circuit diode: die Temperatur der Messung für\n"
         "U_T = k·T/q der Anpassung (Vorgabe 25)",
         value("--temperature")},
        {"--circuit", "", "NAME",
         "die Messschaltung auf dem Board: nmos (Vorgabe), pmos, npn, pnp\n"
         "oder diode (kennlinie1, kennwerte; kennlinie2 ohne diode)",
         value("--circuit")},
        {"--rdrain", "", "OHM",
         "R_D, R_C oder der R der Diode zwischen Ausgang 0 und Bauteil\n"
         "(Vorgabe 100, sonst der kalibrierte Wert); die Option geht\n"
         "vor, der Wert und seine Herkunft stehen in der Aufnahme",
         value("--rdrain")},
        {"--rbase", "", "OHM",
         "R_B zwischen Ausgang 1 und Basis (npn, pnp; Vorgabe 22000,\n"
         "sonst der kalibrierte Wert); die Option geht vor",
         value("--rbase")},
        {"--steps", "", "VON:BIS:N",
         "kennlinie1, kennwerte: N Kurven von VON bis BIS, als Betrag:\n"
         "|U_GS| in V (nmos, pmos; Vorgabe die Gate-Codes 440 bis 600\n"
         "in 9 Schritten), |I_B| in µA (npn, pnp; Vorgabe 10:90:9);\n"
         "die Diode hat eine Kurve",
         value("--steps")},
        {"--average", "", "N",
         "kennlinie1, kennwerte: N Sequenzen je Kurve, Code für Code\n"
         "gemittelt, kennlinie2 (pmos, npn, pnp): N Sequenzen je Punkt\n"
         "(das Rauschen sinkt mit 1/√N; Vorgabe 1)",
         value("--average")},
        {"--settle", "", "MS",
         "kennlinie1, kennwerte, kennlinie2 (pmos, npn, pnp): MS\n"
         "Millisekunden nach dem Setzen von Ausgang 1 warten",
         value("--settle")},
        {"--id", "", "NAME", "das gemessene Bauteil, in der Aufnahme DATEI.aufnahme.json vermerkt", value("--id")},
        {"--list-devices", "", "",
         "die sichtbaren Adapter auflisten, auch welche ein anderes\n"
         "Programm hält (\"belegt\")",
         flag("--list-devices")},
        {"--help", "-h", "", "diese Hilfe ausgeben", flag("--help")},
        {"--version", "", "", "Version ausgeben", flag("--version")},
    };
}

}  // namespace

// Brings the text into one form, digits with at most one point, before converting it. The checks
// happen on that form, so std::strtod is never left to decide what counts as a number.
std::optional<double> parseVolts(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    // Drops one trailing capital V and the blanks before it: in "4,87 V" last moves from index 5
    // to 3 and "4,87" remains. A lone "V" is kept, because last equals first, and then fails the
    // character test.
    if (text[last] == 'V' && last > first) {
        last = text.find_last_not_of(" \t", last - 1);
    }
    std::string number = text.substr(first, last - first + 1);
    // Replaces the first comma only. A second one stays and is refused as a foreign character, and
    // "1.234,5" ends up with two points and is refused as well, so digit grouping is not misread
    // as a decimal.
    const size_t comma = number.find(',');
    if (comma != std::string::npos) {
        number[comma] = '.';
    }
    // A minus sign, an exponent, hexadecimal digits and words like "inf" or "nan" fail on the
    // character set. "." fails for want of a digit, while "5." and ".5" are accepted.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number.find_first_of("0123456789") == std::string::npos) {
        return std::nullopt;
    }
    const double volts = std::strtod(number.c_str(), nullptr);
    // Digits alone can still overflow: a number some 400 digits long converts to infinity.
    if (!std::isfinite(volts)) {
        return std::nullopt;
    }
    return volts;
}

// Decides who may use --output, --live, --calibration and the words after "--". The empty routine,
// which stands for selbsttest, gives false.
bool plotsCurves(const std::string& routine) {
    return routine == "kennlinie1" || routine == "kennlinie2" || routine == "kennwerte";
}

// Returns at the first objection. The sequence is parser errors, words, options that need a
// plotting routine, routineError, and finally the stand-alone flags, so "--help" next to a faulty
// option reports the fault and not the help.
DemoCommand parseDemoCommand(const std::vector<std::string>& args) {
    DemoCommand command;
    std::vector<std::string> flags;
    // The table is a temporary that is gone after this statement; its functions have by then
    // written into command and flags, which live on.
    const cli::Parsed parsed = cli::parse(optionTable(command, flags), args);
    if (!parsed.error.empty()) {
        return failed(parsed.error);
    }
    bool haveRoutine = false;
    for (const std::string& word : parsed.words) {
        // Tested before the name, so a second word is called superfluous even when it is a valid
        // routine or repeats the first.
        if (haveRoutine) {
            return failed("überzähliges Argument " + word);
        }
        if (!isRoutine(word)) {
            return failed("unbekannte Routine " + word);
        }
        command.routine = word;
        haveRoutine = true;
    }
    // Looks at the separator itself and not at the words after it, so a bare "--" is refused as
    // well when the routine does not plot.
    if (parsed.dashes) {
        command.kurvixOptions = parsed.passedOn;
        if (!plotsCurves(command.routine)) {
            return failed("Optionen nach \"--\" gibt es nur für kennlinie1, kennlinie2 und kennwerte");
        }
    }
    if (!command.output.empty() && !plotsCurves(command.routine)) {
        return failed("--output gibt es nur für kennlinie1, kennlinie2 und kennwerte");
    }
    if (command.live && !plotsCurves(command.routine)) {
        return failed("--live gibt es nur für kennlinie1, kennlinie2 und kennwerte");
    }
    const std::string wrongForRoutine = routineError(command);
    if (!wrongForRoutine.empty()) {
        return failed(wrongForRoutine);
    }
    // The first flag decides which message or action results. "--help --version" therefore
    // complains about --help, because two arguments are not one.
    if (!flags.empty()) {
        const std::string& flag = flags.front();
        const bool alone = args.size() == 1;
        // Cannot ask for a single argument, as --device may come along: "--list-devices --device
        // /dev/ttyUSB0" is three arguments. So it rules out a second flag, a routine, an output
        // and a model one by one.
        if (flag == "--list-devices" && flags.size() == 1 && !haveRoutine && command.output.empty() &&
            command.model.empty()) {
            command.action = DemoCommand::Action::ListDevices;
            return command;
        }
        if (flag != "--list-devices" && alone) {
            command.action = flag == "--help" ? DemoCommand::Action::Help : DemoCommand::Action::Version;
            return command;
        }
        return failed(flag + " steht allein" + (flag == "--list-devices" ? " (oder mit --device)" : ""));
    }
    return command;
}

std::string demoUsage() {
    std::string text =
        "Aufruf: veltra-demo [OPTION]... [selbsttest | kennlinie1 | kennlinie2 | kennwerte [-- KURVIX-OPTIONEN...]]\n"
        "  oder: veltra-demo [--reference CODE=VOLT]... [--loopback KANAL] [--resistor NAME=OHM]...\n"
        "                    [--calibration DATEI] kalibrieren\n"
        "  oder: veltra-demo --list-devices\n"
        "Startet den Treiber des Veltra-Boards und fordert den Selbsttest-Modus an, oder erfasst\n"
        "eine Kennlinienschar, schreibt sie als Messdatei und zeichnet sie mit kurvix.\n"
        "\n"
        "Routinen:\n"
        "  ohne Routine   Treiber starten, Selbsttest-Modus anfordern\n"
        "  selbsttest     dasselbe\n"
        "  kennlinie1     Ausgangskennlinien (erster Quadrant) erfassen und zeichnen\n"
        "  kennlinie2     Übertragungskennlinien (zweiter Quadrant) erfassen und zeichnen\n"
        "  kennwerte      Ausgangskennlinien erfassen, Transistorkennwerte anpassen, Modell einzeichnen\n"
        "  kalibrieren    Ausgänge und Kanäle gegen ein Multimeter kalibrieren und die Kalibrierung\n"
        "                 für diesen Adapter speichern; die Kennlinien wenden sie dann an\n"
        "\n"
        "Optionen:\n";
    DemoCommand unused;
    std::vector<std::string> unusedFlags;
    text += cli::optionsText(optionTable(unused, unusedFlags));
    text +=
        "\n"
        "Umgebung:\n"
        "  VELTRA_DEVICE  der Adapter, wenn --device fehlt; ohne beides der erste /dev/ttyUSB*,\n"
        "                 dann der erste /dev/ttyACM*\n"
        "\n"
        "Eine Messung ersetzt eine vorhandene Datei gleichen Namens und sagt es. Kann DATEI oder\n"
        "DATEI.teil nicht geschrieben werden (der Ordner fehlt oder ist nicht beschreibbar, dort steht\n"
        "ein Ordner, ein Gerät oder eine FIFO), beginnt keine Messung: Status 1. Bei einem Fehler\n"
        "oder Abbruch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) kommen die fertigen Kurven nach\n"
        "DATEI.teil, geht das nicht, in eine neue Datei in $TMPDIR (sonst /tmp), die veltra-demo\n"
        "nennt; Status 1, nach einem Signal 128 + Signalnummer (SIGINT 130, SIGTERM 143). Ein\n"
        "Messwert über 1023, den der Wandler nicht liefern kann, beendet die Messung mit Status 1;\n"
        "seine Sequenz wird nicht übernommen und keine Kalibrierung aus ihr gespeichert.\n"
        "Nach jeder Kennlinie, auch nach Fehler oder Abbruch, setzt veltra-demo beide Analogausgänge\n"
        "auf 0; bestätigt das Board das nicht, endet es mit Status 1 und nennt, was noch eingeschaltet\n"
        "sein kann. kurvix zeichnet mit Legende (--legend); Optionen nach \"--\" gehen an kurvix,\n"
        "nach denen der Demo, und gelten vor ihnen, z. B.:\n"
        "  veltra-demo -o k1.zmf kennlinie1 -- --terminal pngcairo --out k1.png\n"
        "kennwerte schreibt die angepassten Werte mit ihren Intervallen ins Bild (--note).\n"
        "\n"
        "Kalibrierung: kalibrieren misst Ausgang 0 mit dem Multimeter (--reference oder Eingabe,\n"
        "4,87 wie 4.87), fährt Ausgang 0 bei Gate 0 über die Kanäle 0 und 1 und mit --loopback\n"
        "Ausgang 1 über den verbundenen Kanal, gibt Verstärkung, Offset und Referenz in V aus und\n"
        "speichert je Adapter (--device, VELTRA_DEVICE oder sein Name unter /dev/serial/by-id/)\n"
        "unter $XDG_CONFIG_HOME/veltra/ (sonst ~/.config/veltra/). kennlinie1, kennlinie2 und\n"
        "kennwerte wenden sie an (Werte in mV und mA, Referenzen ohne Abschneiden) und schreiben\n"
        "DATEI.kalibrierung.json neben jede Messung; ohne Kalibrierung vermerkt sie das. Eine\n"
        "Kalibrierung eines anderen Adapters oder Boards, eine kaputte Datei, Werte, die kein\n"
        "Board hat (Referenz außerhalb 4,4 bis 5,5 V, Verstärkung mehr als 10 % vom Nennwert,\n"
        "Offset über 50 LSB), ein Link ins Leere und eine Datei oder ein Ordner, die einem\n"
        "anderen Benutzer gehören oder für andere beschreibbar sind, werden nicht angewandt:\n"
        "die Kennlinie endet vor der Messung mit Status 1. kalibrieren speichert keine solchen\n"
        "Werte und nur in einen eigenen Ordner, den niemand sonst beschreiben darf (neu: 0700).\n"
        "Mit --resistor speichert kalibrieren gemessene Widerstände dazu (endlich und über 0, mit\n"
        "dem Namen aus der Schaltung); eine Kennlinie nimmt sie, wo --rdrain oder --rbase fehlt, und\n"
        "vermerkt in der Aufnahme jeden Wert mit seiner Herkunft (option, kalibrierung, vorgabe).\n"
        "  veltra-demo --reference 200=0,952 --reference 900=4,284 --loopback 2 kalibrieren\n"
        "  veltra-demo --reference 200=0,952 --reference 900=4,284 --resistor R_D=99,3 kalibrieren\n";
    return text;
}
