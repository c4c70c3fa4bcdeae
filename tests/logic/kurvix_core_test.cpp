// The pure core of kurvix in the test process: header and body decoding, the command
// list and the quoting, each as a table of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "file_logic.h"
#include "gnuplot_logic.h"
#include "gnuplot_quote.h"
#include "gnuplot_string.h"
#include "measurement_file.h"
#include "terminal_choice.h"
#include "zmf.h"

namespace {

// Runs decoding, sorting, command building and quoting in the test process and compares the
// results with literal tables or with a plain decoding of the same bytes. Input files are strings
// put together by helpers such as zmfPoint and withByte and handed over as raw bytes. Messages are
// collected in a Reports list, which one helper joins into a single text, so that wording, order
// and stream are compared at once. The sorter tests count a body first, then place one, then call
// finish. The command tests send a decoded example header and small bodies through
// buildCommandList.
const std::string warn = "Kurvix: Warnung: in Header an Position: ";
const std::string error = "Kurvix: Fehler beim Lesen des Headers an Position: ";
const std::string valid = ZmfHeader().bytes();

// The pointer looks into the string itself, so it holds only while that string lives and is not
// changed. Reading as uint8_t keeps bytes above 127 positive, such as the 200 of the case
// quadrant200.
const uint8_t* bytesOf(const std::string& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Only texts for the out stream get the mark [out]; texts for any other stream stay bare. A report
// sent to the wrong stream therefore fails the comparison even if its wording is right.
std::string joined(const Reports& reports) {
    std::string text;
    for (const Report& report : reports) {
        text += (report.stream == Report::Stream::out ? "[out]" : "") + report.text;
    }
    return text;
}

// ---- Header decoding ----

struct HeaderCase {
    const char* name;
    std::string header;
    std::string warnings;
    std::string error;  // empty: decoded
    // The status carried by the thrown KurvixError; 0 where nothing is thrown, also when the
    // reports hold warnings.
    int status;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderDecoding : public testing::TestWithParam<HeaderCase> {};

// The reports live outside the try block, so warnings given before an error are still compared.
// The case functionAfterVersion needs this: the version warning for byte 13 comes first, then the
// error for byte 17 is thrown.
TEST_P(HeaderDecoding, GivesItsWarningsAndError) {
    const HeaderCase& c = GetParam();
    Reports reports;
    std::string thrown;
    int status = 0;
    try {
        FileLogic::decodeHeader(bytesOf(c.header), c.header.size(), reports);
    } catch (const KurvixError& e) {
        thrown = e.what();
        status = e.status();
    }
    EXPECT_EQ(joined(reports), c.warnings);
    EXPECT_EQ(thrown, c.error);
    EXPECT_EQ(status, c.status);
}

// The full warning for version 2.0, shared by the case that only warns and the one that goes on to
// fail at the function type.
const std::string newer20 = warn +
                            "13\nVersion des Programms aelter als Headerversion!\nVersion in Header: 2.0\n"
                            "Programmversion: 1.0\n\n";

// The number in each message is the byte offset of the field that the case alters, so 27 stands
// both in the withField call and in the expected text. A file below 256 bytes ends with status 3,
// a wrong signature or function type with 1. The other findings, zero references among them, are
// only reported and decoding goes on. The quadrant is stored as a digit character: '3' passes,
// while the bytes 0 and 200 are reported by their numeric values.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, HeaderDecoding,
    testing::Values(
        HeaderCase{"valid", valid, "", "", 0},
        HeaderCase{"short", valid.substr(0, 255), "",
                   "Kurvix: Header konnte nicht gelesen werden: die Datei ist kürzer als 256 Bytes (255 Bytes)\n", 3},
        HeaderCase{"empty", "", "",
                   "Kurvix: Header konnte nicht gelesen werden: die Datei ist kürzer als 256 Bytes (0 Bytes)\n", 3},
        HeaderCase{"signature", withByte(valid, 10, 'f'), "",
                   "Kurvix: Die Formatsignatur entspricht nicht dem ZMF-Format. Datei wurde nicht gelesen.\n", 1},
        HeaderCase{"datatype", withField(valid, 11, "XX"), "Kurvix: Der Datenyp der ZMF-Datei ist unbekannt.\n", "", 0},
        HeaderCase{"version20", version(2, 0).bytes(), newer20, "", 0},
        HeaderCase{"version11", version(1, 1).bytes(),
                   warn + "13\nVersion des Programms aelter als Headerversion!\nVersion in Header: 1.1\n"
                          "Programmversion: 1.0\n\n",
                   "", 0},
        HeaderCase{"version00", version(0, 0).bytes(),
                   warn + "13\nHeader veraltet!\nVersion des Headers: 0.0\nProgrammversion: 1.0\n", "", 0},
        HeaderCase{"version03", version(0, 3).bytes(),
                   warn + "13\nHeader veraltet!\nVersion des Headers: 0.3\nProgrammversion: 1.0\n", "", 0},
        HeaderCase{"functionAfterVersion", withByte(version(2, 0).bytes(), 17, 'X'), newer20,
                   error + "17\nFunktionstyp nicht unterstuetzt. Nutzen Sie\n'C' fuer eine einzelne Kurve,\n'P' fuer "
                           "das Programm Stufomat oder\n'S' fuer eine Kurvenschar.\n",
                   1},
        HeaderCase{"quadrantDigit", withByte(valid, 18, '3'), "", "", 0},
        HeaderCase{"quadrantZero", withByte(valid, 18, 0),
                   warn + "18\nQuadrant nicht im Bereich 1-4. Wird auf 1 zurückgesetzt.\ngelesen: 0\n", "", 0},
        HeaderCase{"quadrant200", withByte(valid, 18, char(200)),
                   warn + "18\nQuadrant nicht im Bereich 1-4. Wird auf 1 zurückgesetzt.\ngelesen: 200\n", "", 0},
        HeaderCase{"referencesZero", withField(valid, 19, std::string(4, '\0')),
                   error + "19\nReferenzwert fuer x: 0\nReferenzen sollten positiv sein.\n\n" + error +
                       "21\nReferenzwert fuer y: 0\nReferenzen sollten positiv sein.\n\n",
                   "", 0},
        HeaderCase{"unitOfNine", withField(valid, 27, "123456789\n"), warn + "27\nFehlendes Trennezeichen.\n", "", 0},
        HeaderCase{"unitOfTen", withField(valid, 27, "1234567890"), warn + "27\nFehlendes Trennezeichen.\n", "", 0},
        HeaderCase{"labelOfTwenty", withField(valid, 97, "abcdefghijklmnopqrst"),
                   warn + "97\nFehlendes Trennezeichen.\n", "", 0},
        HeaderCase{"zeroField", withField(valid, 57, std::string(10, '\0')),
                   warn + "57\nFehlendes Trennezeichen.\n" + warn + "57\nEinheit fuer y-Werte nicht gefunden.\n", "",
                   0},
        HeaderCase{"emptyTexts",
                   withField(withField(withField(withField(withField(withField(valid, 27, zmfField("", 10)), 37,
                                                                     zmfField("", 20)),
                                                           57, zmfField("", 10)),
                                                 67, zmfField("", 20)),
                                       87, zmfField("", 10)),
                             97, zmfField("", 20)),
                   warn + "27\nEinheit fuer x-Werte nicht gefunden.\n" + warn +
                       "37\nBezeichnung der x-Achse nicht gefunden.\n" + warn +
                       "57\nEinheit fuer y-Werte nicht gefunden.\n" + warn +
                       "67\nBezeichnung der y-Achse nicht gefunden.\n" + warn +
                       "87\nEinheit fuer Parameter nicht gefunden.\n" + warn +
                       "97\nBezeichnung Parameter nicht gefunden.\n",
                   "", 0}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(HeaderValues, TextsNumbersAndDefaults) {
    ZmfHeader written;
    written.xUnit = "V";
    written.xLabel = "U_{DS}";
    written.pLabel = "U_{GS}";
    // The largest 16-bit value shows that the parameter is read without a sign; a signed reading
    // would give -1.
    written.firstParam = 65535;
    written.paramStep = 7;
    // Each edit works on the result of the one before, so all of them end up in one header. The
    // emptied field at 67 must come back as the default label y-Achse.
    std::string bytes = withField(written.bytes(), 67, zmfField("", 20));
    // Ten characters fill the field and leave no room for a separator; the unit then comes back
    // with nine, 123456789.
    bytes = withField(bytes, 87, "1234567890");
    bytes = withField(bytes, 97, "abcdefghijklmnopqrst");
    bytes = withByte(bytes, 18, '4');
    Reports reports;
    const DataHeader header = FileLogic::decodeHeader(bytesOf(bytes), bytes.size(), reports);
    EXPECT_EQ(header.getXUnit(), "V");
    EXPECT_EQ(header.getXLabel(), "U_{DS}");
    EXPECT_EQ(header.getYUnit(), "mA");
    EXPECT_EQ(header.getYLabel(), "y-Achse");
    EXPECT_EQ(header.getPUnit(), "123456789");
    EXPECT_EQ(header.getPLabel(), "abcdefghijklmnopqrst\r");
    EXPECT_EQ(header.getQuadrant(), 4);
    EXPECT_EQ(header.getXReference(), 5000);
    EXPECT_EQ(header.getYReference(), 50);
    EXPECT_EQ(header.getFirstCurveParameter(), 65535);
    EXPECT_EQ(header.getParameterSteps(), 7);
    EXPECT_EQ(header.getFunctionType(), 'C');
}

// ---- Body decoding ----

using Curves = std::vector<std::pair<unsigned, std::vector<std::pair<unsigned, unsigned>>>>;

// Turns a body into nested pairs that can be compared with a literal. On the way it checks two
// rules that the pairs cannot show: the index list runs parallel to the curve list, and every
// point carries the index of the curve that holds it.
Curves curvesOf(const DataBody& body) {
    Curves curves;
    for (size_t i = 0; i < body.getCurves().size(); ++i) {
        const Curve& curve = body.getCurves()[i];
        EXPECT_EQ(curve.curveIndex, body.getCurveindices()[i]);
        std::vector<std::pair<unsigned, unsigned>> points;
        for (const Point& p : curve.vals) {
            EXPECT_EQ(p.curveindex, curve.curveIndex);
            points.emplace_back(p.x, p.y);
        }
        curves.emplace_back(curve.curveIndex, points);
    }
    return curves;
}

struct BodyCase {
    const char* name;
    char functionType;
    std::string body;
    Curves curves;  // empty: the body holds no point
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyLayouts : public testing::TestWithParam<BodyCase> {};

// An empty curve list in the case stands for a refused file, because a body without one complete
// point must throw and not give an empty result. ADD_FAILURE is reached only if decoding returns.
// The early return keeps the second decode call, outside the try block, for bodies that hold
// points.
TEST_P(BodyLayouts, DecodeIntoCurves) {
    const BodyCase& c = GetParam();
    ZmfHeader header;
    header.functionType = static_cast<uint8_t>(c.functionType);
    const std::string file = header.bytes() + c.body;
    if (c.curves.empty()) {
        try {
            decodeMeasurementFile(bytesOf(file), file.size());
            ADD_FAILURE() << "decoded";
        } catch (const KurvixError& e) {
            EXPECT_STREQ(e.what(), "Kurvix: Die Datei enthält keine Messpunkte.\n");
            EXPECT_EQ(e.status(), 1);
        }
        return;
    }
    const MeasurementFile decoded = decodeMeasurementFile(bytesOf(file), file.size());
    EXPECT_TRUE(decoded.warnings.empty());
    EXPECT_EQ(curvesOf(decoded.body), c.curves);
}

// The first 1024 words have their top six bits set, so a decoder that forgets to mask them gives
// visibly wrong values: word 3 is 0xFC03 and must read as 3. Later words carry 0x8000 plus their
// position, which tells them apart from the first half.
std::string stufomatWords(unsigned count) {
    std::string body;
    for (unsigned i = 0; i < count; ++i) {
        body += zmfWord(i < 1024 ? (0xFC00 | i) : 0x8000 + i);
    }
    return body;
}

// Models the one curve of function type P: x rises from 0 to 1023 with y cut to ten bits, then
// falls back to 0 with y kept as the full word. Word 1024 is the turn and gives 1023,1023 whatever
// its own value. Word 1025 gives x = 2047 - 1025 = 1022 and y = 0x8401. The points stay in file
// order and are not sorted by x.
Curves stufomatCurve(unsigned count) {
    std::vector<std::pair<unsigned, unsigned>> points;
    // The way up and back takes 2048 words, the last at x = 0; of 2050 words the final two are
    // dropped.
    for (unsigned i = 0; i < std::min(count, 2048u); ++i) {
        if (i < 1024) {
            points.emplace_back(i, i);
        } else if (i == 1024) {
            points.emplace_back(1023, 1023);
        } else {
            points.emplace_back(2047 - i, 0x8000 + i);
        }
    }
    return {{0, points}};
}

// A point is two words with the high byte first: six bits of curve and ten of x, then y, of which
// ten bits count, so 0xFC05 reads as 5. Bytes after the last complete point are ignored: ten bytes
// hold two points and a rest of two. The x values 255, 256 and 700 differ in the upper bits of x,
// so sorting by the low byte alone would misplace them. Type P reads the same bytes as single
// words: 0x1409 gives y = 9 at x = 0.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, BodyLayouts,
    testing::Values(
        BodyCase{"sortedByIndexThenX",
                 'C',
                 zmfPoint(5, 10, 1) + zmfPoint(2, 7, 2) + zmfPoint(5, 3, 3) + zmfPoint(2, 1, 4),
                 {{2, {{1, 4}, {7, 2}}}, {5, {{3, 3}, {10, 1}}}}},
        BodyCase{"familyLikeSingle", 'S', zmfPoint(1, 2, 3) + zmfPoint(0, 4, 5), {{0, {{4, 5}}}, {1, {{2, 3}}}}},
        BodyCase{"yTopBitsDropped", 'C', zmfPoint(0, 1, 0xFC05), {{0, {{1, 5}}}}},
        BodyCase{"highestIndexAndX", 'C', zmfPoint(63, 1023, 1023), {{63, {{1023, 1023}}}}},
        BodyCase{"xAcrossTheHighByte",
                 'C',
                 zmfPoint(3, 700, 1) + zmfPoint(3, 255, 2) + zmfPoint(3, 256, 3),
                 {{3, {{255, 2}, {256, 3}, {700, 1}}}}},
        BodyCase{"tenBytesTwoPoints", 'C', zmfPoint(0, 9, 9) + zmfPoint(0, 8, 8) + "\x01\x02", {{0, {{8, 8}, {9, 9}}}}},
        BodyCase{"oddTrailingByte", 'C', zmfPoint(4, 1, 1) + "\x7F", {{4, {{1, 1}}}}},
        BodyCase{"pointsNone", 'C', "", {}}, BodyCase{"pointsIncomplete", 'C', "abc", {}},
        BodyCase{"stufomatShort", 'P', stufomatWords(3), stufomatCurve(3)},
        BodyCase{"stufomatOddByte", 'P', stufomatWords(2) + "\x01", stufomatCurve(2)},
        BodyCase{"stufomatTurn", 'P', stufomatWords(1026), stufomatCurve(1026)},
        BodyCase{"stufomatLongIgnoresTheRest", 'P', stufomatWords(2050), stufomatCurve(2050)},
        BodyCase{"stufomatOverPoints", 'P', zmfPoint(5, 9, 8), {{0, {{0, 0x1409 & 0x3FF}, {1, 8}}}}},
        BodyCase{"stufomatNone", 'P', "", {}}, BodyCase{"stufomatOneByte", 'P', "a", {}}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// A body with every range in use, some of them large, in random order.
std::string mixedBody(size_t points) {
    std::string body;
    // A fixed start value makes the body the same in every run, so a failure can be repeated. The
    // unsigned 32-bit arithmetic wraps around by definition.
    uint32_t state = 12345;
    for (size_t i = 0; i < points; ++i) {
        state = state * 1103515245u + 12345u;
        // Every seventh point may fall on any of the 64 curves, the rest only on curves 0 to 2.
        // This gives three large curves beside many small ones: of 100000 points, 14286 are spread
        // over all curves.
        const unsigned curve = i % 7 == 0 ? (state >> 8) % 64 : (state >> 8) % 3;
        body += zmfPoint(curve, (state >> 12) % 1024, (state >> 4) % 1024);
    }
    return body;
}

// Each curve ordered by x, with exactly the points of the body.
void expectSortedCurvesOf(const std::string& body, const CurveRecords& records) {
    std::vector<std::tuple<unsigned, unsigned, unsigned>> expected;
    // The bound i + 4 skips an incomplete point at the end, as the sorter must do too. The bytes
    // are decoded here without the code under test: 0x1409 splits into curve 5 and x = 9.
    for (size_t i = 0; i + 4 <= body.size(); i += 4) {
        const unsigned xWord = (static_cast<uint8_t>(body[i]) << 8) | static_cast<uint8_t>(body[i + 1]);
        const unsigned yWord = (static_cast<uint8_t>(body[i + 2]) << 8) | static_cast<uint8_t>(body[i + 3]);
        expected.emplace_back(xWord >> 10, xWord & 0x3FF, yWord & 0x3FF);
    }
    std::vector<std::tuple<unsigned, unsigned, unsigned>> got;
    bool ordered = true;
    for (const CurveSpan& span : records.curves()) {
        for (size_t i = 0; i < span.count; ++i) {
            const Point p = records.point(span, i);
            // The order has to be checked while reading the span, since the sort further down
            // would hide a wrong one. The first point of a curve has no predecessor to compare
            // with.
            ordered = ordered && (i == 0 || records.point(span, i - 1).x <= p.x);
            got.emplace_back(span.curveIndex, p.x, p.y);
        }
    }
    EXPECT_TRUE(ordered);
    // Sorting both lists compares them as collections with repeats: a lost, doubled or altered
    // point shows, while the order of points with equal x is left open. The stricter comparison is
    // made by the test with several parts.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    // Comparing inside EXPECT_TRUE prints only the two sizes on failure, not a hundred thousand
    // points.
    EXPECT_TRUE(got == expected) << got.size() << " points for " << expected.size();
}

// The body in pieces of the given size gives the same curves as the whole body.
class SorterPieces : public testing::TestWithParam<size_t> {};

TEST_P(SorterPieces, GiveTheCurvesOfTheWhole) {
    const std::string body = mixedBody(100000) + "\x01\x02";
    PointSorter sorter;
    // The first pass must see the whole body before the second begins, because the counts decide
    // where each point may be placed.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t at = 0; at < body.size(); at += GetParam()) {
            // The piece sizes are multiples of four, so no point is split between two calls. Only
            // the last piece can be shorter: with size 4 it holds just the two stray bytes, with 1
            // << 18 the 400002 bytes come as 262144 and 137858.
            const size_t size = std::min(GetParam(), body.size() - at);
            pass == 0 ? sorter.count(bytesOf(body) + at, size) : sorter.place(bytesOf(body) + at, size);
        }
    }
    expectSortedCurvesOf(body, sorter.finish());
}

// One point at a time, pieces as kurvix reads them, and the whole body at once.
INSTANTIATE_TEST_SUITE_P(Kurvix, SorterPieces, testing::Values(4, 1u << 18, 1u << 24));

// Few curves with many points take the low-byte tally of the second pass; curve 0 lies in
// one range too large for the scratch buffer, which is then sorted in place.
TEST(PointSorter, LargeRangesOfFewCurves) {
    std::string body;
    for (unsigned i = 0; i < 200000; ++i) {
        // Even i go to curve 0 with x below 64, odd i to curve 1 with x below 256, 100000 points
        // each. As x stays below 256, the high byte of the first word is constant within a curve:
        // 0x00 for curve 0 and 0x04 for curve 1. The product stays below 2^32.
        body += zmfPoint(i % 2, (i * 7919) % (i % 2 == 0 ? 64 : 256), i % 1024);
    }
    expectSortedCurvesOf(body, FileLogic::decodePointBody(bytesOf(body), body.size()));
}

// Runs the tasks on workers threads at once, as the program's pool does.
void runOnThreads(size_t workers, size_t count, const std::function<void(size_t, size_t)>& task) {
    // The shared counter hands each task number to exactly one thread. A fast thread may take
    // several tasks and a slow one none, so the worker number says who runs a task, not which task
    // it is.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t worker = 0; worker < workers; ++worker) {
        // The worker number is copied into the lambda because the loop variable changes while the
        // thread runs. The rest is captured by reference, which holds because the function joins
        // all threads before it returns.
        threads.emplace_back([&, worker] {
            for (size_t i = next++; i < count; i = next++) {
                task(i, worker);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Each curve's points in the order of the body, masked, then ordered by x with points of equal
// x kept in that order: what the curve files hold.
std::vector<std::vector<std::pair<unsigned, unsigned>>> stableCurvesOf(const std::string& body) {
    // One slot for each value of the six-bit index; curves without points stay empty, and the
    // curves read from the records are laid out the same way.
    std::vector<std::vector<std::pair<unsigned, unsigned>>> curves(64);
    for (size_t i = 0; i + 4 <= body.size(); i += 4) {
        const unsigned xWord = (static_cast<uint8_t>(body[i]) << 8) | static_cast<uint8_t>(body[i + 1]);
        const unsigned yWord = (static_cast<uint8_t>(body[i + 2]) << 8) | static_cast<uint8_t>(body[i + 3]);
        curves[xWord >> 10].emplace_back(xWord & 0x3FF, yWord & 0x3FF);
    }
    for (auto& curve : curves) {
        // Only x is compared, and the stable sort keeps ties in body order: 5,9 before 5,1 stays
        // so. A plain sort could exchange the two and make the expected result arbitrary.
        std::stable_sort(curve.begin(), curve.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return curves;
}

// Keeps the points in the order of the records and does not sort them, so the comparison also
// covers the order of points with equal x.
std::vector<std::vector<std::pair<unsigned, unsigned>>> curvesIn(const CurveRecords& records) {
    std::vector<std::vector<std::pair<unsigned, unsigned>>> curves(64);
    for (const CurveSpan& span : records.curves()) {
        for (size_t i = 0; i < span.count; ++i) {
            const Point p = records.point(span, i);
            curves[span.curveIndex].emplace_back(p.x, p.y);
        }
    }
    return curves;
}

// A body split into parts, counted and placed by one thread per part and sorted by several
// workers, gives the curves of the whole body, with points of equal x in the body's order.
class SorterParts : public testing::TestWithParam<size_t> {};

TEST_P(SorterParts, GiveTheCurvesOfTheWholeInTheBodysOrder) {
    const size_t parts = GetParam();
    const std::string body = mixedBody(200000) + "\x01\x02";
    const size_t points = body.size() / 4;
    // Parts begin on whole points, and the last one takes the remainder. With 200000 points in 3
    // parts, each start is 66666 points further on, at bytes 0, 266664 and 533328; the last part
    // runs to the end of the body and so holds 66668 points and the two stray bytes.
    const auto first = [&](size_t part) { return 4 * (points / parts * part); };
    PointSorter sorter(parts);
    // Both passes use the same split, so each part places exactly the points it has counted. The
    // member pointer is the only difference between them.
    const auto pass = [&](void (PointSorter::*consume)(const uint8_t*, size_t, size_t)) {
        // The sorter is given the part number and not the worker number. One thread may take two
        // parts, but a part is never shared by two threads, and its pieces arrive in body order.
        runOnThreads(parts, parts, [&](size_t part, size_t) {
            const size_t end = part + 1 == parts ? body.size() : first(part + 1);
            for (size_t at = first(part); at < end; at += 4096) {
                (sorter.*consume)(bytesOf(body) + at, std::min<size_t>(4096, end - at), part);
            }
        });
    };
    pass(&PointSorter::count);
    // All counting threads are joined by now and no placing thread has started, so this step runs
    // alone between the passes. The tests that use a single thread go from count to place without
    // it.
    sorter.endCounting();
    pass(&PointSorter::place);
    const CurveRecords records =
        sorter.finish(3, [](size_t count, size_t workers, const std::function<void(size_t, size_t)>& task) {
            // The sorter passes the task count first and the workers second, while runOnThreads
            // takes them the other way round. Both are size_t, so the compiler would not notice a
            // mix-up.
            runOnThreads(workers, count, task);
        });
    EXPECT_TRUE(curvesIn(records) == stableCurvesOf(body));
}

// One part is the undivided body, three leave a remainder of two points for the last part, and
// eight divide it evenly into 25000 points each.
INSTANTIATE_TEST_SUITE_P(Kurvix, SorterParts, testing::Values(1, 3, 8));

// A part that brought fewer points in the second pass leaves a gap inside its ranges, between
// the parts around it: the gap closes, and no record of the first pass is left in it.
TEST(PointSorter, GapOfAShrunkPartClosesUp) {
    const std::string first = zmfPoint(1, 5, 1) + zmfPoint(1, 6, 2) + zmfPoint(1, 7, 3);
    const std::string second = zmfPoint(1, 4, 4) + zmfPoint(1, 5, 5);
    const std::string third = zmfPoint(1, 3, 6);
    PointSorter sorter(3);
    sorter.count(bytesOf(first), first.size(), 0);
    sorter.count(bytesOf(second), second.size(), 1);
    sorter.count(bytesOf(third), third.size(), 2);
    // Part 0 counted three points but brings only the first four bytes, the point 5,1. Its places
    // for x = 6 and x = 7 stay unused, in front of those of parts 1 and 2.
    sorter.place(bytesOf(first), 4, 0);
    sorter.place(bytesOf(second), second.size(), 1);
    sorter.place(bytesOf(third), third.size(), 2);
    DataBody body = toDataBody(sorter.finish());
    // Four of the six counted points remain. The two with x = 5 stand in part order: y = 1 from
    // part 0, then y = 5 from part 1.
    EXPECT_EQ(curvesOf(body), (Curves{{1, {{3, 6}, {4, 4}, {5, 1}, {5, 5}}}}));
}

// The bytes of the first pass, those of the second, and the curves that may remain when the two
// differ.
struct ChangedBodyCase {
    const char* name;
    std::string counted;
    std::string placed;
    Curves curves;
};

void PrintTo(const ChangedBodyCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedBody : public testing::TestWithParam<ChangedBodyCase> {};

// A file that changes between the two passes never places a point outside its range.
TEST_P(ChangedBody, KeepsWhatFitsTheCount) {
    const ChangedBodyCase& c = GetParam();
    PointSorter sorter;
    sorter.count(bytesOf(c.counted), c.counted.size());
    sorter.place(bytesOf(c.placed), c.placed.size());
    DataBody body = toDataBody(sorter.finish());
    EXPECT_EQ(curvesOf(body), c.curves);
}

// A curve keeps no more points than were counted for it, and the first to arrive win: in grew,
// curve 1 has one place, which 5,5 takes, so 2,2 is dropped. Curves that were not counted get
// nothing, such as curve 0 in grew and curve 2 in otherCurves. Curves that were counted but not
// placed vanish from the result instead of staying as empty entries.
INSTANTIATE_TEST_SUITE_P(Kurvix, ChangedBody,
                         testing::Values(ChangedBodyCase{"shrank",
                                                         zmfPoint(0, 1, 1) + zmfPoint(1, 2, 2) + zmfPoint(2, 3, 3),
                                                         zmfPoint(2, 3, 3),
                                                         {{2, {{3, 3}}}}},
                                         ChangedBodyCase{"grew",
                                                         zmfPoint(1, 2, 2),
                                                         zmfPoint(1, 5, 5) + zmfPoint(1, 2, 2) + zmfPoint(0, 1, 1),
                                                         {{1, {{5, 5}}}}},
                                         ChangedBodyCase{"otherCurves",
                                                         zmfPoint(1, 2, 2) + zmfPoint(3, 2, 2),
                                                         zmfPoint(3, 9, 9) + zmfPoint(2, 1, 1),
                                                         {{3, {{9, 9}}}}}),
                         [](const testing::TestParamInfo<ChangedBodyCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Command list ----

// Palette draws in a fixed order, so the colours of a case are known.
int countingDraw() {
    // The counter goes on from one test to the next in the same process and is not reset for a
    // case. No expected text in these tables contains a drawn number.
    static int next = 0;
    return next++;
}

// Starts at the origin and ends at the given point. Only the end matters for the label, whose
// position is that last point scaled to the axes.
Curve curveEndingAt(uint16_t index, uint16_t x, uint16_t y) {
    Curve curve;
    curve.curveIndex = index;
    curve.vals = {Point{index, 0, 0}, Point{index, x, y}};
    return curve;
}

std::vector<std::string> commandsFor(const DataHeader& header, const DataBody& body,
                                     const std::vector<std::string>& args, Reports& reports) {
    return buildCommandList(header, outline(body), parsePlotOptions(args),
                            curveFilePaths("/tmp/tempfile", body.getCurveindices()), countingDraw, reports);
}

// The quadrant is set after decoding because the decoder resets values outside 1 to 4. This is how
// a test can pass quadrant 5 on to the command list.
DataHeader exampleHeader(uint8_t quadrant = 1) {
    const std::string bytes = ZmfHeader().bytes();
    Reports reports;
    DataHeader header = FileLogic::decodeHeader(bytesOf(bytes), bytes.size(), reports);
    header.setQuadrant(quadrant);
    return header;
}

const DataBody exampleBody({0, 1}, {curveEndingAt(0, 1023, 600), curveEndingAt(1, 1023, 10)});

// The entries between the curve labels and the plot command.
std::string outputTail(const std::vector<std::string>& commands) {
    std::string tail;
    // Index 10 follows seven fixed entries, two ranges and one label, which holds for the example
    // body in quadrant 1. Writing i + 1 < size leaves out the plot command and avoids the
    // wrap-around of size() - 1 on an empty list.
    for (size_t i = 10; i + 1 < commands.size(); ++i) {
        tail += commands[i];
    }
    return tail;
}

class TerminalCases : public testing::TestWithParam<OutputCase> {};

TEST_P(TerminalCases, ChooseTerminalAndOutput) {
    Reports reports;
    const std::vector<std::string> commands = commandsFor(exampleHeader(), exampleBody, GetParam().args, reports);
    EXPECT_EQ(joined(reports), GetParam().messages);
    EXPECT_EQ(outputTail(commands), GetParam().tail);
}

const std::string qt = "[out]Terminal: qt\n";

// The message for a value that is not accepted. In these cases that is a value with two hyphens in
// a row, at its start as in --title followed by --x, or inside it as in a--b.
std::string refused(const std::string& option) {
    return "Kurvix: Argument fuer Option " + option + " fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n";
}

// Without a usable terminal choice the output falls back to qt: png without an output file does so
// too. Text from --gp is split at semicolons; terminal and output segments are taken out and
// written again at the end, other segments pass through in order, and of two terminals the later
// wins. An option on the command line beats the same setting in --gp. A segment unset output
// discards the whole text, set grid included. A refused colour is reported once for each of the
// two curves.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, TerminalCases,
    testing::Values(
        OutputCase{"A_none", {}, qt, qtTail},
        OutputCase{"A_dumb",
                   {"--terminal", "dumb"},
                   "[out]Terminal: dumb\n",
                   "unset output \nset terminal dumb\nunset output\n"},
        OutputCase{
            "B_outOnly", {"--out", "plot.png"}, caseB + qt, "unset output \nset terminal qt\nset output 'plot.png'\n"},
        OutputCase{"B_dumb",
                   {"--terminal", "dumb", "--out", "a.txt"},
                   caseB + "[out]Terminal: dumb\n",
                   "unset output \nset terminal dumb\nset output 'a.txt'\n"},
        OutputCase{"C_png",
                   {"--terminal", "png", "--out", "plot.png"},
                   "[out]Terminal: png\n",
                   "set terminal png\nset output 'plot.png'\n"},
        OutputCase{"D_pngAlone", {"--terminal", "png"}, caseD + qt, qtTail},
        OutputCase{"E_capitals", {"--terminal", "PNG"}, caseE + qt, qtTail},
        OutputCase{"E_gpTerminalWord", {"--gp", "set terminal png"}, caseE + qt, qtTail},
        OutputCase{"E_gpLeadingBlank", {"--gp", " set term png"}, caseE + qt, qtTail},
        OutputCase{"E_gpSize", {"--gp", "set term png size 800,600"}, caseE + qt, qtTail},
        OutputCase{"F_gpEmptyTerminal",
                   {"--gp", "set term ", "--out", "x.png"},
                   caseF + qt,
                   "unset output \nset terminal qt\nset output 'x.png'\n"},
        OutputCase{"G_gpEmptyTerminal", {"--gp", "set term "}, qt, qtTail},
        OutputCase{"G_gpBareSetTerm", {"--gp", "set term"}, qt, qtTail},
        OutputCase{"gpSegments",
                   {"--gp", "set logscale y;set term png;set output plot.png"},
                   "[out]Terminal: png\n",
                   "set logscale y\nset terminal png\nset output 'plot.png'\n"},
        OutputCase{"gpEmptySegmentAndTrailingSeparator", {"--gp", "a;;b;"}, qt, "a\n\nb\n" + qtTail},
        OutputCase{"gpLaterSegmentWins",
                   {"--gp", "set term dumb;set term png;set output o.png"},
                   "[out]Terminal: png\n",
                   "set terminal png\nset output 'o.png'\n"},
        OutputCase{"gpUnsetOutputDropsAll", {"--gp", "set term png;set grid;unset output"}, gpUnset + qt, qtTail},
        OutputCase{"optionBeatsGp",
                   {"--gp", "set term dumb", "--terminal", "png", "--out", "p.png"},
                   "[out]Terminal: png\n",
                   "set terminal png\nset output 'p.png'\n"},
        OutputCase{"refusedValues",
                   {"--terminal", "--out", "--title", "--gp", "--gp"},
                   refused("--title") + refused("--gp") + refused("--terminal") + refused("--out") + qt,
                   qtTail},
        OutputCase{
            "refusedColourOncePerCurve", {"--color", "a--b"}, qt + refused("--color") + refused("--color"), qtTail}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    uint8_t quadrant;
    DataBody body;
    std::string frame;  // from the first range command up to the output commands
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class QuadrantsAndLabels : public testing::TestWithParam<FrameCase> {};

TEST_P(QuadrantsAndLabels, PlaceAxesLabelsAndTics) {
    Reports reports;
    const std::vector<std::string> commands =
        commandsFor(exampleHeader(GetParam().quadrant), GetParam().body, {}, reports);
    std::string frame;
    // The first seven entries do not depend on the quadrant. The entry with a blank before its
    // line end opens the output part when no options are given; the later one without the blank
    // would be the wrong place to stop.
    for (size_t i = 7; i < commands.size() && commands[i] != "unset output \n"; ++i) {
        frame += commands[i];
    }
    EXPECT_EQ(frame, GetParam().frame);
}

// A single curve with one label, so the quadrant cases differ only in axes, tics and label
// alignment.
const DataBody oneCurve({0}, {curveEndingAt(0, 1023, 600)});

// Quadrants 2 and 3 reverse the x range and align the label right; 3 and 4 reverse the y range.
// The label coordinates do not change, as the reversed axis moves them. In labelThreshold, y = 21
// becomes 21 * 50 / 1023, about 1.03 and cut to 1, while 41 becomes 2; x = 512 becomes 2502. The
// parameter starts at 5 and grows by 5 per position, so the curve at position 3 shows 20 although
// the empty one before it has no label.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, QuadrantsAndLabels,
    testing::Values(
        FrameCase{"quadrant1", 1, oneCurve,
                  "set xrange [0:5000]\nset yrange [0:50]\nset label at 5000,29 'Ub [V] = 5' left\n"},
        FrameCase{"quadrant2", 2, oneCurve,
                  "set xrange [5000:0]\nset x2range [5000:0]\nset y2range [0:50]\nset yrange [0:50]\n"
                  "set label at 5000,29 'Ub [V] = 5' right\nset y2tics\nunset ytics\nset ytics format ''\n"},
        FrameCase{"quadrant3", 3, oneCurve,
                  "set xrange [5000:0]\nset yrange [50:0]\nset x2range [5000:0]\nset y2range [50:0]\n"
                  "set label at 5000,29 'Ub [V] = 5' right\nset x2tics\nset y2tics\nset ytics format ''\n"
                  "set xtics format ''\n"},
        FrameCase{"quadrant4", 4, oneCurve,
                  "set xrange [0:5000]\nset yrange [50:0]\nset x2range [0:5000]\nset y2range [50:0]\n"
                  "set label at 5000,29 'Ub [V] = 5' left\nset x2tics\nset format x ''\nset format y2 ''\n"},
        // Scaled end y 1 lies at the threshold 1.0 and gets no label, 2 lies above it; a
        // curve without points gets none; the parameter counts by position in the list.
        FrameCase{"labelThreshold", 1,
                  DataBody({0, 1, 2, 3}, {curveEndingAt(0, 10, 21), curveEndingAt(1, 512, 41), Curve(),
                                          curveEndingAt(3, 1023, 1023)}),
                  "set xrange [0:5000]\nset yrange [0:50]\nset label at 2502,2 'Ub [V] = 10' left\n"
                  "set label at 5000,50 'Ub [V] = 20' left\n"}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(CommandList, QuadrantOutsideTheTableEndsWithStatusOne) {
    Reports reports;
    try {
        commandsFor(exampleHeader(5), exampleBody, {"--title", "--x"}, reports);
        ADD_FAILURE() << "built";
    } catch (const KurvixError& e) {
        EXPECT_STREQ(e.what(), "Kurvix: Fehler bei Befehlserstellung Quadrant nicht im Bereich 1-4\n");
        EXPECT_EQ(e.status(), 1);
    }
    // The refused title is reported before the quadrant ends the run, and the report survives the
    // exception because the list belongs to the caller.
    EXPECT_EQ(joined(reports), refused("--title"));
}

TEST(CommandList, ExampleOfFourteenEntries) {
    Reports reports;
    const std::vector<std::string> commands = commandsFor(exampleHeader(), exampleBody, {}, reports);
    const std::vector<std::string> expected = {
        "set datafile nofpe_trap\n",
        "set margin 10,10\n",
        "unset key\n",
        "set grid\n",
        "set title ''\n",
        "set xlabel 'U [mV]'\n",
        "set ylabel 'I [mA]'\n",
        "set xrange [0:5000]\n",
        "set yrange [0:50]\n",
        "set label at 5000,29 'Ub [V] = 5' left\n",
        "unset output \n",
        "set terminal qt\n",
        "unset output\n",
        "plot \"/tmp/tempfile0\" using ($1*4.887586):($2*0.048876) binary format=\"%int16%int16\" endian=big title "
        "'Ub [V] = 5' w l,\"/tmp/tempfile1\" using ($1*4.887586):($2*0.048876) binary format=\"%int16%int16\" "
        "endian=big title 'Ub [V] = 10' w l\n"};
    EXPECT_EQ(commands, expected);
}

// ---- Quoting ----

class Quoting : public testing::TestWithParam<std::string> {};

// gnuplot reads each quoted text back as exactly that text, in one string expression that
// leaves no @ for its macro expansion.
TEST_P(Quoting, ReadsBackAsTheText) {
    // The quoting functions return only the inner text, so the outer quotes are added here. The
    // reader then evaluates the whole length, and a text that closed its quotes too early would
    // not come back unchanged.
    const std::string single = "'" + quoteSingle(GetParam()) + "'";
    EXPECT_EQ(gnuplotStringValue(single, 0, single.size()), GetParam()) << single;
    EXPECT_EQ(single.find('@'), std::string::npos) << single;
    const std::string doubled = "\"" + quoteDouble(GetParam()) + "\"";
    EXPECT_EQ(gnuplotStringValue(doubled, 0, doubled.size()), GetParam()) << doubled;
    EXPECT_EQ(doubled.find('@'), std::string::npos) << doubled;
}

// The quote stands at the start, at the end, alone and doubled, and the line break stands alone
// and next to a quote, since these are the places where pieces of a joined string can become
// empty. Backslash, double quote, backtick and the @ sign have to come back as plain characters
// under both kinds of quoting.
INSTANTIATE_TEST_SUITE_P(Kurvix, Quoting,
                         testing::Values("", "U_{DS}", "it's", "'", "''", "'lead", "trail'", "a\nb", "\n", "\n'",
                                         "';system(\"touch P\")", "back\\slash \"q\" `date`", "%int16 $1", "it's @x",
                                         "'@GPVAL_PWD", "@", "a@@b\\@"));

}  // namespace
