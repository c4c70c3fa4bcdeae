// The raw readings' file beside a capture: its name, and its bytes against a header built field
// by field.
#include <gtest/gtest.h>

#include "raw_readings.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

TEST(RawReadings, NameBesideTheCapture) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"kennwerte.zmf", "kennwerte-roh.zmf"},
        {"messung", "messung-roh.zmf"},
        {"ordner/a.zmf", "ordner/a-roh.zmf"},
        {"a.zmf.zmf", "a.zmf-roh.zmf"},
        {"a.ZMF", "a.ZMF-roh.zmf"},
        {"a.zmf.teil", "a.zmf.teil-roh.zmf"},
        {".zmf", ".zmf-roh.zmf"},
        {"ordner/.zmf", "ordner/.zmf-roh.zmf"},
    };
    for (const auto& [capture, raw] : names) {
        EXPECT_EQ(rawReadingsName(capture), raw) << capture;
    }
}

// Every sample of every sequence, in sweep order, also where the drain reads above the supply;
// the curve parameter comes from the capture's file, the rest of the header is the raw layout.
TEST(RawReadings, FileHoldsEverySampleWithTheCapturesLabels) {
    RawReadings raw;
    const uint16_t supply0[] = {0, 1, 2, 1023};
    const uint16_t drain0[] = {3, 1, 0, 700};
    const uint16_t supply1[] = {5, 6};
    const uint16_t drain1[] = {9, 2};
    raw.add(supply0, drain0, 4);
    raw.add(supply1, drain1, 2);
    EXPECT_EQ(raw.curves(), 2u);

    KurvixFile capture;
    capture.setUnitX("V");
    capture.setRefX(5);
    capture.setParaFirstCurve(2151);
    capture.setParaStepWidth(98);
    capture.setUnitPara("mV");
    capture.setDescPara("U_G");
    TempDir dir;
    raw.file(capture).writeToFile(dir.file("roh.zmf"));

    const std::string body = zmfPoint(0, 0, 3) + zmfPoint(0, 1, 1) + zmfPoint(0, 2, 0) + zmfPoint(0, 1023, 700) +
                             zmfPoint(1, 5, 9) + zmfPoint(1, 6, 2);
    ZmfHeader header = rawReadingsHeader(2151, 98);
    header.pLabel = "U_G";
    EXPECT_TRUE(readFile(dir.file("roh.zmf")) == header.bytes() + body);
}

}  // namespace
