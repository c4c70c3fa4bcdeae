/*
 * Runs kurvix with --export on measurement files built in memory and compares the resulting table
 * byte for byte. The input is a ZmfHeader's bytes followed by points or raw words; the run happens
 * in a KurvixRun scratch folder, which is then listed. Because the listing must match exactly, a
 * leftover temporary file fails a test just as a wrong table does. Two parameterised suites cover
 * the good and the refused exports. The tests after them put special nodes at the target, or break
 * off the write by a size limit or a signal, and check that what stood at the target is kept.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kurvix_run.h"
#include "zmf.h"

namespace {

// The arguments of zmfPoint are curve, x and y. The points are mixed on purpose: curve 5 comes
// before curve 2, and x falls within both, so a table in file order would not match familyCsv.
const std::string family =
    ZmfHeader().bytes() + zmfPoint(5, 10, 1) + zmfPoint(2, 7, 1023) + zmfPoint(5, 3, 0) + zmfPoint(2, 1, 2);

// Rows are sorted by curve, then x. Raw values 0 to 1023 scale to 5000 mV and 50 mA: x 7 gives 7 *
// 5000 / 1023 = 34.213 mV, and y 2 gives 2 * 50 / 1023 = 0.09775 mA. The parameter goes by the
// rank of the curve, not its number: curve 2 is the first present and gets 5 V, curve 5 the second
// and gets 10 V.
const std::string familyCsv =
    "Kurve,Ub [V],U [mV],I [mA],x_roh,y_roh\r\n"
    "2,5,4.887585532746823,0.09775171065493646,1,2\r\n"
    "2,5,34.21309872922776,50,7,1023\r\n"
    "5,10,14.662756598240469,0,3,0\r\n"
    "5,10,48.87585532746823,0.04887585532746823,10,1\r\n";

// Names in dir without "." and "..", hidden files included. A folder that cannot be opened gives
// an empty list.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    // readdir promises no order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// An export run leaves the table and nothing else: no gnuplot, script, curve file or prompt.
void expectOnlyTheTable(const KurvixRun& kurvix, const ProcessResult& result) {
    EXPECT_EQ(result.status, 0) << result.err;
    // "weiter" is the start of the prompt "weiter mit 'e'".
    EXPECT_EQ(result.out.find("weiter"), std::string::npos) << result.out;
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands")));
    EXPECT_FALSE(fileExists(kurvix.scratch().file("gnuplotscript.gp")));
    EXPECT_TRUE(entries(kurvix.tmpDir()).empty());
}

// One export that succeeds. out is both the --export argument and the file read back, args are
// further options, and table and warnings must equal the file and standard error exactly.
struct ExportCase {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string out;
    std::string table;
    std::string warnings = "";
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ExportCase.
// Without it a failing case is printed as raw bytes of the struct.
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportCases : public testing::TestWithParam<ExportCase> {};

TEST_P(ExportCases, WriteTheTableAndNothingElse) {
    KurvixRun kurvix;
    std::vector<std::string> args = {"--export", GetParam().out};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // The input "e\n" would answer the key prompt if one appeared, so that mistake shows up in the
    // search for "weiter" and not as a run that waits.
    const ProcessResult result = kurvix.plot(GetParam().file, args, ProcessOptions{"", {}, "e\n", false});
    expectOnlyTheTable(kurvix, result);
    EXPECT_EQ(result.err, GetParam().warnings);
    EXPECT_EQ(readFile(kurvix.scratch().file(GetParam().out)), GetParam().table);
    std::vector<std::string> expected = {"bin", "data.zmf", GetParam().out, "record", "tmp"};
    // The place of the target in the list depends on its name: "OUT.TSV" sorts before "bin",
    // "out.csv" after "data.zmf".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(kurvix.scratch().path()), expected);
}

// Header texts that CSV must quote: a comma and quotation marks in the x label, which are doubled
// in the table, and a carriage return behind the parameter label. The empty unit leaves the
// brackets out of that column's heading and brings the warnings the case expects.
ZmfHeader quotedTexts() {
    ZmfHeader header;
    header.xLabel = "U, \"roh\"";
    header.pLabel = std::string(20, 'P');  // read with a trailing CR, which must be quoted
    header.pUnit = "";
    return header;
}

// The extension picks the format whatever its case: .csv gives commas and CRLF, .TSV tabs and bare
// LF. With --decimal-comma the separator becomes a semicolon, since the comma is then part of the
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, ExportCases,
    testing::Values(ExportCase{"csv", family, {}, "out.csv", familyCsv},
                    ExportCase{"csvDecimalComma",
                               family,
                               {"--decimal-comma"},
                               "out.csv",
                               "Kurve;Ub [V];U [mV];I [mA];x_roh;y_roh\r\n"
                               "2;5;4,887585532746823;0,09775171065493646;1;2\r\n"
                               "2;5;34,21309872922776;50;7;1023\r\n"
                               "5;10;14,662756598240469;0;3;0\r\n"
                               "5;10;48,87585532746823;0,04887585532746823;10;1\r\n"},
                    ExportCase{"tsvUpperCase",
                               family,
                               {},
                               "OUT.TSV",
                               "Kurve\tUb [V]\tU [mV]\tI [mA]\tx_roh\ty_roh\n"
                               "2\t5\t4.887585532746823\t0.09775171065493646\t1\t2\n"
                               "2\t5\t34.21309872922776\t50\t7\t1023\n"
                               "5\t10\t14.662756598240469\t0\t3\t0\n"
                               "5\t10\t48.87585532746823\t0.04887585532746823\t10\t1\n"},
                    ExportCase{"quotedHeaderTexts",
                               quotedTexts().bytes() + zmfPoint(0, 1023, 5),
                               {},
                               "out.csv",
                               "Kurve,\"" + std::string(20, 'P') +
                                   "\r\",\"U, \"\"roh\"\" [mV]\",I [mA],x_roh,y_roh\r\n"
                                   "0,5,5000,0.24437927663734116,1023,5\r\n",
                               "Kurvix: Warnung: in Header an Position: 87\nEinheit fuer Parameter nicht gefunden.\n"
                               "Kurvix: Warnung: in Header an Position: 97\nFehlendes Trennezeichen.\n"}));

TEST(KurvixExport, StufomatBodyInItsOwnOrder) {
    ZmfHeader header;
    header.functionType = 'P';
    std::string body;
    for (unsigned i = 0; i < 1026; ++i) {
        // The low ten bits carry the value and the upper six are all set, so word 0 is 0xFC00 and
        // must come out as 0. The last word, 0x8001, has only its top bit set besides the value.
        body += zmfWord(i == 1025 ? 0x8001 : (0xFC00 | i));
    }
    KurvixRun kurvix;
    const ProcessResult result = kurvix.plot(header.bytes() + body, {"--export", "s.csv"});
    expectOnlyTheTable(kurvix, result);
    EXPECT_EQ(result.err, "");
    const std::string table = readFile(kurvix.scratch().file("s.csv"));
    // One heading line and a row for each of the 1026 words; none is dropped or merged.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 1026);
    EXPECT_NE(table.find("\r\n0,5,0,0,0,0\r\n"), std::string::npos);  // top bits masked off
    // The last word keeps its top bit: 0x8001 is 32769, which scales to 32769 * 50 / 1023 =
    // 1601.61 mA, far above the usual 50. Its x of 1022 follows 1023, so the rows are not sorted
    // by x here.
    const std::string tail =
        "0,5,5000,50,1023,1023\r\n0,5,5000,50,1023,1023\r\n"
        "0,5,4995.112414467253,1601.6129032258063,1022,32769\r\n";
    EXPECT_EQ(table.substr(table.size() - tail.size()), tail);
}

// One export that must fail. The target is part of args, and errPart needs to occur only somewhere
// in standard error.
struct FailureCase {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string errPart;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportFailures : public testing::TestWithParam<FailureCase> {};

// A failed export ends with status 1 and a message, and an existing target stays as it was.
TEST_P(ExportFailures, LeaveTheTargetAlone) {
    KurvixRun kurvix;
    // Both possible obstacles are set up for every case, so a single expected listing serves them
    // all. It also shows that old.txt is not created for the unknown extension.
    writeFile(kurvix.scratch().file("old.csv"), "old table\n");
    ::mkdir(kurvix.scratch().file("folder.csv").c_str(), 0755);
    const ProcessResult result = kurvix.plot(GetParam().file, GetParam().args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(GetParam().errPart), std::string::npos) << result.err;
    EXPECT_EQ(readFile(kurvix.scratch().file("old.csv")), "old table\n");
    EXPECT_EQ(entries(kurvix.scratch().path()),
              (std::vector<std::string>{"bin", "data.zmf", "folder.csv", "old.csv", "record", "tmp"}));
    // Nothing may be put inside the folder either, which the listing of the scratch folder would
    // not show.
    EXPECT_TRUE(entries(kurvix.scratch().file("folder.csv")).empty());
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands")));
}

// The bad signature swaps only the second byte for an X, so the file keeps its length and the rest
// of its content.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, ExportFailures,
    testing::Values(FailureCase{"unknownExtension", family, {"--export", "old.txt"}, "Kurvix: "},
                    FailureCase{"badSignature",
                                family.substr(0, 1) + "X" + family.substr(2),
                                {"--export", "old.csv"},
                                "Formatsignatur"},
                    FailureCase{"noPoints", ZmfHeader().bytes(), {"--export", "old.csv"}, "Kurvix: "},
                    FailureCase{"missingFolder", family, {"--export", "no/such/dir/t.csv"}, "no/such/dir/t.csv"},
                    FailureCase{"targetIsAFolder", family, {"--export", "folder.csv"}, "folder.csv"}));

// A FIFO or a device node at the target is refused and stays as it was: the export does not put
// its table in their place (the node is a copy of /dev/null's, which would swallow a table
// written through it).
TEST(KurvixExport, NodeAtTheTargetIsRefusedAndKept) {
    // The keyword struct is needed because stat also names a function. st_rdev of /dev/null
    // supplies the device number for the copy.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    for (const auto& [type, kind] :
         {std::pair<mode_t, std::string>{S_IFIFO, "eine FIFO"}, std::pair<mode_t, std::string>{S_IFCHR, "ein Gerät"}}) {
        KurvixRun kurvix;
        const std::string target = kurvix.scratch().file("t.csv");
        // The umask may clear some of the 0666 bits, so only the file type is compared later. The
        // device number counts only for the character device.
        ASSERT_EQ(::mknod(target.c_str(), type | 0666, type == S_IFCHR ? null.st_rdev : 0), 0)
            << "making a device node needs root";
        const ProcessResult result = kurvix.plot(family, {"--export", "t.csv"});
        EXPECT_EQ(result.status, 1) << kind;
        EXPECT_NE(result.err.find("t.csv: keine reguläre Datei, sondern " + kind + "; nichts geändert\n"),
                  std::string::npos)
            << result.err;
        struct stat after {};
        // lstat looks at the node itself, so a link put in its place would be noticed.
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, type) << kind;
        EXPECT_EQ(after.st_rdev, type == S_IFCHR ? null.st_rdev : 0) << kind;
        EXPECT_EQ(entries(kurvix.scratch().path()),
                  (std::vector<std::string>{"bin", "data.zmf", "record", "t.csv", "tmp"}));
    }
}

// A file size limit stops the write part-way: the old table survives and no part is left.
TEST(KurvixExport, FileSizeLimitKeepsTheOldTable) {
    KurvixRun kurvix;
    std::string body;
    for (unsigned i = 0; i < 20000; ++i) {
        // y runs against x and stays within 0 to 1023. Even the shortest row, such as
        // "0,5,0,0,0,0" with CRLF, takes 13 bytes, so 20000 rows make at least 260000 bytes.
        body += zmfPoint(i % 64, i % 1024, 1023 - i % 1024);
    }
    writeFile(kurvix.scratch().file("data.zmf"), ZmfHeader().bytes() + body);
    writeFile(kurvix.scratch().file("old.csv"), "old table\n");
    // POSIX counts ulimit -f in blocks of 512 bytes, so 100 means 51200 bytes, well below the
    // table's size. The limit binds only the shell and what it execs; data.zmf is written before
    // by the test itself. KURVIX_BIN arrives as $0, and exec makes the status that of kurvix.
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "ulimit -f 100 && exec \"$0\" --in data.zmf --export old.csv", KURVIX_BIN},
                   ProcessOptions{kurvix.scratch().path(), {{"TMPDIR", kurvix.tmpDir()}}, "", false});
    // Passing the limit raises SIGXFSZ, which kills a process by default. Status 1 with a message
    // shows that kurvix ended by its own error path.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("old.csv"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(kurvix.scratch().file("old.csv")), "old table\n");
    EXPECT_EQ(entries(kurvix.scratch().path()),
              (std::vector<std::string>{"bin", "data.zmf", "old.csv", "record", "tmp"}));
}

// SIGTERM while the new table is being written: the process dies of it, the part written so
// far is removed and the old table survives.
TEST(KurvixExport, SignalDuringTheWriteLeavesNoPart) {
    KurvixRun kurvix;
    std::string body;
    // Four million points keep the write going long enough for the polling below to catch it.
    for (unsigned i = 0; i < 4000000; ++i) {
        body += zmfPoint(i % 9, i % 1024, (7 * i) % 1024);
    }
    writeFile(kurvix.scratch().file("data.zmf"), ZmfHeader().bytes() + body);
    writeFile(kurvix.scratch().file("old.csv"), "old table\n");
    const pid_t pid = ::fork();
    // _exit keeps a child whose exec failed from running the test program's exit handlers and
    // flushing its buffers a second time.
    if (pid == 0) {
        ::chdir(kurvix.scratch().path().c_str());
        ::execl(KURVIX_BIN, KURVIX_BIN, "--in", "data.zmf", "--export", "old.csv", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool partSeen = false;
    // Up to 20000 rounds with 500 microseconds of sleep, so at least ten seconds before it gives
    // up.
    for (int i = 0; i < 20000 && !partSeen; ++i) {
        for (const std::string& name : entries(kurvix.scratch().path())) {
            // The dot at the end of the prefix tells the new file beside the target from old.csv
            // itself.
            partSeen = partSeen || name.rfind("old.csv.", 0) == 0;
        }
        ::usleep(500);
    }
    ::kill(pid, SIGTERM);
    // The child is signalled and reaped even if no part was seen, and before the ASSERT can leave
    // the test. Until waitpid an ended child keeps its pid, so the signal cannot reach another
    // process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(partSeen) << "the export ended before its new file was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(readFile(kurvix.scratch().file("old.csv")), "old table\n");
    EXPECT_EQ(entries(kurvix.scratch().path()),
              (std::vector<std::string>{"bin", "data.zmf", "old.csv", "record", "tmp"}));
}

}  // namespace
