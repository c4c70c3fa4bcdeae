/*
 * Turns the command line into SimOptions and refuses combinations that contradict each other. One
 * table drives both the parser and the help: an option's row carries a setter that stores the
 * value and returns an empty string, or a German reason for refusing it. Setters write through
 * references into the caller's options and note in Given what the options alone cannot tell
 * afterwards. parseSimOptions runs the table first and only then compares the notes with the
 * circuit and the SPICE choice, so those checks do not depend on the order of the arguments.
 */
#include "sim_options.h"

#include <cstdlib>
#include <functional>
#include <vector>

#include "circuit.h"
#include "program_options.h"

namespace {

using Setter = std::function<std::string(const std::string&)>;

// Splits "INDEX=VALUE" with INDEX a whole number from 0 to highestIndex; the value with a
// decimal point or comma.
bool toIndexedNumber(const std::string& text, size_t highestIndex, size_t& index, double& value) {
    const size_t eq = text.find('=');
    const std::string indexText = eq == std::string::npos ? "" : text.substr(0, eq);
    // Digits only, so a sign or blank is refused, and at most two of them, tested before
    // std::stoul so that it cannot throw. With highestIndex 7, "07=3" gives index 7, "8=3" is
    // refused, and so is "007=3" for its length.
    if (indexText.empty() || indexText.find_first_not_of("0123456789") != std::string::npos || indexText.size() > 2 ||
        std::stoul(indexText) > highestIndex) {
        return false;
    }
    const std::optional<double> number = cli::parseNumber(text.substr(eq + 1));
    if (!number) {
        return false;
    }
    index = std::stoul(indexText);
    value = *number;
    return true;
}

// "INDEX=VALUE" into one element of a table of per-output or per-channel values.
template <typename Table>
Setter indexed(Table& table, double low, double high) {
    // The table is captured by reference and must outlive the setter. toIndexedNumber checks the
    // form and the index, then cli::takeNumber checks the range of the same number: for
    // --dac-gain, "1=0,98" stores 0.98 in element 1, and a value with a reason against it leaves
    // the table alone.
    return [&table, low, high](const std::string& text) -> std::string {
        size_t index = 0;
        double value = 0;
        if (!toIndexedNumber(text, table.size() - 1, index, value)) {
            return "erwartet NUMMER=WERT, NUMMER 0 bis " + std::to_string(table.size() - 1);
        }
        const std::string reason = cli::takeNumber(text.substr(text.find('=') + 1), low, high, value);
        if (!reason.empty()) {
            return reason;
        }
        table[index] = value;
        return "";
    };
}

// What the options set besides the fields, for the checks after parsing.
struct Given {
    // The numbers cannot show that an option was given: --k 0,08 leaves the same value as no --k
    // at all, yet clashes with --spice.
    bool squareLaw = false;             // --threshold, --k or --lambda
    bool rBase = false;                 // --rbase
    // Kept as a list because --adc may come several times, and whether a channel is free depends
    // on a --circuit that may follow later.
    std::vector<size_t> fixedChannels;  // --adc
    std::vector<std::string> alone;     // --help, --version
};

template <typename Field>
Setter number(Field& field, double low, double high) {
    // The field changes only when there is no reason against the value. The cast relies on the
    // bounds in the row: a bound outside the range of Field would let through a value whose
    // conversion is undefined.
    return [&field, low, high](const std::string& text) {
        double value = 0;
        const std::string reason = cli::takeNumber(text, low, high, value);
        if (reason.empty()) {
            field = static_cast<Field>(value);
        }
        return reason;
    };
}

template <typename Field>
Setter squareLawNumber(Field& field, double low, double high, Given& given) {
    Setter set = number(field, low, high);
    return [set, &given](const std::string& text) {
        given.squareLaw = true;
        return set(text);
    };
}

// One row per option, in the order of the help; a row without a name is a heading.
std::vector<cli::Option> optionTable(SimOptions& options, Given& given) {
    // The rows refer to parts of options and to given, so both have to outlive the returned table.
    BoardSetup& board = options.board;
    FaultSetup& faults = options.faults;
    auto text = [](std::string& field) {
        return Setter([&field](const std::string& v) {
            field = v;
            return std::string();
        });
    };
    // Unlike text, this refuses an empty value: an empty spicePath means the built-in model later
    // on, so "--spice=" would otherwise pass as if no file had been asked for.
    auto name = [](std::string& field) {
        return Setter([&field](const std::string& v) {
            field = v;
            return std::string(v.empty() ? "braucht einen Wert" : "");
        });
    };
    auto flag = [](bool& field) {
        return Setter([&field](const std::string&) {
            field = true;
            return std::string();
        });
    };
    // Only notes the name; parseSimOptions decides afterwards whether it stood alone. -h is noted
    // as --help too, because the row passes a fixed name.
    auto alone = [&given](const char* option) {
        return Setter([&given, option](const std::string&) {
            given.alone.emplace_back(option);
            return std::string();
        });
    };
    return {
        {"--help", "-h", "", "diese Hilfe ausgeben", alone("--help")},
        {"--version", "", "", "Version ausgeben", alone("--version")},
        {"--link", "", "PFAD", "symbolischer Link auf das Gerät (ein veltra-sim je PFAD)", text(options.linkPath)},
        {"--pace", "", "", "jedes Byte im Takt von 115200 Baud (86,8 us) senden", flag(options.pace)},
        {"--adapter-latency", "", "MS", "Adaptermodell: Antworten in Paketen zu 62 Bytes, ein Rest nach MS ms Ruhe",
         number(options.adapterLatencyMs, 0, 1000)},
        {"--log", "", "DATEI", "jede Anfrage mit ihren Argumenten protokollieren; die Datei wird am Ende ersetzt",
         text(options.logPath)},
        {"--din0", "", "N", "Wert des digitalen Eingangs 0", number(board.digitalIn0, 0, 255)},
        {"--din1", "", "N", "Wert des digitalen Eingangs 1", number(board.digitalIn1, 0, 255)},
        {"--dip", "", "N", "Wert des DIP-Schalters", number(board.dipSwitch, 0, 255)},
        {"--adc", "", "KANAL=WERT", "fester Wert eines Analogeingangs 2 bis 7 (bei npn und pnp 3 bis 7)",
         [&board, &given](const std::string& v) {
             size_t channel = 0;
             double value = 0;
             // The range is tested before the cast, since converting a double outside uint16_t is
             // undefined; the comparison then catches fractions: 512,5 becomes 512 and is refused.
             // Channels 0 and 1 take no fixed value with any circuit, and the others may still be
             // refused once the circuit is known.
             if (!toIndexedNumber(v, 7, channel, value) || channel < 2 || value < 0 || value > 65535 ||
                 value != static_cast<double>(static_cast<uint16_t>(value))) {
                 return std::string("erwartet KANAL=WERT, KANAL 2 bis 7, WERT 0 bis 65535");
             }
             board.fixedAnalog[channel] = static_cast<uint16_t>(value);
             given.fixedChannels.push_back(channel);
             return std::string();
         }},
        {"--noise", "", "LSB", "Rauschen der Messwerte (Standardabweichung)", number(board.noiseLsb, 0, 1023)},
        {"--seed", "", "N", "Startwert des Rauschens", number(board.seed, 0, 4294967295.0)},
        {"", "", "", "Messschaltung und Bauteil:", {}},
        {"--circuit", "", "NAME",
         "die Messschaltung: nmos (Vorgabe), pmos, npn, pnp oder diode; siehe SCHALTUNGEN in man veltra-sim",
         [&board](const std::string& v) {
             circuit::Circuit found;
             if (!circuit::findCircuit(v, found)) {
                 return "unbekannte Schaltung '" + v + "', erwartet eine von " + circuit::circuitNames();
             }
             board.circuit = found.kind;
             return std::string();
         }},
        {"", "", "", "Eingebautes MOSFET-Modell (nmos, pmos: quadratische Kennlinie):", {}},
        {"--threshold", "", "V", "Schwellenspannung (1,9)", squareLawNumber(board.mosfet.threshold, 0, 5, given)},
        {"--k", "", "A/V2", "Steilheitsfaktor (0,08)", squareLawNumber(board.mosfet.k, 0, 100, given)},
        {"--lambda", "", "1/V", "Kanallängenmodulation (0,05)", squareLawNumber(board.mosfet.lambda, 0, 10, given)},
        {"", "", "", "Widerstände der Schaltung:", {}},
        {"--rdrain", "", "OHM", "Widerstand an Ausgang 0: R_D, R_C oder R der Diode (100)",
         number(board.mosfet.rDrain, 1, 1e6)},
        {"--rbase", "", "OHM", "Basiswiderstand R_B an Ausgang 1, nur npn und pnp (22000)",
         [&board, &given](const std::string& v) {
             given.rBase = true;
             return number(board.rBase, 1, 1e8)(v);
         }},
        {"", "", "", "SPICE-Modell statt des eingebauten:", {}},
        {"--spice", "", "DATEI",
         "das erste Modell vom Typ der Schaltung (NMOS, PMOS, NPN, PNP oder D) der SPICE-Datei "
         "(höchstens 4 MB), mit ngspice",
         name(options.spicePath)},
        {"--model", "", "NAME", "mit --spice: das Modell dieses Namens", name(options.spiceModel)},
        {"--verbose", "", "", "mit --spice: die Ausgaben von ngspice auf die Standardfehlerausgabe",
         flag(options.verbose)},
        {"", "", "", "Abweichungen eines echten Boards (ohne sie liest es exakt):", {}},
        {"--vref", "", "VOLT", "Versorgung und Referenz des Boards (5)", number(board.errors.vref, 0.5, 10)},
        {"--dac-gain", "", "AUS=FAKTOR", "Analogausgang 0 oder 1: Code c gibt (FAKTOR * c + LSB) * vref / 1023 V",
         indexed(board.errors.dacGain, 0.5, 1.5)},
        {"--dac-offset", "", "AUS=LSB", "der Offset LSB dazu", indexed(board.errors.dacOffset, -100, 100)},
        {"--adc-gain", "", "KANAL=FAKTOR", "Kanal 0 bis 7 liest U als FAKTOR * U * 1023 / vref + LSB",
         indexed(board.errors.adcGain, 0.5, 1.5)},
        {"--adc-offset", "", "KANAL=LSB", "der Offset LSB dazu", indexed(board.errors.adcOffset, -100, 100)},
        {"--loopback", "", "AUS=KANAL", "der Kanal liest den Analogausgang (ein Draht auf dem Board)",
         [&board](const std::string& v) {
             size_t output = 0;
             double channel = 0;
             if (!toIndexedNumber(v, 1, output, channel) || channel < 0 || channel > 7 ||
                 channel != static_cast<double>(static_cast<int>(channel))) {
                 return std::string("erwartet AUS=KANAL, AUS 0 oder 1, KANAL 0 bis 7");
             }
             // The output is the index and the channel the value, but the table is kept by
             // channel: "1=4" sets loopback[4] to 1. One output can thus feed several channels,
             // while a second entry for the same channel replaces the first.
             board.errors.loopback[static_cast<size_t>(channel)] = static_cast<int>(output);
             return std::string();
         }},
        {"", "", "", "Fehler:", {}},
        {"--bad-echo", "", "N", "die ersten N Echotests falsch beantworten", number(faults.badEchoes, 0, 1e9)},
        {"--bad-echo-from", "", "N", "ab dem N-ten Echotest alle falsch beantworten",
         number(faults.badEchoesFrom, 0, 1e9)},
        {"--bad-word", "", "N", "die ersten N Worttests falsch beantworten", number(faults.badWords, 0, 1e9)},
        {"--silent-from", "", "N", "ab Anfrage N nicht antworten", number(faults.silentFrom, 0, 1e9)},
        {"--silent-count", "", "M", "mit --silent-from: nur für M Anfragen", number(faults.silentCount, 0, 1e9)},
        {"--delay", "", "MS", "jede Antwort um MS Millisekunden verzögern", number(options.delayMs, 0, 600000)},
        {"--bad-sample", "", "I", "Messpaar I jeder Sequenz liefert 1024 auf Kanal A",
         number(faults.badSampleAt, 0, 65535)},
        {"--sequence-status", "", "N", "Statusbyte nach einer Sequenz", number(faults.sequenceStatus, 0, 255)},
        {"--info-status", "", "N", "Statusbyte nach der Board-Information", number(faults.infoStatus, 0, 255)},
        {"--info-strings", "", "N", "nur N Informationstexte senden", number(faults.infoStrings, 0, 255)},
        {"--hangup-after", "", "N", "nach N gesendeten Bytes auflegen", number(options.hangupAfter, 0, 1e12)},
        {"--trickle", "", "MS", "jedes Antwortbyte erst nach MS ms senden", number(options.trickleMs, 0, 60000)},
        {"--trickle-from", "", "N", "mit --trickle: ab Antwort N", number(options.trickleFrom, 1, 1e9)},
        {"--unplug-after", "", "N", "nach N gesendeten Bytes die Leitung schließen wie ein abgezogener Adapter",
         number(options.unplugAfter, 0, 1e12)},
        {"--stale-after", "", "N", "nach der Antwort auf Anfrage N alte Bytes nachschicken",
         number(faults.staleAfter, 0, 1e9)},
        {"--stale-count", "", "M", "mit --stale-after: so viele alte Bytes (3)", number(faults.staleCount, 0, 4096)},
        {"--refuse-request", "", "N", "Schreibanfrage N ablehnen (Ausgang bleibt)",
         number(faults.refuseRequest, 0, 1e9)},
        {"--refuse-reply", "", "B", "mit --refuse-request: B als Antwort (0)", number(faults.refuseReply, 0, 255)},
        {"--refuse-count", "", "M", "mit --refuse-request: die Schreibanfragen unter den M Anfragen ab N ablehnen (1)",
         number(faults.refuseCount, 1, 1e9)},
    };
}

std::string usageText() {
    // These two exist so that the table has something to refer to; its setters point at locals and
    // must not be used once the text is made.
    SimOptions options;
    Given given;
    return "Aufruf: veltra-sim [OPTIONEN]\n"
           "Virtuelles Veltra-Board an einem Pseudo-Terminal; die erste Ausgabezeile nennt das Gerät.\n" +
           cli::optionsText(optionTable(options, given));
}

}  // namespace

