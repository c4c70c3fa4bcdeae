// The Debian package of the build, unpacked with dpkg -x into a scratch root: what it holds and
// depends on, its programs starting there, and measurement programs built against it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "process.h"
#include "program_list.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

// Name, version and architecture joined by underscores; the tests below read or unpack exactly
// this path.
const std::string packageFile = std::string(PACKAGE_DIR "/veltra_" VELTRA_VERSION "_") + DEB_ARCH + ".deb";

// Returns one control field without its trailing newlines. For empty output find_last_not_of gives
// npos, and adding 1 wraps it to 0, so the result is an empty string.
std::string field(const std::string& name) {
    ProcessResult result = runProcess({"/usr/bin/dpkg-deb", "--field", packageFile, name});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
}

// The package unpacked into a scratch root.
class Unpacked {
public:
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed unpack is recorded
    // here and the test carries on to its own checks.
    Unpacked() {
        ProcessResult result = runProcess({"/usr/bin/dpkg", "-x", packageFile, dir.file("root")});
        EXPECT_EQ(result.status, 0) << result.err;
    }
    std::string usr(const std::string& path) const { return dir.file("root/usr/" + path); }
    // Lies beside root, not inside it, so files a test creates do not mix with the package's
    // contents.
    std::string scratch(const std::string& name) const { return dir.file(name); }

private:
    TempDir dir;
};

TEST(Package, IsNamedAfterVersionAndArchitecture) {
    std::vector<std::string> packages;
    for (const auto& entry : std::filesystem::directory_iterator(PACKAGE_DIR)) {
        if (entry.path().extension() == ".deb") {
            packages.push_back(entry.path().string());
        }
    }
    // Comparing the whole list means the folder must hold this one package: a second .deb left
    // from another version fails here, as does a missing one.
    EXPECT_EQ(packages, std::vector<std::string>{packageFile});
    EXPECT_EQ(field("Package"), "veltra");
    EXPECT_EQ(field("Version"), VELTRA_VERSION);
    EXPECT_EQ(field("Architecture"), DEB_ARCH);
}

TEST(Package, DependsOnGnuplotNumpyAndTheSharedLibraries) {
    // The added separators let an entry match as a whole wherever it stands, first and last
    // included: ", python3-numpy," cannot match a longer package name. The two library entries
    // stop at the parenthesis, which leaves their minimum version open.
    const std::string depends = ", " + field("Depends") + ",";
    for (const char* dependency :
         {", gnuplot-qt (>= 5.4) | gnuplot-x11 (>= 5.4) | gnuplot-nox (>= 5.4) | gnuplot (>= 5.4),", ", python3-numpy,",
          ", libc6 (", ", libstdc++6 ("}) {
        EXPECT_NE(depends.find(dependency), std::string::npos) << dependency << " in" << depends;
    }
}

// The completions it installs work only with bash-completion.
TEST(Package, RecommendsBashCompletion) {
    EXPECT_EQ(field("Recommends"), "bash-completion");
}

TEST(Package, HoldsTheLibrariesHeadersAndDocuments) {
    Unpacked package;
    for (const char* file :
         {"include/veltra/veltra.h", "include/veltra/usart.h", "include/veltra/kurvixfile.h", "include/veltra/dot.h",
          "lib/libveltra.a", "lib/libkurvixfile.a", "lib/veltra.o", "lib/kurvixfile.o", "lib/dot.o",
          "lib/cmake/Veltra/VeltraConfig.cmake", "lib/cmake/Veltra/VeltraConfigVersion.cmake",
          "lib/cmake/Veltra/VeltraTargets.cmake", "lib/pkgconfig/veltra.pc", "share/doc/veltra/copyright",
          "share/doc/veltra/changelog.gz"}) {
        EXPECT_TRUE(fileExists(package.usr(file))) << file;
    }
    EXPECT_EQ(readFile(package.usr("share/doc/veltra/copyright")), readFile(SOURCE_DIR "/LICENSE"));
}

