/*
 * Checks that the data types hold what they are given. Headers store values as set, changes to one
 * side of a copy do not reach the other, and a files handler gives back its path.
 */
#include <gtest/gtest.h>

#include "data_body.h"
#include "data_header.h"
#include "files_handler.h"
#include "global.h"

namespace {

TEST(DataModel, SettersStoreUncheckedAndCopiesAreIndependent) {
    DataHeader header;
    // The layout tests use quadrants 1 to 4, yet 9 is stored here, so readers of a header cannot
    // rely on the range.
    header.setQuadrant(9);
    header.setXReference(0);
    header.setPLabel("U_{GS}");
    DataHeader copy = header;
    header.setPLabel("x");
    EXPECT_EQ(copy.getQuadrant(), 9);
    EXPECT_EQ(copy.getXReference(), 0);
    EXPECT_EQ(copy.getPLabel(), "U_{GS}");
}

TEST(DataModel, BodyCopyKeepsTheSource) {
    Curve curve;
    curve.curveIndex = 3;
    curve.vals = {Point{3, 1, 2}, Point{3, 4, 5}};
    DataBody body({3}, {curve});
    DataBody copy;
    copy = body;
    copy.getCurves().clear();
    EXPECT_EQ(body.getCurves().size(), 1u);
    EXPECT_EQ(body.getCurves()[0].vals.size(), 2u);
    EXPECT_EQ(body.getCurveindices(), std::vector<uint16_t>{3});
    copy.setCurveindices({1, 2});
    // The indices 1 and 2 are not written into the curves: the second one keeps its default index
    // 0.
    copy.setCurves({Curve(), Curve()});
    EXPECT_EQ(copy.getCurves().size(), 2u);
    EXPECT_EQ(copy.getCurves()[1].curveIndex, 0);
}

TEST(DataModel, FilesHandlerKeepsThePathItWasGiven) {
    const std::string path = "messung.zmf";
    FilesHandler handler(path.c_str());
    EXPECT_EQ(handler.getFilepath(), path.c_str());
}

}  // namespace
