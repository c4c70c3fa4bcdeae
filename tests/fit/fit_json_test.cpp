// The JSON results of veltra-fit: the layout and numbers its readers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fit_json.h"

namespace {

TEST(FitJson, OneLineInTheLayoutOfTheResults) {
    nlohmann::ordered_json value;
    value["b"] = 0.1;
    value["a"] = {1, 2.5, "x"};
    value["whole"] = 3.0;
    value["none"] = std::numeric_limits<double>::quiet_NaN();
    value["endless"] = -std::numeric_limits<double>::infinity();
    value["flag"] = false;
    value["empty"] = nlohmann::ordered_json::object();
    value["text"] = "\"zitiert\"\n\x01";
    EXPECT_EQ(jsonLine(value),
              R"({"b": 0.10000000000000001, "a": [1, 2.5, "x"], "whole": 3, "none": null, "endless": null, )"
              R"("flag": false, "empty": {}, "text": "\"zitiert\"\n\u0001"})");
    // A byte that is no UTF-8 does not make the result unreadable.
    EXPECT_EQ(jsonLine(nlohmann::ordered_json("a\xff"
                                              "b")),
              "\"a\xef\xbf\xbd"
              "b\"");
}

// Unlike jsonLine alone, fitJson ends its text with a newline.
TEST(FitJson, SquareLawResultAsVeltraFitWritesIt) {
    SquareLawFit fit;
    fit.params.threshold = 1.7001215635070230;
    fit.params.k = 0.05;
    fit.params.lambda = 0.03;
    // This half width sits close to zero but is finite, so it must keep all its digits; the
    // infinite one of LAMBDA below must turn into null.
    fit.halfWidths95.threshold = 0.0022570286741422831;
    fit.halfWidths95.k = 0.001;
    fit.halfWidths95.lambda = std::numeric_limits<double>::infinity();
    fit.rmsAmps = 1e-5;
    fit.noiseAmps = 2e-5;
    fit.adequate = true;
    fit.points = 2048;
    EXPECT_EQ(fitJson(fit, {"erste Warnung", "zweite"}),
              R"({"model": "LEVEL1", "parameters": {"VTO": {"value": 1.700121563507023, "half_width": )"
              R"(0.0022570286741422831, "unit": "V"}, "KP": {"value": 0.050000000000000003, "half_width": )"
              R"(0.001, "unit": "A/V^2"}, "LAMBDA": {"value": 0.029999999999999999, "half_width": null, "unit": )"
              R"("1/V"}}, "rms_residual_A": 1.0000000000000001e-05, "noise_A": 2.0000000000000002e-05, )"
              R"("adequate": true, "points": 2048, "warnings": ["erste Warnung", "zweite"]})"
              "\n");
}

}  // namespace