// Built during static initialization, before main runs, so optionTable must not rely on objects
// that other source files initialize dynamically: their order is not fixed.
// circuit::circuitNames() is called inside the --circuit setter, not while the table is built.
const std::string simUsage = usageText();

SimCall parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    Given given;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const cli::Parsed parsed = cli::parse(optionTable(options, given), args);
    // Options ahead of the faulty one may already have been stored, so the caller can rely on
    // options only after SimCall::Run.
    if (!parsed.error.empty()) {
        error = parsed.error;
        return SimCall::Wrong;
    }
    // The program takes no plain words. A bare "--" is refused as well, and the message names it
    // when no word stands beside it.
    if (!parsed.words.empty() || parsed.dashes) {
        error = "überzähliges Argument " + (parsed.words.empty() ? std::string("--") : parsed.words.front());
        return SimCall::Wrong;
    }
    if (!given.alone.empty()) {
        // Counts the raw arguments, so "--help --pace" is refused as well as "--help --version";
        // the first of the noted names goes into the message.
        if (args.size() != 1) {
            error = given.alone.front() + " steht allein";
            return SimCall::Wrong;
        }
        return given.alone.front() == "--help" ? SimCall::Help : SimCall::Version;
    }
    const circuit::Circuit wiring = circuit::circuitOf(options.board.circuit);
    const bool mosfet = wiring.kind == circuit::Kind::Nmos || wiring.kind == circuit::Kind::Pmos;
    // Comes before the --spice check: with --circuit npn, --k and --spice together the message
    // names the circuit, while with nmos the same options get the message about --spice.
    if (given.squareLaw && !mosfet) {
        error =
            "--threshold, --k und --lambda gehören zum eingebauten MOSFET-Modell und gehen nicht zusammen mit "
            "--circuit " +
            wiring.name + ".";
        return SimCall::Wrong;
    }
    // Channel 2 reads the base in the circuits that have a base resistor, so readsNode tells npn
    // and pnp from the rest without a list of kinds.
    if (given.rBase && !circuit::readsNode(wiring, 2)) {
        error =
            "--rbase gilt nur für --circuit npn und pnp; die Schaltung " + wiring.name + " hat keinen Basiswiderstand.";
        return SimCall::Wrong;
    }
    for (size_t channel : given.fixedChannels) {
        // A channel that measures the circuit cannot hold a fixed value as well: --adc 2=100
        // passes with nmos and is refused with npn, while --adc 3=100 passes with both.
        if (circuit::readsNode(wiring, static_cast<unsigned>(channel))) {
            error = "--adc " + std::to_string(channel) + "=...: Kanal " + std::to_string(channel) +
                    " liest in der Schaltung " + wiring.name + " die Basis und hat keinen festen Wert.";
            return SimCall::Wrong;
        }
    }
    if (!options.spicePath.empty() && given.squareLaw) {
        error =
            "--threshold, --k und --lambda gehören zum eingebauten Modell und gehen nicht zusammen mit --spice; "
            "die Werte stehen dann im SPICE-Modell.";
        return SimCall::Wrong;
    }
    // With both --model and --verbose given, the message names --verbose. --rdrain needs no such
    // test, since the resistor belongs to the circuit and not to the built-in model.
    if (options.spicePath.empty() && (!options.spiceModel.empty() || options.verbose)) {
        error = std::string(options.verbose ? "--verbose" : "--model") + " gilt nur zusammen mit --spice DATEI.";
        return SimCall::Wrong;
    }
    return SimCall::Run;
}
