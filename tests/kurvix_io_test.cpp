// The io layer of kurvix in the test process: every error path's text and exit status,
// the curve files, and the command sink on a stream or descriptor.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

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
    // Working directory and PATH belong to the whole process, so both old values are saved before
    // they are changed; otherwise later tests would run in this folder.
    InScratch(const std::string& dir, const char* path) : oldPath(std::getenv("PATH")) {
        EXPECT_NE(::getcwd(previous, sizeof previous), nullptr);
        EXPECT_EQ(::chdir(dir.c_str()), 0);
        ::setenv("PATH", path, 1);
    }
    // Runs during stack unwinding too, which matters because the rows using this class expect
    // their body to throw. The directory is left before the test's TempDir goes out of scope.
    ~InScratch() {
        EXPECT_EQ(::chdir(previous), 0);
        ::setenv("PATH", oldPath.c_str(), 1);
    }

private:
    char previous[4096];
    // A copy of the text, because setenv may invalidate the pointer that getenv returned.
    std::string oldPath;
};

// The body receives a fresh folder and is expected to throw a KurvixError with exactly this text
// and status.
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

// If the body throws nothing, text stays empty and status stays 0. No row expects either value, so
// a missing error fails both comparisons.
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

// Takes the reading steps in order: the header is decoded first and its function type then decides
// how the body is read. The bytes of a row therefore determine which step throws.
void readFileAt(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("data.zmf");
    writeFile(path, bytes);
    FilesHandler handler(path.c_str());
    const DataHeader header = FileLogic::getHeader(handler);
    handler.readCurves(header.getFunctionType());
}

std::string stufomatHeader() {
    ZmfHeader header;
    header.functionType = 'P';
    return header.bytes();
}

// The two rows that use these fail before the commands matter; neither expected text mentions
// them.
const std::vector<std::string> someCommands = {"set grid\n", "plot x\n"};

// The signature row puts eleven bytes in place of the first eleven, so the header keeps its 256
// bytes and cannot fail as too short. The rows noPoints and noStufomatWords have a few stray bytes
// after a full header, too few for a point or a word, and must be reported like an empty body.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, ErrorPaths,
    testing::Values(
        ErrorCase{"fileMissing",
                  [](const TempDir&) { FilesHandler("nicht/da.zmf").readHeader(); },
                  "Kurvix: zu lesende Datei nicht gefunden\nKurvix: nicht/da.zmf: No such file or directory\n", 1},
        ErrorCase{"headerShort", [](const TempDir& dir) { readFileAt(dir, ZmfHeader().bytes().substr(0, 255)); },
                  "Kurvix: Header konnte nicht gelesen werden: die Datei ist kuerzer als 256 Bytes (255 Bytes)\n", 3},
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
                  "Kurvix: Die Datei enthaelt keine Messpunkte.\n", 1},
        ErrorCase{"noStufomatWords", [](const TempDir& dir) { readFileAt(dir, stufomatHeader() + "a"); },
                  "Kurvix: Die Datei enthaelt keine Messpunkte.\n", 1},
        ErrorCase{"gnuplotMissing",
                  [](const TempDir& dir) {
                      // The temporary folder is the only entry in PATH and holds no gnuplot, so
                      // the start fails even on a machine that has it installed.
                      InScratch scratch(dir.path(), dir.path().c_str());
                      GnuplotHandler().startGnuplot(someCommands);
                  },
                  "Verbindung zu gnuplot konnte nicht hergestellt werden.\nKurvix: gnuplot konnte nicht gestartet "
                  "werden: No such file or directory. Ist gnuplot installiert und im Suchpfad (PATH)?\n",
                  1},
        ErrorCase{"scriptUnwritable",
                  [](const TempDir& dir) {
                      ::mkdir(dir.file("gnuplotscript.gp").c_str(), 0755);
                      // A directory already bears the script's relative name here, so opening it
                      // for writing fails with "Is a directory". That holds for root as well,
                      // whereas a missing write permission would not stop root.
                      InScratch scratch(dir.path(), "/usr/bin:/bin");
                      GnuplotHandler().writeScript(someCommands);
                  },
                  "Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\ngnuplotscript.gp: Is a directory\n",
                  1}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Both passes over a body larger than one piece give the curves of the whole image, and
