/*
 * Parses the command line in two stages and builds the usage text from the same option table. The
 * loop in parseDemoCommand takes the words up to "--" one by one and checks each on its own. Rules
 * that join several words, such as an option that needs a certain routine, are checked after the
 * loop, because options may stand before the routine. The first violation ends the parse through
 * failed(), so a caller has to look at error before it uses any other field.
 */
#include "demo_options.h"

#include <cstring>

namespace {

const char* const routines[] = {"selbsttest", "kennlinie1", "kennlinie2", "kennwerte"};

// Matches the whole name, without abbreviations. The pointer leads into the static table of
// demoOptions() and so stays valid after the return; nullptr means that no option has this name.
const DemoOption* findOption(const std::string& name) {
    for (const DemoOption& option : demoOptions()) {
        if (name == option.longName || (option.shortName != nullptr && name == option.shortName)) {
            return &option;
        }
    }
    return nullptr;
}

bool isRoutine(const std::string& word) {
    for (const char* routine : routines) {
        if (word == routine) {
            return true;
        }
    }
    return false;
}

// Starts from a fresh command, so nothing parsed before the error is handed on. The action is then
// still Run, which makes error the only sign of the failure.
DemoCommand failed(const std::string& reason) {
    DemoCommand command;
    command.error = reason;
    return command;
}

}  // namespace

const std::vector<DemoOption>& demoOptions() {
    static const std::vector<DemoOption> table = {
        {"--device", "-d", "PFAD", "den Adapter PFAD nehmen, vor VELTRA_DEVICE und der Suche"},
        {"--output", "-o", "DATEI",
         "die Messung nach DATEI schreiben, sonst nach test_plot\n"
         "(kennwerte: kennwerte.zmf); Teilmessung nach DATEI.teil, das\n"
         "Modell von kennwerte nach DATEI.lib und DATEI-modell.zmf"},
        {"--modell", nullptr, "N",
         "kennwerte: das Modell, das veltra-fit anpasst: 1 quadratisch\n"
         "(Vorgabe), 3 eine LEVEL=3-Karte mit ngspice"},
        {"--list-devices", nullptr, nullptr,
         "die sichtbaren Adapter auflisten, auch welche ein anderes\n"
         "Programm haelt (\"belegt\")"},
        {"--help", "-h", nullptr, "diese Hilfe ausgeben"},
        {"--version", nullptr, nullptr, "Version ausgeben"},
    };
    return table;
}

// A new routine that plots has to be named here as well as in routines, or its output file and
// kurvix options are refused.
bool plotsCurves(const std::string& routine) {
    return routine == "kennlinie1" || routine == "kennlinie2" || routine == "kennwerte";
}

