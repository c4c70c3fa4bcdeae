// The io layer of kurvix in the test process: every error path's text and exit status,
// the curve files, and the command sink on a stream or descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>

#include "file_logic.h"
#include "files_handler.h"
#include "gnuplot_handler.h"
#include "measurement_file.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

// Runs the body in dir as the working directory, with PATH set to path.
class InScratch {
public:
    InScratch(const std::string& dir, const char* path) : oldPath(std::getenv("PATH")) {
        EXPECT_NE(::getcwd(previous, sizeof previous), nullptr);
        EXPECT_EQ(::chdir(dir.c_str()), 0);
        ::setenv("PATH", path, 1);
    }
    ~InScratch() {
        EXPECT_EQ(::chdir(previous), 0);
        ::setenv("PATH", oldPath.c_str(), 1);
    }

private:
    char previous[4096];
    std::string oldPath;
};

struct ErrorCase {
    const char* name;
    std::function<void(const TempDir&)> run;
    std::string text;
    int status;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorPaths : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorPaths, ThrowTheirTextAndStatus) {
    TempDir dir;
    std::string text;
    int status = 0;
    try {
        GetParam().run(dir);
    } catch (const KurvixError& e) {
        text = e.what();
        status = e.status();
    }
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(status, GetParam().status);
}

void readFileAt(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("data.zmf");
    writeFile(path, bytes);
    FilesHandler handler(path.c_str());
    const DataHeader header = readMeasurementHeader(handler);
    handler.readCurves(header.getFunctionType());
}

std::string stufomatHeader() {
    ZmfHeader header;
    header.functionType = 'P';
    return header.bytes();
}

const std::vector<std::string> someCommands = {"set grid\n", "plot x\n"};

