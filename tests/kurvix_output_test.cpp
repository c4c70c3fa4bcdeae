// What kurvix writes, when writing fails: its curve files, under a file size limit and on
// a small tmpfs. Each run uses the real gnuplot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "kurvix_run.h"
#include "live_process.h"
#include "zmf.h"

namespace {


// Nine curves of two points, and curve 4 with many, so that its curve file is the large one.
std::string nineCurves(unsigned pointsOfCurve4) {
    std::string file = ZmfHeader().bytes();
    for (unsigned curve = 0; curve < 9; ++curve) {
        file += zmfPoint(curve, 0, 0) + zmfPoint(curve, 1023, 100 + 50 * curve);
    }
    for (unsigned i = 0; i < pointsOfCurve4; ++i) {
        file += zmfPoint(4, i % 1024, i % 700);
    }
    return file;
}

// The command line of kurvix under a file size limit of limit bytes; SIGXFSZ is ignored
// (writes then fail with EFBIG) or has its default action (it ends the process).
std::vector<std::string> limited(long limit, bool ignoreSignal, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), "/usr/bin/env",
                                     ignoreSignal ? "--ignore-signal=XFSZ" : "--default-signal=XFSZ"};
    const std::vector<std::string> kurvix = KurvixRun::commandLine(args);
    argv.insert(argv.end(), kurvix.begin(), kurvix.end());
    return argv;
}

// A tmpfs of the given size at a folder of the test's own, unmounted at the end. Needs root;
// available() is false where it cannot be mounted.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& at, const std::string& size) : dir(at) {
        ::mkdir(dir.c_str(), 0755);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted) {
            ::umount2(dir.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool available() const { return mounted; }

private:
    std::string dir;
    bool mounted = false;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Curve files ----

struct CurveFileCase {
    const char* name;
    bool tmpfs;  // TMPDIR on a tmpfs smaller than the large curve file; else a file size limit below it
    std::string reason;
};

void PrintTo(const CurveFileCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixCurveFiles : public testing::TestWithParam<CurveFileCase> {};

// A curve file cut short would be drawn as a shorter curve, with every label present.
TEST_P(KurvixCurveFiles, ShortWriteEndsTheRunWithThePathAndTheReason) {
    const CurveFileCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    SmallTmpfs tmpfs(kurvix.scratch().file("small"), "64k");
    ProcessOptions options;
    options.input = "e\n";
    std::vector<std::string> argv = limited(32768, true, {"--in", "data.zmf", "--terminal", "dumb"});
    if (c.tmpfs) {
        if (!tmpfs.available()) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        options.env["TMPDIR"] = kurvix.scratch().file("small");
        argv = KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb"});
    }
    writeFile(kurvix.scratch().file("data.zmf"), nineCurves(20000));
    const ProcessResult result = runProcess(argv, kurvix.withEnvironment(options));
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string head = "Kurvix: Kurvendatei ";
    ASSERT_EQ(result.err.compare(0, head.size(), head), 0) << result.err;
    EXPECT_TRUE(contains(result.err, "/tempfile4 konnte nicht geschrieben werden: " + c.reason + "\n"))
        << result.err;
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
    const std::string tmp = c.tmpfs ? kurvix.scratch().file("small") : kurvix.tmpDir();
    EXPECT_EQ(dirEntries(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kurvix, KurvixCurveFiles,
                         testing::Values(CurveFileCase{"fileSizeLimit", false, "File too large"},
                                         CurveFileCase{"fullTmpfs", true, "No space left on device"}),
                         [](const testing::TestParamInfo<CurveFileCase>& info) { return std::string(info.param.name); });

}  // namespace
