#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_body.h"
#include "data_header.h"
#include "gnuplot_handler.h"

// Curves whose end lies at or below this share of the y reference get no label.
constexpr double LABEL_THRESHOLD_FACTOR = 0.02;

// One plot run: builds the gnuplot command list from a header and its curves.
class GnuplotLogic {
public:
    GnuplotLogic() = default;

    void init(DataHeader& header, DataBody& data);
    // Same as init, but takes the curves over instead of copying them.
    void init(DataHeader& header, DataBody&& data);
    void start(bool createScript);
    void writeScript();
    const DataBody& getData() const { return data; }

    void setTerminal(const std::string& term, int xsize, int ysize);
    void setOutput(const std::string& out);
    void handleOutputArgs();

private:
    void initFrom(const DataHeader& header);
    void generateGeneralCommands();
    void getCmdFromArgs(char separator);
    void setQuadrant(uint8_t quadrant);
    void setCurveLabels(const std::string& pLabel, const std::string& pUnit, int xOffset, int yOffset,
                        const std::string& flush);
    std::string generatePlotCommand(std::vector<Curve>& curves);
    std::string getColorCmd(int curveindex) const;
    int parameterValue(int incrParam) const;

    GnuplotHandler mGnuplotHandler;
    DataHeader header;
    DataBody data;
    std::vector<std::string> commands;
    const std::string standardterminal = "qt";
    std::string terminal;
    std::string output;
    std::string title;
    float xFactor = 0;
    float yFactor = 0;
};