INSTANTIATE_TEST_SUITE_P(
    Kurvix, ErrorPaths,
    testing::Values(
        ErrorCase{"fileMissing", [](const TempDir&) { FilesHandler("nicht/da.zmf").readHeader(); },
                  "Kurvix: zu lesende Datei nicht gefunden\nKurvix: nicht/da.zmf: No such file or directory\n", 1},
        ErrorCase{"headerShort", [](const TempDir& dir) { readFileAt(dir, ZmfHeader().bytes().substr(0, 255)); },
                  "Kurvix: Header konnte nicht gelesen werden: die Datei ist kürzer als 256 Bytes (255 Bytes)\n", 3},
        ErrorCase{"signature",
                  [](const TempDir& dir) { readFileAt(dir, "\x1Dzornika-mf" + ZmfHeader().bytes().substr(11)); },
                  "Kurvix: Die Formatsignatur entspricht nicht dem ZMF-Format. Datei wurde nicht gelesen.\n", 1},
        ErrorCase{"functionType",
                  [](const TempDir& dir) {
                      ZmfHeader header;
                      header.functionType = 'X';
                      readFileAt(dir, header.bytes());
                  },
                  "Kurvix: Fehler beim Lesen des Headers an Position: 17\nFunktionstyp nicht unterstuetzt. Nutzen "
                  "Sie\n'C' fuer eine einzelne Kurve,\n'P' fuer das Programm Stufomat oder\n'S' fuer eine "
                  "Kurvenschar.\n",
                  1},
        ErrorCase{"noPoints", [](const TempDir& dir) { readFileAt(dir, ZmfHeader().bytes() + "abc"); },
                  "Kurvix: Die Datei enthält keine Messpunkte.\n", 1},
        ErrorCase{"noStufomatWords", [](const TempDir& dir) { readFileAt(dir, stufomatHeader() + "a"); },
                  "Kurvix: Die Datei enthält keine Messpunkte.\n", 1},
        ErrorCase{"gnuplotMissing",
                  [](const TempDir& dir) {
                      InScratch scratch(dir.path(), dir.path().c_str());
                      GnuplotHandler().startGnuplot(someCommands);
                  },
                  "Verbindung zu gnuplot konnte nicht hergestellt werden.\nKurvix: gnuplot konnte nicht gestartet "
                  "werden: No such file or directory. Ist gnuplot installiert und im Suchpfad (PATH)?\n",
                  1},
        ErrorCase{"scriptUnwritable",
                  [](const TempDir& dir) {
                      ::mkdir(dir.file("gnuplotscript.gp").c_str(), 0755);
                      InScratch scratch(dir.path(), "/usr/bin:/bin");
                      GnuplotHandler().writeScript(someCommands);
                  },
                  "Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\nKurvix: gnuplotscript.gp ist "
                  "keine reguläre Datei, sondern ein Ordner, und wird nicht ersetzt. Entfernen Sie den Eintrag aus "
                  "dem Arbeitsordner oder starten Sie kurvix in einem anderen.\n",
                  1}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Both passes over a body larger than one piece give the curves of the whole image, and
// each curve file holds the curve's records, readable by its owner only.
TEST(CurveFiles, ReadInPiecesAndWrittenPerCurve) {
    TempDir dir;
    std::string body;
    for (unsigned i = 0; i < 150000; ++i) {
        body += zmfPoint(i % 3 == 0 ? 7 : 2, (i * 389) % 1024, i % 1000);
    }
    const std::string path = dir.file("data.zmf");
    writeFile(path, ZmfHeader().bytes() + body);
    FilesHandler handler(path.c_str());
    const CurveRecords records = handler.readCurves('C');
    const std::string whole = ZmfHeader().bytes() + body;
    const MeasurementFile decoded = decodeMeasurementFile(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    DataBody read = toDataBody(records);
    ASSERT_EQ(read.getCurveindices(), (std::vector<uint16_t>{2, 7}));
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<Point>& got = read.getCurves()[c].vals;
        const std::vector<Point>& want = decoded.body.getCurves()[c].vals;
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(),
                               [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }));
    }

    const std::vector<std::string> paths = curveFilePaths(dir.file("tempfile"), records.curveIndices());
    handler.writeCurveFiles(records, paths);
    for (size_t c = 0; c < 2; ++c) {
        std::string expected;
        for (const Point& p : read.getCurves()[c].vals) {
            expected += zmfWord(p.x) + zmfWord(p.y);
        }
        EXPECT_TRUE(readFile(paths[c]) == expected) << paths[c];
        struct stat info {};
        ASSERT_EQ(::stat(paths[c].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(paths[1], dir.file("tempfile7"));
}

// A body of 4 MiB, with many points of equal x in few curves: large enough to be read and
// sorted by several threads where the machine has more than one processor. Each quarter of
// curves 0 to 2 holds more than a sixteenth of the points and is sorted in place, those of
// curve 40 through the scratch buffer.
std::string largeBody() {
    std::string body;
    uint32_t state = 99;
    for (unsigned i = 0; i < 1000000; ++i) {
        state = state * 1103515245u + 12345u;
        body += zmfPoint(i % 5 == 0 ? 40 : (state >> 8) % 3, (state >> 12) % 1024, (state >> 4) % 1024);
    }
    return body;
}

// The parts read and sorted at once give the records of the whole body sorted in memory, byte
// for byte; the curve files written at once hold them and are removed at once.
TEST(CurveFiles, LargeBodyReadAndWrittenByThreads) {
    TempDir dir;
    const std::string body = largeBody() + "\x05";
    const std::string path = dir.file("data.zmf");
    writeFile(path, ZmfHeader().bytes() + body);
    FilesHandler handler(path.c_str());
    const CurveRecords records = handler.readCurves('C');
    const CurveRecords whole = FileLogic::decodePointBody(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    ASSERT_EQ(records.curveIndices(), (std::vector<uint16_t>{0, 1, 2, 40}));
    const std::vector<std::string> paths = curveFilePaths(dir.file("tempfile"), records.curveIndices());
    handler.writeCurveFiles(records, paths);
    for (size_t c = 0; c < records.curves().size(); ++c) {
        const CurveSpan& span = whole.curves()[c];
        const std::string expected(reinterpret_cast<const char*>(whole.bytes(span)), 4 * span.count);
        ASSERT_EQ(records.curves()[c].count, span.count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               reinterpret_cast<const char*>(records.bytes(records.curves()[c]))));
        EXPECT_TRUE(readFile(paths[c]) == expected) << paths[c];
    }
    handler.removeCurveFiles(records, paths);
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"data.zmf"}));
}