// The module imports from the unpacked site folder with Debian's Python and reads a file there.
TEST(Package, HoldsThePythonModuleThatReadsAFile) {
    Unpacked package;
    ProcessOptions options;
    options.env["PYTHONPATH"] = package.usr("lib/python3/dist-packages");
    // With a sanitizer build the runtime has to be loaded before the plain python3 imports the
    // module. Leak detection is off so that memory the interpreter still holds at exit does not
    // fail the run.
    if (*SANITIZER_PRELOAD != '\0') {
        options.env["LD_PRELOAD"] = SANITIZER_PRELOAD;
        options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    // The path is pasted between single quotes in the script below, so it must not contain a quote
    // or a backslash.
    const std::string file = package.scratch("leer.zmf");
    const std::string script =
        "import veltra\n"
        "f = veltra.KurvixFile()\n"
        "f.add_dot(3, 4, 2)\n"
        "f.write('" +
        file +
        "')\n"
        "m = veltra.read('" +
        file +
        "')\n"
        "print(veltra.__file__)\n"
        "print([(c.index, int(c.raw_x[0]), int(c.raw_y[0])) for c in m.curves])\n";
    ProcessResult run = runProcess({"/usr/bin/python3", "-c", script}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    // An rfind limited to position 0 tests for a prefix. The module's own path shows that the
    // unpacked copy was imported and not one installed on the system.
    EXPECT_EQ(run.out.rfind(package.usr("lib/python3/dist-packages/veltra."), 0), 0u) << run.out;
    // add_dot takes x, y and then the curve index, so (3, 4, 2) is printed index first as (2, 3,
    // 4).
    EXPECT_NE(run.out.find("\n[(2, 3, 4)]\n"), std::string::npos) << run.out;
}

TEST(Package, HoldsTheManPagesOfTheBuild) {
    Unpacked package;
    for (const DeclaredProgram& program : declaredPrograms()) {
        const std::string page = package.usr("share/man/man1/" + program.name + ".1.gz");
        ASSERT_TRUE(fileExists(page)) << page;
        // Compares the compressed bytes, so the packaged page has to be the build's .gz file
        // itself; the same text compressed with other settings would fail.
        EXPECT_EQ(readFile(page), readFile(program.manPage + ".gz")) << program.name;
    }
}

// Lists what the package really holds in bin, in the unspecified order of directory_iterator, so
// callers should not rely on the sequence.
std::vector<std::string> packagedPrograms(const Unpacked& package) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(package.usr("bin"))) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(Package, HoldsACompletionForEveryProgram) {
    Unpacked package;
    for (const std::string& name : packagedPrograms(package)) {
        const std::string completion = package.usr("share/bash-completion/completions/" + name);
        ASSERT_TRUE(fileExists(completion)) << completion;
        EXPECT_NE(readFile(completion).find("complete -F "), std::string::npos) << completion;
    }
}

// Every packaged program has a man page of the build and starts there with its --version.
TEST(Package, EveryProgramStartsFromTheUnpackedRoot) {
    Unpacked package;
    // Serves as a set: only the presence of a name is looked up, and the stored value is not read.
    std::map<std::string, bool> declared;
    for (const DeclaredProgram& program : declaredPrograms()) {
        declared[program.name] = true;
    }
    // Walks the packaged programs, not the declared ones, so that a program without a page is
    // noticed. The man page test covers the other direction.
    for (const std::string& name : packagedPrograms(package)) {
        EXPECT_EQ(declared.count(name), 1u) << name << " has no man page";
        ProcessResult version = runProcess({package.usr("bin/" + name), "--version"});
        EXPECT_EQ(version.status, 0) << name << ": " << version.err;
        // Only the first line has to match; without a newline, npos makes substr take the whole
        // output.
        EXPECT_EQ(version.out.substr(0, version.out.find('\n')), name + " " VELTRA_VERSION);
    }
}

// The packaged consumer measures one curve on the virtual board and writes it.
void expectMeasures(const std::string& program, const Unpacked& package) {
    SimProcess sim;
    ProcessOptions options;
    options.env["VELTRA_DEVICE"] = sim.device();
    const std::string output = package.scratch("m.zmf");
    ProcessResult run = runProcess({program, output}, options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string bytes = readFile(output);
    ASSERT_EQ(bytes.size(), 256u + 16 * 4);
    EXPECT_EQ(bytes.substr(1, 10), "ZORNIKA-MF");
}

TEST(Package, ConsumerBuildsWithPkgConfig) {
    Unpacked package;
    ProcessOptions options;
    // PKG_CONFIG_LIBDIR replaces the default search folders, and PKG_CONFIG_PATH would be searched
    // in addition, so it is removed. Otherwise a veltra.pc installed on the system could answer.
    options.env["PKG_CONFIG_LIBDIR"] = package.usr("lib/pkgconfig");
    options.env["PKG_CONFIG_PATH"] = std::nullopt;
    ProcessResult flags = runProcess({"/usr/bin/pkg-config", "--cflags", "--libs", "veltra"}, options);
    ASSERT_EQ(flags.status, 0) << flags.err;
    ProcessResult version = runProcess({"/usr/bin/pkg-config", "--modversion", "veltra"}, options);
    EXPECT_EQ(version.out, VELTRA_VERSION "\n");

    const std::string program = package.scratch("messprogramm");
    // The flags come after the source because a linker takes from a static library only what
    // earlier inputs still need. They stay unquoted so that the shell splits them into words,
    // while both paths are quoted.
    const std::string command = std::string(CXX_COMPILER " -std=c++17 " CONSUMER_FLAGS " -o '") + program +
                                "' '" SOURCE_DIR "/tests/package/consumer/main.cpp' " + flags.out;
    ProcessResult build = runProcess({"/bin/sh", "-c", command});
    ASSERT_EQ(build.status, 0) << command << "\n" << build.err;
    // The include path climbs from the folder of the .pc file, so the flags follow the package to
    // wherever it is unpacked. Finding both scratch paths shows that they do not point to /usr.
    for (const std::string& word : {package.usr("lib/pkgconfig/../../include/veltra"), package.usr("lib")}) {
        EXPECT_NE(flags.out.find(word), std::string::npos) << flags.out;
    }
    expectMeasures(program, package);
}

TEST(Package, ConsumerBuildsWithFindPackageAndCxx17FromTheTargets) {
    Unpacked package;
    // The empty argument makes the unpacked usr folder the search prefix, and switching off the
    // package registry keeps CMake from picking a build tree registered by the user. No -std
    // option is spelled out here, unlike in the pkg-config build.
    ProcessResult configure =
        runProcess({CMAKE_COMMAND, "-S", SOURCE_DIR "/tests/package/packaged_consumer", "-B", package.scratch("build"),
                    "-DCMAKE_PREFIX_PATH=" + package.usr(""), "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
                    "-DCMAKE_CXX_FLAGS=" CONSUMER_FLAGS, "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    ProcessResult build = runProcess({CMAKE_COMMAND, "--build", package.scratch("build")});
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    expectMeasures(package.scratch("build/messprogramm"), package);
}

TEST(Package, LintianFindsNoErrors) {
    // With --fail-on error, warnings leave the status at 0 and only errors fail the run; the
    // search for "E: " checks the same in the printed tags.
    ProcessResult lintian = runProcess({"/usr/bin/lintian", "--fail-on", "error", packageFile});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
}

}  // namespace
