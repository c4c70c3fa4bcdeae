/*
 * Checks KurvixFile mainly by the bytes it puts on disk: header layout, packing of dots, padding
 * of texts, and what happens to something already at the target. The usual path is to fill a
 * writer, write into a TempDir of the test's own and read the file back. Texts are padded or
 * refused during writeToFile, so a getter can return a different form after a write. Limits,
 * signal handling and the umask belong to the whole process, so they are changed in a child
 * through inChild; the working directory is changed in place and restored.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "child.h"
#include "kurvix_run.h"
#include "kurvixfile.h"
#include "zmf.h"

namespace {

// Makes zero bytes and separators visible in failure messages, for example "1D 5A" for the first
// two header bytes.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: where char is signed, a byte such as 0xFF would become negative
    // and index before the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// Reuses one file name, so calls in a loop also replace the file of the round before. The first
// 256 bytes are the header; substr throws if the file is shorter than that.
std::string writtenBody(KurvixFile& file, const TempDir& dir) {
    file.writeToFile(dir.file("f.zmf"));
    return readFile(dir.file("f.zmf")).substr(256);
}

TEST(KurvixFileWriter, EmptyWriterGivesExactHeader) {
    TempDir dir;
    KurvixFile file;
    file.writeToFile(dir.file("empty.zmf"));
    std::string expected;
    expected += '\x1D';
    expected += "ZORNIKA-MF";
    expected += "MD";
    // The explicit length is needed because a plain literal would end at its first zero byte.
    expected += std::string("\x01\x00\x00\x00", 4);
    expected += "C";
    expected += '\x01';
    // Header words are stored low byte first, so 0x03FF reads FF 03; the words of the body have
    // the high byte first.
    expected += std::string("\xFF\x03\xFF\x03\x01\x00\x01\x00", 8);
    // An empty text is a line feed followed by zeros up to the field's width. The parts before
    // take 27 bytes and the six fields 90, which puts the 0x0D at offset 117.
    for (size_t width : {10, 20, 10, 20, 10, 20}) {
        expected += '\n' + std::string(width - 1, '\0');
    }
    expected += '\x0D';
    expected.resize(256, '\0');
    EXPECT_EQ(hex(readFile(dir.file("empty.zmf"))), hex(expected));
}

struct DotCase {
    uint16_t x, y;
    uint8_t curve;
    const char* bytes;
};

TEST(KurvixFileWriter, DotBytes) {
    // The first word is the curve shifted left by 10 plus x: curve 2 and x 300 give 0x800 + 0x12C
    // = 0x092C. Values above 1023 are clamped, not wrapped: 1500 on curve 5 gives 0x1400 + 0x3FF =
    // 0x17FF, and 1024 gives 03 FF instead of spilling into the curve bits.
    const DotCase cases[] = {
        {300, 1000, 2, "09 2C 03 E8"},  {1023, 1023, 63, "FF FF 03 FF"}, {0, 0, 0, "00 00 00 00"},
        {1500, 2000, 5, "17 FF 03 FF"}, {1024, 0, 0, "03 FF 00 00"},     {65535, 65535, 1, "07 FF 03 FF"},
    };
    TempDir dir;
    for (const DotCase& c : cases) {
        KurvixFile file;
        file.addDot(Dot(c.x, c.y, c.curve));
        EXPECT_EQ(hex(writtenBody(file, dir)), c.bytes) << c.x << "," << c.y << "," << int(c.curve);
    }
}

// One dot is passed as a named object, the other as a temporary. Curve 3 with x 1 gives 0x0C01,
// and the body keeps the order of the calls, not that of the curves.
TEST(KurvixFileWriter, DotsKeepTheirOrderThroughBothOverloads) {
    TempDir dir;
    KurvixFile file;
    Dot first(1, 2, 3);
    file.addDot(first);
    file.addDot(Dot(4, 5, 0));
    EXPECT_EQ(hex(writtenBody(file, dir)), "0C 01 00 02 00 04 00 05");
}

// The curve has six bits above the ten of x, so 64 would not fit into the 16-bit word. Unlike x
// and y it is refused instead of clamped.
TEST(KurvixFileWriter, DotCurveRange) {
    EXPECT_NO_THROW(Dot(0, 0, 63));
    try {
        Dot(0, 0, 64);
        FAIL() << "curve 64 accepted";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Kurvenindex muss im Bereich [0, 63] liegen");
    }
}

TEST(KurvixFileWriter, SetQuadrant) {
    KurvixFile file;
    for (uint8_t bad : {0, 5, 255}) {
        try {
            file.setQuadrant(bad);
            FAIL() << "quadrant " << int(bad) << " accepted";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "Ungueltiger Quadrant");
        }
    }
    // The refused values have left the initial quadrant 1 in place.
    EXPECT_EQ(file.getQuadrant(), 1);
    file.setQuadrant(4);
    EXPECT_EQ(file.getQuadrant(), 4);
}

TEST(KurvixFileWriter, FullWidthFieldsHaveNoSeparator) {
    TempDir dir;
    KurvixFile file;
    file.setUnitX("0123456789");
    file.setDescPara("abcdefghijklmnopqrst");
    file.writeToFile(dir.file("f.zmf"));
    const std::string bytes = readFile(dir.file("f.zmf"));
    EXPECT_EQ(bytes.substr(27, 10), "0123456789");
    EXPECT_EQ(bytes.substr(97, 20), "abcdefghijklmnopqrst");
    // The full 20-byte text stops right before this byte (97 + 20 = 117) and must not overwrite
    // it.
    EXPECT_EQ(bytes[117], '\x0D');
}

TEST(KurvixFileWriter, TooLongTextIsRefusedBeforeTheFileExists) {
    TempDir dir;
    KurvixFile file;
    file.setUnitX("V");
    file.setUnitY("01234567890");
    try {
        file.writeToFile(dir.file("f.zmf"));
        FAIL() << "11 characters accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Zu grosser String.");
    }
    EXPECT_FALSE(fileExists(dir.file("f.zmf")));
    // The first unit was already padded to its ten bytes when the second was refused, so a failed
    // write can still change what the getters return.
    EXPECT_EQ(file.getUnitX(), std::string("V\n") + std::string(8, '\0'));
}

// Padding stays in the object after a write. The second write must take the padded texts as they
// are, without adding another line feed or refusing them for their length.
TEST(KurvixFileWriter, GettersReturnPaddedFormAndRewriteIsIdentical) {
    TempDir dir;
    KurvixFile file;
    file.setUnitX("V");
    file.setDescY("I_D");
    file.addDot(Dot(300, 1000, 2));
    // The bytes at hand (for a writer of its own) are the file's, before and after the padding.
    const std::string unpadded = file.fileBytes();
    file.writeToFile(dir.file("a.zmf"));
    EXPECT_EQ(readFile(dir.file("a.zmf")), unpadded);
    EXPECT_EQ(file.fileBytes(), unpadded);
    // One character, the line feed and eight zeros make the ten bytes of a unit; the description
    // below fills twenty.
    EXPECT_EQ(file.getUnitX(), std::string("V\n") + std::string(8, '\0'));
    EXPECT_EQ(file.getDescY(), std::string("I_D\n") + std::string(16, '\0'));
    file.writeToFile(dir.file("b.zmf"));
    EXPECT_EQ(readFile(dir.file("a.zmf")), readFile(dir.file("b.zmf")));
}

std::vector<std::string> namesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives a file of 256 + 4 * count bytes, so tests choose its size by the count: 2 dots make 264
// bytes. The remainders keep x and the curve in range, so no dot is clamped or refused.
KurvixFile fileWithDots(unsigned count) {
    KurvixFile file;
    for (unsigned i = 0; i < count; ++i) {
        file.addDot(Dot(static_cast<uint16_t>(i % 1024), 7, static_cast<uint8_t>(i % 64)));
    }
    return file;
}

struct FailedWriteCase {
    const char* name;
    bool targetIsDirectory;
    const char* target;
    const char* reason;
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWrite : public testing::TestWithParam<FailedWriteCase> {};

// Every failure names the file and the reason and leaves no partial file behind.
TEST_P(FailedWrite, NamesPathAndReasonAndLeavesNothing) {
    const FailedWriteCase& c = GetParam();
    TempDir dir;
    const std::string target = dir.file(c.target);
    if (c.targetIsDirectory) {
        // The entry inside keeps the directory from being empty, so a plain rmdir could not clear
        // it away either.
        std::filesystem::create_directories(target + "/inside");
    }
    KurvixFile file = fileWithDots(3);
    try {
        file.writeToFile(target);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei konnte nicht geschrieben werden: " + target + ": " + c.reason);
    }
    // In the missing directory case the list must be empty: neither the directory nor a temporary
    // file may have been created.
    EXPECT_EQ(namesIn(dir), c.targetIsDirectory ? std::vector<std::string>{c.target} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    KurvixFileWriter, FailedWrite,
    testing::Values(FailedWriteCase{"MissingDirectory", false, "no/f.zmf", "No such file or directory"},
                    FailedWriteCase{"TargetIsADirectory", true, "f.zmf",
                                    "keine reguläre Datei, sondern ein Verzeichnis; nichts geändert"}),
    [](const auto& info) { return std::string(info.param.name); });

// type is used twice, to create the node and to check afterwards that the node is still of that
// kind.
struct NodeCase {
    const char* name;
    mode_t type;
    const char* kind;
};

void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.name;
}

class NodeAtTarget : public testing::TestWithParam<NodeCase> {};

// A FIFO or a device at the target is no file to replace: the write is refused with the reason,
// and the node stays as it was (a copy of /dev/null's node, which a writer that followed it
// would swallow the bytes into without a sign).
TEST_P(NodeAtTarget, IsRefusedAndLeftAsItWas) {
    const NodeCase& c = GetParam();
    TempDir dir;
    const std::string target = dir.file("f.zmf");
    // Only the device number is taken from here; mknod then makes a separate node in the scratch
    // directory, so the system's own is not at stake.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    ASSERT_EQ(::mknod(target.c_str(), c.type | 0666, c.type == S_IFCHR ? null.st_rdev : 0), 0)
        << "making a device node needs root";
    // A plain blocking open of the FIFO for writing would wait for a reader, so a writer that
    // opened it that way would hang here instead of failing.
    KurvixFile file = fileWithDots(3);
    try {
        file.writeToFile(target);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei konnte nicht geschrieben werden: " + target +
                                             ": keine reguläre Datei, sondern " + c.kind + "; nichts geändert");
    }
    struct stat after {};
    // lstat looks at the entry itself, not at what a link in its place would point to.
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, c.type);
    // The device number has a meaning for device nodes only, so the FIFO row skips it.
    if (c.type == S_IFCHR) {
        EXPECT_EQ(after.st_rdev, null.st_rdev);
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f.zmf"});
}

INSTANTIATE_TEST_SUITE_P(KurvixFileWriter, NodeAtTarget,
                         testing::Values(NodeCase{"Fifo", S_IFIFO, "eine FIFO"},
                                         NodeCase{"CharacterDevice", S_IFCHR, "ein Gerät"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A symbolic link at the target is replaced by the new file; what it pointed to is not touched.
TEST(KurvixFileWriter, ReplacesASymbolicLinkItself) {
    TempDir dir;
    writeFile(dir.file("elsewhere"), "keep");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("f.zmf").c_str()), 0);
    fileWithDots(2).writeToFile(dir.file("f.zmf"));
    struct stat info {};
    // stat would follow a link that was still there and report a regular file as well; lstat tells
    // the two apart.
    ASSERT_EQ(::lstat(dir.file("f.zmf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFile(dir.file("f.zmf")).size(), 256u + 8u);
    EXPECT_EQ(readFile(dir.file("elsewhere")), "keep");
}

// Under a file size limit the new file cannot be completed: the earlier file keeps every byte.
// With SIGXFSZ ignored the write reports the reason and removes its partial file; with the
// default action the process is killed, and the earlier file is still whole.
TEST(KurvixFileWriter, FileSizeLimitLeavesTheEarlierFileWhole) {
    for (const bool ignoreSignal : {true, false}) {
        TempDir dir;
        const std::string target = dir.file("f.zmf");
        // Ten dots make 296 bytes, below the limit of 1024 set later; the thousand dots of the
        // second write need 4256 and cross it.
        fileWithDots(10).writeToFile(target);
        const std::string before = readFile(target);
        // The limit and the signal setting would otherwise stay with the test process and affect
        // the tests after this one.
        const ChildResult child = inChild({}, [&] {
            if (ignoreSignal) {
                // With the signal ignored, a write past the limit fails with EFBIG, whose text
                // "File too large" ends the expected message.
                std::signal(SIGXFSZ, SIG_IGN);
            }
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                fileWithDots(1000).writeToFile(target);
            } catch (const std::runtime_error& e) {
                // The message goes to the child's standard output because the parent compares it
                // through child.out.
                std::cout << e.what();
                return 1;
            }
            return 0;
        });
        EXPECT_TRUE(readFile(target) == before) << "ignore SIGXFSZ: " << ignoreSignal;
        if (ignoreSignal) {
            EXPECT_EQ(child.status, 1);
            EXPECT_EQ(child.out, "Datei konnte nicht geschrieben werden: " + target + ": File too large");
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f.zmf"});
        } else {
            // A death by signal shows up as 128 plus its number. The directory is not listed in
            // this case, since a killed process cannot remove its partial file.
            EXPECT_EQ(child.status, 128 + SIGXFSZ);
        }
    }
}

// A replacement keeps the replaced file's mode (not the umask's), and files planted under the
// names the new file may take are neither followed nor overwritten.
TEST(KurvixFileWriter, ReplacementKeepsTheModeAndSkipsPlantedNames) {
    TempDir dir;
    const std::string target = dir.file("f.zmf");
    writeFile(dir.file("victim"), "keep");
    fileWithDots(1).writeToFile(target);
    // Mode 0604 cannot come about by chance: a file created with 0666 under the child's umask 027
    // would get 0640.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    // The names contain the process id, so they must be planted by the process that writes. The
    // umask also ends with the child.
    const ChildResult child = inChild({}, [&] {
        ::umask(027);
        std::vector<std::string> planted;
        for (int n = 0; n < 16; ++n) {
            // Sixteen names are taken, numbered 0 to 15, so the writer has to get past them. Each
            // is a link to victim, and a write through one of them would change its contents.
            planted.push_back(target + ".neu" + std::to_string(::getpid()) + "-" + std::to_string(n));
            if (::symlink(dir.file("victim").c_str(), planted.back().c_str()) != 0) {
                return 2;
            }
        }
        fileWithDots(2).writeToFile(target);
        // The planted links are removed so that the listing below shows just the target and
        // victim; a leftover temporary file would stand out.
        for (const std::string& name : planted) {
            ::unlink(name.c_str());
        }
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.out;
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(dir.file("victim")), "keep");
    EXPECT_EQ(readFile(target).size(), 256u + 8u);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"f.zmf", "victim"}));
}

// The enumerators are the file's own letters and end up unchanged at byte 17, so their values are
// part of the format.
TEST(KurvixFileWriter, FunctionTypeLetters) {
    EXPECT_EQ(static_cast<int>(SingleCurve), 'C');
    EXPECT_EQ(static_cast<int>(CurveFamily), 'S');
    EXPECT_EQ(static_cast<int>(StufomatFile), 'P');
    TempDir dir;
    KurvixFile file;
    file.setFunctionType(CurveFamily);
    file.writeToFile(dir.file("f.zmf"));
    EXPECT_EQ(readFile(dir.file("f.zmf"))[17], 'S');
}

// A file of the writer, read by the real kurvix, gives back its texts without a message.
TEST(KurvixFileWriter, WrittenFileReadsBackInKurvix) {
    KurvixRun kurvix;
    KurvixFile file;
    file.setUnitX("V");
    file.setUnitY("mA");
    file.setUnitPara("V");
    file.setDescX("U_{DS}");
    file.setDescY("I_D");
    file.setDescPara("U_{GS}");
    file.setRefX(5);
    file.setRefY(50);
    file.addDot(Dot(1023, 1023, 0));
    // Written into the run's scratch directory, because the program is given the bare name and
    // looks it up from its working directory.
    file.writeToFile(kurvix.scratch().file("w.zmf"));
    ProcessResult result = kurvix.run({"--in", "w.zmf"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::string script = kurvix.script();
    EXPECT_NE(script.find("set xlabel 'U_{DS} [V]'\nset ylabel 'I_D [mA]'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'U_{GS} [V] = 1' w l\n"), std::string::npos) << script;
}

TEST(KurvixFileWriter, StartKurvixRunsProgramFromWorkingDirectory) {
    TempDir dir;
    writeFile(dir.file("kurvix"), "#!/bin/sh\n[ \"$1\" = --in ] && [ \"$2\" = 'a b;$(x)' ] && exit 0\nexit 3\n", true);
    writeFile(dir.file("fails"), "", false);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    KurvixFile file;
    EXPECT_NO_THROW(file.startKurvix("a b;$(x)"));
    try {
        file.startKurvix("other");
        // Records the failure without leaving the test, so the working directory is still restored
        // below; later tests would otherwise start in a scratch directory that is gone.
        ADD_FAILURE() << "status 3 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Fehler beim Aufruf von kurvix: ./kurvix endete mit Status 3");
    }
    ASSERT_EQ(::chdir(previous), 0);
}

}  // namespace