// A file that shrinks and grows again while it is read gives the message that it changed (or
// that it holds no point) or curves, each ordered by x, of points that the file holds.
TEST(CurveFiles, FileChangingWhileReadGivesNoForeignPoint) {
    TempDir dir;
    const std::string body = largeBody();
    const std::string bytes = ZmfHeader().bytes() + body;
    const std::string path = dir.file("data.zmf");
    writeFile(path, bytes);
    std::vector<std::tuple<unsigned, unsigned, unsigned>> held;
    for (size_t i = 0; i < body.size(); i += 4) {
        const unsigned xWord = (static_cast<uint8_t>(body[i]) << 8) | static_cast<uint8_t>(body[i + 1]);
        const unsigned yWord = (static_cast<uint8_t>(body[i + 2]) << 8) | static_cast<uint8_t>(body[i + 3]);
        held.emplace_back(xWord >> 10, xWord & 0x3FF, yWord & 0x3FF);
    }
    std::sort(held.begin(), held.end());

    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> reading{true};
    std::thread changer([&] {
        // Cuts the file at changing places and writes the rest back, again and again.
        for (size_t round = 0; reading; ++round) {
            const size_t cut = 256 + 4 * ((round * 104729) % (body.size() / 4)) + round % 3;
            if (::ftruncate(fd, static_cast<off_t>(cut)) != 0 ||
                ::pwrite(fd, bytes.data() + cut, bytes.size() - cut, static_cast<off_t>(cut)) !=
                    static_cast<ssize_t>(bytes.size() - cut)) {
                ADD_FAILURE() << "the file could not be changed";
                return;
            }
        }
    });
    size_t changed = 0;
    for (int run = 0; run < 30; ++run) {
        try {
            const CurveRecords records = FilesHandler(path.c_str()).readCurves('C');
            std::vector<std::tuple<unsigned, unsigned, unsigned>> got;
            for (const CurveSpan& span : records.curves()) {
                for (size_t i = 0; i < span.count; ++i) {
                    const Point p = records.point(span, i);
                    ASSERT_TRUE(i == 0 || records.point(span, i - 1).x <= p.x) << "run " << run;
                    got.emplace_back(span.curveIndex, p.x, p.y);
                }
            }
            std::sort(got.begin(), got.end());
            ASSERT_TRUE(std::includes(held.begin(), held.end(), got.begin(), got.end())) << "run " << run;
        } catch (const KurvixError& e) {
            // Cut short before the first point, the file holds none at that moment.
            const std::string text = e.what();
            EXPECT_TRUE(text.find(" hat sich beim Lesen geändert (erst ") != std::string::npos ||
                        text == noPointsError().what())
                << text;
            ++changed;
        }
    }
    reading = false;
    changer.join();
    ::close(fd);
    RecordProperty("changed", static_cast<int>(changed));
}

// A handler built on a stream or descriptor is a recording stand-in for the gnuplot
// process: it receives the list exactly, and nothing is started or prompted.
TEST(CommandSink, StreamAndDescriptorReceiveTheListExactly) {
    const std::vector<std::string> commands = {"set title 'a'\n", "unset output \n", "plot \"x\" w l\n"};
    const std::string expected = "set title 'a'\nunset output \nplot \"x\" w l\n";

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    GnuplotHandler(stream).startGnuplot(commands);
    std::rewind(stream);
    char buffer[256] = {};
    EXPECT_EQ(std::string(buffer, std::fread(buffer, 1, sizeof buffer, stream)), expected);
    std::fclose(stream);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    GnuplotHandler(fds[1]).startGnuplot(commands);
    ::close(fds[1]);
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), expected);
}

}  // namespace
