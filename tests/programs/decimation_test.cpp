// --decimate: the thinning itself in memory, and the pictures through the real gnuplot.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decimation.h"
#include "kurvix_run.h"
#include "zmf.h"

namespace {

using Points = std::vector<std::pair<uint16_t, uint16_t>>;

// Records of the curves with the given points, in the curve files' form.
CurveRecords recordsOf(const std::vector<Points>& curves) {
    size_t total = 0;
    for (const Points& c : curves) {
        total += c.size();
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[4 * total + 1]);
    std::vector<CurveSpan> spans;
    size_t at = 0;
    for (size_t k = 0; k < curves.size(); ++k) {
        spans.push_back(CurveSpan{static_cast<uint16_t>(k), at, curves[k].size()});
        for (const auto& [x, y] : curves[k]) {
            const std::string record = zmfWord(x) + zmfWord(y);
            std::memcpy(bytes.get() + 4 * at++, record.data(), 4);
        }
    }
    return CurveRecords(std::move(bytes), spans);
}

std::vector<Points> pointsOf(const CurveRecords& records) {
    std::vector<Points> curves;
    for (const CurveSpan& span : records.curves()) {
        Points points;
        for (size_t i = 0; i < span.count; ++i) {
            const Point p = records.point(span, i);
            points.emplace_back(p.x, p.y);
        }
        curves.push_back(points);
    }
    return curves;
}

struct ThinCase {
    const char* name;
    std::vector<Points> curves;
    unsigned columns, xLow, xHigh;
    std::vector<Points> kept;
    unsigned gridStep = 0;
};

void PrintTo(const ThinCase& c, std::ostream* os) {
    *os << c.name;
}

class Thinning : public testing::TestWithParam<ThinCase> {};

TEST_P(Thinning, KeepsFirstLastLowestHighestPerColumnInOrder) {
    const ThinCase& c = GetParam();
    EXPECT_EQ(pointsOf(decimate(recordsOf(c.curves), c.columns, c.xLow, c.xHigh, c.gridStep)), c.kept);
}

// Columns of 0-4 and 5-9 over x 0 to 9 with two columns.
const Points dense = {{0, 5}, {1, 9}, {1, 2}, {2, 7}, {3, 1}, {4, 6}, {5, 3}, {6, 3}, {9, 8}};

// One column of x 1, steps of at least 3 on the grid: five points between steps of 1 (at
// 71, 26, 48, 60 and 33), each between two points that have a long step on their other side.
const Points clusters = {{1, 0},  {1, 99}, {1, 5},  {1, 70}, {1, 71}, {1, 72}, {1, 10}, {1, 25}, {1, 26},
                         {1, 27}, {1, 90}, {1, 47}, {1, 48}, {1, 49}, {1, 3},  {1, 59}, {1, 60}, {1, 61},
                         {1, 95}, {1, 32}, {1, 33}, {1, 34}, {1, 80}, {1, 20}, {1, 85}, {1, 15}};
// The same without the middle one (48) and its neighbours: the two highest and the two lowest
// stay with two points each side, and the two after the first and before the last.
const Points clustersKept = {{1, 0},  {1, 99}, {1, 5},  {1, 70}, {1, 71}, {1, 72}, {1, 10}, {1, 25},
                             {1, 26}, {1, 27}, {1, 90}, {1, 3},  {1, 59}, {1, 60}, {1, 61}, {1, 95},
                             {1, 32}, {1, 33}, {1, 34}, {1, 80}, {1, 20}, {1, 85}, {1, 15}};

INSTANTIATE_TEST_SUITE_P(
    Kurvix, Thinning,
    testing::Values(
        ThinCase{"twoColumns", {dense}, 2, 0, 9, {{{0, 5}, {1, 9}, {3, 1}, {4, 6}, {5, 3}, {9, 8}}}},
        // Lowest and highest twice: the first of each counts.
        ThinCase{"tiesKeepTheFirst", {{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}}, 1, 0, 9, {{{0, 4}, {4, 4}}}},
        ThinCase{"fewerThanTwicePerColumnUntouched", {dense}, 5, 0, 9, {dense}},
        ThinCase{"noColumns", {dense}, 0, 0, 9, {dense}}, ThinCase{"emptyRange", {dense}, 2, 5, 5, {dense}},
        // Left and right of the frame: one part each side.
        ThinCase{"outsideTheFrame",
                 {{{0, 1}, {1, 7}, {1, 4}, {2, 3}, {3, 5}, {4, 9}, {5, 2}, {8, 4}, {9, 6}, {9, 1}, {9, 3}, {9, 5}}},
                 1,
                 3,
                 5,
                 {{{0, 1}, {1, 7}, {2, 3}, {3, 5}, {4, 9}, {5, 2}, {8, 4}, {9, 6}, {9, 1}, {9, 5}}}},
        ThinCase{"eachCurveOnItsOwn",
                 {dense, {}, {{2, 1}, {3, 2}, {3, 0}, {4, 9}, {4, 5}}},
                 2,
                 0,
                 9,
                 {{{0, 5}, {1, 9}, {3, 1}, {4, 6}, {5, 3}, {9, 8}}, {}, {{2, 1}, {3, 0}, {4, 9}, {4, 5}}}},
        ThinCase{"gridKeepsTheOffGridExtremes", {clusters}, 1, 0, 9, {clustersKept}, 3},
        ThinCase{"noGridKeepsFour", {clusters}, 1, 0, 9, {{{1, 0}, {1, 99}, {1, 15}}}},
        // All steps long: the two after the first and the two before the last.
        ThinCase{"gridKeepsTheEnds",
                 {{{1, 0}, {1, 90}, {1, 10}, {1, 80}, {1, 20}, {1, 70}, {1, 30}, {1, 60}, {1, 40}, {1, 50}}},
                 1,
                 0,
                 9,
                 {{{1, 0}, {1, 90}, {1, 10}, {1, 60}, {1, 40}, {1, 50}}},
                 3},
        // A step to another x is off the grid however long: (2, 60) lies between two short
        // steps, and stays with its neighbours; (2, 80) goes.
        ThinCase{"gridStepsAreVertical",
                 {{{1, 0}, {1, 90}, {1, 40}, {2, 60}, {2, 61}, {2, 10}, {2, 80}, {2, 20}, {2, 70}, {2, 30}}},
                 1,
                 0,
                 9,
                 {{{1, 0}, {1, 90}, {1, 40}, {2, 60}, {2, 61}, {2, 10}, {2, 20}, {2, 70}, {2, 30}}},
                 3}),
    [](const testing::TestParamInfo<ThinCase>& info) { return std::string(info.param.name); });

// A family as a long capture gives it: nine curves of noisy points over x.
std::string denseFamily(unsigned perCurve = 20000) {
    std::string file = ZmfHeader().bytes();
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 4);
    for (unsigned curve = 0; curve < 9; ++curve) {
        for (unsigned i = 0; i < perCurve; ++i) {
            const unsigned x = static_cast<unsigned>(random() % 1024);
            const double rise = std::min(1.0, x / 150.0);
            const double y = 100.0 * (curve + 1) * rise * (2 - rise) + noise(random);
            file += zmfPoint(curve, x, static_cast<unsigned>(std::clamp(y, 0.0, 1023.0)));
        }
    }
    return file;
}