DemoCommand parseDemoCommand(const std::vector<std::string>& args) {
    DemoCommand command;
    std::vector<std::string> flags;
    bool haveRoutine = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            break;
        }
        // An empty word and a single "-" count as routine names too, and are then refused as
        // unknown routines.
        if (word.size() < 2 || word[0] != '-') {
            if (haveRoutine) {
                return failed("ueberzaehliges Argument " + word);
            }
            if (!isRoutine(word)) {
                return failed("unbekannte Routine " + word);
            }
            command.routine = word;
            haveRoutine = true;
            continue;
        }
        // Only a word that starts with "--" is split, and at its first "=": "--output=a=b" gives
        // the name "--output" and the value "a=b". A short form such as "-o=a" is looked up whole
        // and is unknown.
        const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const DemoOption* option = findOption(name);
        if (option == nullptr) {
            return failed("unbekannte Option " + name);
        }
        if (option->valueName == nullptr) {
            if (equals != std::string::npos) {
                return failed("Option " + name + " nimmt keinen Wert");
            }
            // The long name is kept whichever form was typed, so the checks after the loop need
            // not know "-h".
            flags.push_back(option->longName);
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken as it stands, even when it begins with a dash, and the
            // increment keeps the loop from reading it again as a word of its own.
            value = args[++i];
        }
        // Both a missing next word and "--output=" end here. As no empty value gets through, the
        // checks after the loop can take a non-empty field to mean that the option was given.
        if (value.empty()) {
            return failed(std::string("Option ") + option->longName + " braucht einen Wert (" + option->valueName + ")");
        }
        if (std::strcmp(option->longName, "--modell") == 0) {
            if (value != "1" && value != "3") {
                return failed("Ungueltiger Wert fuer --modell: " + value + " (1 oder 3)");
            }
            command.model = value;
            continue;
        }
        // Of the options with a value only --device and --output get this far. A further one in
        // the table needs its own branch above, or its value would land in output. When an option
        // is repeated, the last value stands.
        std::string& target = std::strcmp(option->longName, "--device") == 0 ? command.device : command.output;
        target = value;
    }
    // Only the break at "--" leaves i below args.size().
    const bool separated = i < args.size();
    if (separated) {
        // The "--" itself is skipped: for kennlinie1 -- --out k1.png, i is 1 and the copy starts
        // at word 2.
        command.kurvixOptions.assign(args.begin() + static_cast<long>(i) + 1, args.end());
        if (!plotsCurves(command.routine)) {
            return failed("Optionen nach \"--\" gibt es nur fuer kennlinie1, kennlinie2 und kennwerte");
        }
    }
    if (!command.output.empty() && !plotsCurves(command.routine)) {
        return failed("--output gibt es nur fuer kennlinie1, kennlinie2 und kennwerte");
    }
    if (!command.model.empty() && command.routine != "kennwerte") {
        return failed("--modell gibt es nur fuer kennwerte");
    }
    if (!flags.empty()) {
        const std::string& flag = flags.front();
        const bool alone = args.size() == 1;
        // device is not tested, which is what lets --device accompany the list. A repeated
        // --list-devices is refused through the count of flags.
        if (flag == "--list-devices" && flags.size() == 1 && !haveRoutine && command.output.empty() &&
            command.model.empty()) {
            command.action = DemoCommand::Action::ListDevices;
            return command;
        }
        // alone counts words, not options, so --help together with any other word is refused, a
        // second --help included.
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
        "  oder: veltra-demo --list-devices\n"
        "Startet den Treiber des Veltra-Boards und fordert den Selbsttest-Modus an, oder erfasst\n"
        "eine Kennlinienschar, schreibt sie als Messdatei und zeichnet sie mit kurvix.\n"
        "\n"
        "Routinen:\n"
        "  ohne Routine   Treiber starten, Selbsttest-Modus anfordern\n"
        "  selbsttest     dasselbe\n"
        "  kennlinie1     Ausgangskennlinien (erster Quadrant) erfassen und zeichnen\n"
        "  kennlinie2     Uebertragungskennlinien (zweiter Quadrant) erfassen und zeichnen\n"
        "  kennwerte      Ausgangskennlinien erfassen, Transistorkennwerte anpassen, Modell einzeichnen\n"
        "\n"
        "Optionen:\n";
    for (const DemoOption& option : demoOptions()) {
        std::string head = "  ";
        head += option.shortName != nullptr ? std::string(option.shortName) + ", " : "";
        head += option.longName;
        head += option.valueName != nullptr ? std::string(" ") + option.valueName : "";
        const size_t column = 22;
        // Pads the head to the help column: "  -d, --device PFAD" has 19 characters and gets 3
        // spaces. A head that reaches the column still gets one space as a gap.
        head.append(head.size() < column ? column - head.size() : 1, ' ');
        std::string help = option.help;
        // Indents each continuation line to the help column. The search goes on behind the line
        // feed just handled, so it passes over the inserted spaces and ends at the last line.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            help.insert(at + 1, std::string(column, ' '));
        }
        text += head + help + "\n";
    }
    text +=
        "\n"
        "Umgebung:\n"
        "  VELTRA_DEVICE  der Adapter, wenn --device fehlt; ohne beides der erste /dev/ttyUSB*,\n"
        "                 dann der erste /dev/ttyACM*\n"
        "\n"
        "Eine Messung ersetzt eine vorhandene Datei gleichen Namens und sagt es. Bei einem Fehler\n"
        "oder Abbruch (SIGINT, SIGTERM) kommen die fertigen Kurven nach DATEI.teil; Status 1, nach\n"
        "SIGINT 130, nach SIGTERM 143. Nach jeder Kennlinie, auch nach Fehler oder Abbruch, setzt\n"
        "veltra-demo beide Analogausgaenge auf 0. Optionen nach \"--\" gehen an kurvix, z. B.:\n"
        "  veltra-demo -o k1.zmf kennlinie1 -- --terminal pngcairo --out k1.png\n";
    return text;
}
