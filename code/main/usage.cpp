/*
 * Supplies two fixed texts as strings and prints nothing itself; main writes them to standard
 * output and returns 0 before it looks for --in. Neither text depends on the arguments, so both
 * can be asked for without a measurement file.
 */
#include "usage.h"

// One literal joined from adjacent pieces: each piece carries its own line feed, and the columns
// are aligned by hand with spaces. Nothing derives the list from the option handling, so a changed
// option has to be changed here as well.
std::string usageText() {
    return "Aufruf: kurvix --in DATEI [OPTION]...\n"
           "Zeichnet die Kurven einer Messdatei mit gnuplot und wartet danach auf eine Eingabe.\n"
           "\n"
           "Optionen:\n"
           "  --in DATEI       die Messdatei, die gezeichnet wird (Pflicht)\n"
           "  --out DATEI      Ausgabedatei für ein Datei-Terminal wie png oder svg\n"
           "  --terminal NAME  gnuplot-Terminal, etwa qt, dumb, png, svg oder pdfcairo\n"
           "  --title TEXT     Titel des Plots\n"
           "  --gp BEFEHLE     weitere gnuplot-Befehle, durch ';' getrennt\n"
           "  --color FARBEN   gnuplot-Farbnamen der Kurven 0, 1, ..., durch ';' getrennt\n"
           "  --export DATEI  Messwerte als CSV oder TSV schreiben, kein Plot\n"
           "  --decimal-comma  mit --export .csv: ';' als Trenner, ',' als Dezimalzeichen\n"
           "  --overlay DATEI  Kurven einer zweiten Datei gestrichelt darüberlegen\n"
           "  --no-wait        nach dem Zeichnen nicht auf eine Taste warten (Skripte, Dateien)\n"
           "  --legend         Legende statt Beschriftung an den Kurven, Achsen nach den Daten,\n"
           "                   ein --overlay als schwarze Linie \"Modell\" darüber\n"
           "  --size B,H       Bildgröße in den Einheiten des Terminals (Pixel, pdfcairo: Zoll)\n"
           "  --note TEXT      Zeilen unter dem Titel, durch ';' getrennt\n"
           "  --names NAMEN    Namen der Kurven 0, 1, ... in der Reihenfolge des Plots, durch\n"
           "                   ';' getrennt, statt PARAMETER [EINHEIT] = WERT in der Legende\n"
           "                   und an den Kurvenenden; Kurven ohne Namen behalten ihren Text\n"
           "  --decimate       je Bildspalte nur erster, letzter, kleinster und größter Punkt\n"
           "                   jeder Kurve (schneller bei großen Dateien, gleiches Bild)\n"
           "  -h, --help       diese Hilfe zeigen und beenden\n"
           "  --version        die Version zeigen und beenden\n"
           "\n"
           "Ohne --terminal zeichnet kurvix im Fenster (qt); ohne Anzeige (DISPLAY oder\n"
           "WAYLAND_DISPLAY) in der Konsole (dumb). Die Kurvendateien liegen während des\n"
           "Laufs in einem eigenen Ordner in TMPDIR (sonst /tmp). Jede Option mit Wert\n"
           "nimmt ihn auch als --option=WERT.\n"
           "\n"
           "Exit-Status: 0 bei vollständigem Lauf, sonst 1, 2 oder 3.\n";
}

// Uses VELTRA_VERSION, while the PROGRAMMVERSION line of a normal run prints PROGR_VERSION.
std::string versionText() {
    // The explicit std::string makes the first + a concatenation even where the version is a plain
    // string literal.
    return std::string("kurvix ") + VELTRA_VERSION + "\n";
}
