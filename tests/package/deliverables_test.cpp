// The driver and writer as measurement programs receive them: relocatable objects,
// and an installed tree with a CMake package.
#include <gtest/gtest.h>

#include "process.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

// Expects 256 header bytes and sixteen points of 4 bytes, 320 in all. The size is asserted first
// because substr throws when its start lies past the end. A failed ASSERT leaves only this helper,
// not the calling test.
void expectMeasurementFile(const std::string& path) {
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 256u + 16 * 4);
    EXPECT_EQ(bytes.substr(1, 10), "ZORNIKA-MF");
    EXPECT_EQ(bytes.substr(27, 2), "V\n");
}

TEST(Deliverables, ProgramLinkedFromRelocatableObjects) {
    // The simulator has to stay alive until the program has ended, since the program reaches it
    // through the device path in VELTRA_DEVICE.
    SimProcess sim;
    TempDir dir;
    ProcessOptions options;
    options.env["VELTRA_DEVICE"] = sim.device();
    ProcessResult result = runProcess({BIN_DIR "/measure_from_objects", dir.file("m.zmf")}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("[Veltra] Teste Verbindung... OK\n"), std::string::npos);
    EXPECT_NE(result.out.find("geschrieben: " + dir.file("m.zmf")), std::string::npos);
    expectMeasurementFile(dir.file("m.zmf"));
}

TEST(Deliverables, InstalledTreeServesFindPackage) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    ProcessResult install = runProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* file :
         {"bin/kurvix", "bin/veltra-sim", "include/veltra/veltra.h", "include/veltra/usart.h",
          "include/veltra/kurvixfile.h", "include/veltra/dot.h", "lib/veltra.o", "lib/kurvixfile.o", "lib/dot.o",
          "lib/libveltra.a", "lib/libkurvixfile.a", "lib/cmake/Veltra/VeltraConfig.cmake"}) {
        // An EXPECT rather than an ASSERT, so that one run names every file the install left out.
        EXPECT_TRUE(fileExists(prefix + "/" + file)) << file;
    }
    // The prefix path leads find_package to the tree just installed. Compiler and flags are handed
    // over because the consumer links objects from this build and has to match them.
    ProcessResult configure = runProcess({CMAKE_COMMAND, "-S", SOURCE_DIR "/tests/package/consumer", "-B",
                                          dir.file("build"), "-DCMAKE_PREFIX_PATH=" + prefix,
                                          "-DCMAKE_CXX_COMPILER=" CXX_COMPILER, "-DCMAKE_CXX_FLAGS=" CONSUMER_FLAGS});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    ProcessResult build = runProcess({CMAKE_COMMAND, "--build", dir.file("build")});
    ASSERT_EQ(build.status, 0) << build.out << build.err;

    // Started only after configure and build have succeeded, as nothing before this step talks to
    // a board.
    SimProcess sim;
    ProcessOptions options;
    options.env["VELTRA_DEVICE"] = sim.device();
    ProcessResult run = runProcess({dir.file("build/messprogramm"), dir.file("m.zmf")}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    expectMeasurementFile(dir.file("m.zmf"));
}

}  // namespace