long differingPixels(const std::string& a, const std::string& b) {
    const ProcessResult result = runProcess({"/usr/bin/compare", "-metric", "AE", a, b, "null:"});
    EXPECT_LE(result.status, 1) << result.err;  // 1: the pictures differ
    return std::stol(result.err);
}

TEST(Decimate, SamePictureFromFewerPoints) {
    const std::string file = denseFamily();
    for (const std::vector<std::string>& size : {std::vector<std::string>{}, {"--size", "1200,900"}}) {
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        std::vector<std::string> full = {"--terminal", "png", "--out", "full.png"};
        full.insert(full.end(), size.begin(), size.end());
        std::vector<std::string> thin = full;
        thin[3] = "thin.png";
        thin.push_back("--decimate");
        ASSERT_EQ(kurvix.plot(file, full).status, 0);
        ASSERT_EQ(kurvix.plot(file, thin).status, 0);
        const double pixels = size.empty() ? 640 * 480 : 1200 * 900;
        EXPECT_LE(differingPixels(kurvix.scratch().file("full.png"), kurvix.scratch().file("thin.png")),
                  0.005 * pixels);
    }
}

// Smoothed lines: gnuplot puts short vertical steps off the pixel grid, which the thinning
// keeps where they show; the picture stays the same from less than a third of the points.
TEST(Decimate, SameSmoothedPictureFromFewerPoints) {
    const std::string file = denseFamily(100000);
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    ASSERT_EQ(kurvix.plot(file, {"--terminal", "pngcairo", "--out", "full.png"}).status, 0);
    ASSERT_EQ(kurvix.plot(file, {"--terminal", "pngcairo", "--out", "thin.png", "--decimate"}).status, 0);
    EXPECT_LE(differingPixels(kurvix.scratch().file("full.png"), kurvix.scratch().file("thin.png")), 0.005 * 640 * 480);
    KurvixRun recorded;
    ASSERT_EQ(recorded.plot(file, {"--terminal", "pngcairo", "--out", "a.png", "--decimate"}).status, 0);
    EXPECT_LT(recorded.recordedCurveFile(3).size(), 4u * 100000 / 3);
}

// What gnuplot gets: the recorded curve files, thinned only with --decimate, and the export
// always whole.
TEST(Decimate, OnlyTheCurveFilesOfThePlotAskedFor) {
    const std::string file = denseFamily();
    KurvixRun kurvix;
    ASSERT_EQ(kurvix.plot(file, {"--terminal", "dumb"}).status, 0);
    EXPECT_EQ(kurvix.recordedCurveFile(3).size(), 4u * 20000);
    ASSERT_EQ(kurvix.plot(file, {"--terminal", "png", "--out", "a.png", "--decimate"}).status, 0);
    const size_t thin = kurvix.recordedCurveFile(3).size();
    EXPECT_LT(thin, 4u * 4 * 2 * 640 + 16);
    EXPECT_GT(thin, 4u * 640);
    ASSERT_EQ(kurvix.plot(file, {"--export", "a.csv"}).status, 0);
    ASSERT_EQ(kurvix.plot(file, {"--export", "b.csv", "--decimate"}).status, 0);
    EXPECT_EQ(readFile(kurvix.scratch().file("a.csv")), readFile(kurvix.scratch().file("b.csv")));
}

}  // namespace