// each curve file holds the curve's records, readable by its owner only.
TEST(CurveFiles, ReadInPiecesAndWrittenPerCurve) {
    TempDir dir;
    std::string body;
    // Every third record goes to curve 7, giving it 50000 points and curve 2 100000. Curve 7 comes
    // first in the file, yet the indices are expected in ascending order. The x values jump (0,
    // 389, 778, 143, ...), so a lost or swapped record shows up in the comparison.
    for (unsigned i = 0; i < 150000; ++i) {
        body += zmfPoint(i % 3 == 0 ? 7 : 2, (i * 389) % 1024, i % 1000);
    }
    const std::string path = dir.file("data.zmf");
    writeFile(path, ZmfHeader().bytes() + body);
    FilesHandler handler(path.c_str());
    const CurveRecords records = handler.readCurves('C');
    // The reference result comes from decoding the same bytes in one go, without pieces.
    const std::string whole = ZmfHeader().bytes() + body;
    const MeasurementFile decoded =
        decodeMeasurementFile(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    DataBody read = toDataBody(records);
    // Has to stop the test on a mismatch, because the loops below index curves 0 and 1.
    ASSERT_EQ(read.getCurveindices(), (std::vector<uint16_t>{2, 7}));
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<Point>& got = read.getCurves()[c].vals;
        const std::vector<Point>& want = decoded.body.getCurves()[c].vals;
        // The sizes must agree first: std::equal with three iterators reads as many elements from
        // want as got has.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(),
                               [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }));
    }

    // Paths follow the order of the curve indices, so paths[c] belongs to curve c of the decoded
    // body.
    const std::vector<std::string> paths = curveFilePaths(dir.file("tempfile"), records.curveIndices());
    handler.writeCurveFiles(records, paths);
    for (size_t c = 0; c < 2; ++c) {
        std::string expected;
        for (const Point& p : read.getCurves()[c].vals) {
            expected += zmfWord(p.x) + zmfWord(p.y);
        }
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the binary
        // contents of up to 100000 points.
        EXPECT_TRUE(readFile(paths[c]) == expected) << paths[c];
        struct stat info {};
        ASSERT_EQ(::stat(paths[c].c_str(), &info), 0);
        // The mask removes the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // The suffix is the curve's index 7, not its position 1 in the list.
    EXPECT_EQ(paths[1], dir.file("tempfile7"));
}

// A handler built on a stream or descriptor is a recording stand-in for the gnuplot
// process: it receives the list exactly, and nothing is started or prompted.
TEST(CommandSink, StreamAndDescriptorReceiveTheListExactly) {
    const std::vector<std::string> commands = {"set title 'a'\n", "unset output \n", "plot \"x\" w l\n"};
    const std::string expected = "set title 'a'\nunset output \nplot \"x\" w l\n";

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // The handler is a temporary that is gone after this statement, while the stream is still
    // rewound, read and closed below. It must therefore leave the stream open.
    GnuplotHandler(stream).startGnuplot(commands);
    std::rewind(stream);
    // Larger than the 41 expected bytes, so surplus output would be read too and fail the
    // comparison.
    char buffer[256] = {};
    EXPECT_EQ(std::string(buffer, std::fread(buffer, 1, sizeof buffer, stream)), expected);
    std::fclose(stream);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Nobody reads the pipe yet; the write does not block because 41 bytes fit into the pipe's
    // buffer.
    GnuplotHandler(fds[1]).startGnuplot(commands);
    ::close(fds[1]);
    // With the write end closed beforehand, a handler that wrote nothing leads to end of file here
    // instead of a read that blocks forever.
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), expected);
}

}  // namespace
