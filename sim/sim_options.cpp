#include "sim_options.h"

#include <cstdlib>
#include <functional>
#include <map>

const char* const simUsage =
    "Aufruf: veltra-sim [OPTIONEN]\n"
    "Virtuelles Veltra-Board an einem Pseudo-Terminal; die erste Ausgabezeile nennt das Geraet.\n"
    "  -h, --help             diese Hilfe ausgeben\n"
    "  --version              Version ausgeben\n"
    "  --link PFAD            symbolischer Link auf das Geraet\n"
    "  --pace                 jedes Byte im Takt von 115200 Baud (86,8 us) senden\n"
    "  --adapter-latency MS   Adaptermodell: Antworten in Paketen zu 62 Bytes, ein Rest nach MS ms Ruhe\n"
    "  --log DATEI            jede Anfrage mit ihren Argumenten protokollieren\n"
    "  --din0 N, --din1 N     Werte der digitalen Eingaenge\n"
    "  --dip N                Wert des DIP-Schalters\n"
    "  --adc KANAL=WERT       fester Wert eines Analogeingangs 2 bis 7\n"
    "  --noise LSB            Rauschen der Messwerte (Standardabweichung), --seed N\n"
    "  --threshold V, --k A/V2, --lambda 1/V, --rdrain OHM   Transistormodell\n"
    "Fehler:\n"
    "  --bad-echo N           die ersten N Echotests falsch beantworten\n"
    "  --bad-echo-from N      ab dem N-ten Echotest alle falsch beantworten\n"
    "  --bad-word N           die ersten N Worttests falsch beantworten\n"
    "  --silent-from N        ab Anfrage N nicht antworten, --silent-count M fuer M Anfragen\n"
    "  --delay MS             jede Antwort um MS Millisekunden verzoegern\n"
    "  --bad-sample I         Messpaar I jeder Sequenz liefert 1024 auf Kanal A\n"
    "  --sequence-status N    Statusbyte nach einer Sequenz\n"
    "  --info-status N        Statusbyte nach der Board-Information\n"
    "  --info-strings N       nur N Informationstexte senden\n"
    "  --hangup-after N       nach N gesendeten Bytes auflegen\n"
    "  --trickle MS           jedes Antwortbyte erst nach MS ms senden, ab Antwort --trickle-from N\n"
    "  --unplug-after N       nach N gesendeten Bytes die Leitung schliessen wie ein abgezogener Adapter\n"
    "  --stale-after N        nach der Antwort auf Anfrage N alte Bytes nachschicken, --stale-count M\n"
    "  --refuse-request N     Schreibanfrage N ablehnen (Ausgang bleibt), --refuse-reply B als Antwort (0)\n"
    "  --refuse-count M       die Schreibanfragen unter den M Anfragen ab N ablehnen (1)\n";

namespace {

bool toNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

}  // namespace

bool parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    BoardSetup& board = options.board;
    FaultSetup& faults = options.faults;
    using Setter = std::function<bool(const std::string&)>;
    auto number = [](auto& field, double low, double high) {
        return Setter([&field, low, high](const std::string& text) {
            double value = 0;
            if (!toNumber(text, value) || value < low || value > high) {
                return false;
            }
            field = static_cast<std::remove_reference_t<decltype(field)>>(value);
            return true;
        });
    };
    const std::map<std::string, Setter> withValue = {
        {"--link", [&](const std::string& v) { options.linkPath = v; return true; }},
        {"--log", [&](const std::string& v) { options.logPath = v; return true; }},
        {"--delay", number(options.delayMs, 0, 600000)},
        {"--hangup-after", number(options.hangupAfter, 0, 1e12)},
        {"--unplug-after", number(options.unplugAfter, 0, 1e12)},
        {"--adapter-latency", number(options.adapterLatencyMs, 0, 1000)},
        {"--trickle", number(options.trickleMs, 0, 60000)},
        {"--trickle-from", number(options.trickleFrom, 1, 1e9)},
        {"--din0", number(board.digitalIn0, 0, 255)},
        {"--din1", number(board.digitalIn1, 0, 255)},
        {"--dip", number(board.dipSwitch, 0, 255)},
        {"--noise", number(board.noiseLsb, 0, 1023)},
        {"--seed", number(board.seed, 0, 4294967295.0)},
        {"--threshold", number(board.mosfet.threshold, 0, 5)},
        {"--k", number(board.mosfet.k, 0, 100)},
        {"--lambda", number(board.mosfet.lambda, 0, 10)},
        {"--rdrain", number(board.mosfet.rDrain, 1, 1e6)},
        {"--bad-echo", number(faults.badEchoes, 0, 1e9)},
        {"--bad-echo-from", number(faults.badEchoesFrom, 0, 1e9)},
        {"--bad-word", number(faults.badWords, 0, 1e9)},
        {"--silent-from", number(faults.silentFrom, 0, 1e9)},
        {"--silent-count", number(faults.silentCount, 0, 1e9)},
        {"--bad-sample", number(faults.badSampleAt, 0, 65535)},
        {"--sequence-status", number(faults.sequenceStatus, 0, 255)},
        {"--info-status", number(faults.infoStatus, 0, 255)},
        {"--info-strings", number(faults.infoStrings, 0, 255)},
        {"--stale-after", number(faults.staleAfter, 0, 1e9)},
        {"--stale-count", number(faults.staleCount, 0, 4096)},
        {"--refuse-request", number(faults.refuseRequest, 0, 1e9)},
        {"--refuse-reply", number(faults.refuseReply, 0, 255)},
        {"--refuse-count", number(faults.refuseCount, 1, 1e9)},
        {"--adc", [&](const std::string& v) {
             const size_t eq = v.find('=');
             double channel = 0;
             double value = 0;
             if (eq == std::string::npos || !toNumber(v.substr(0, eq), channel) ||
                 !toNumber(v.substr(eq + 1), value) || channel < 2 || channel > 7 || value < 0 || value > 65535) {
                 return false;
             }
             board.fixedAnalog[static_cast<size_t>(channel)] = static_cast<uint16_t>(value);
             return true;
         }},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pace") {
            options.pace = true;
            continue;
        }
        auto setter = withValue.find(option);
        if (setter == withValue.end()) {
            error = "Unbekannte Option: " + option;
            return false;
        }
        if (i + 1 >= argc || !setter->second(argv[i + 1])) {
            error = "Ungueltiger oder fehlender Wert fuer " + option;
            return false;
        }
        ++i;
    }
    return true;
}
