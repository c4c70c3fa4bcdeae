#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dot.h"

// Kind of measurement; the values are the letters stored in the file.
enum FunctionType : int { SingleCurve = 'C', CurveFamily = 'S', StufomatFile = 'P' };

// Collects dots, writes them as a measurement file and starts kurvix on it.
class KurvixFile {
public:
    void addDot(Dot& dot);
    void addDot(Dot&& dot);

    void setFunctionType(FunctionType type) { functionType = type; }
    // Throws std::range_error for values outside 1 to 4.
    void setQuadrant(uint8_t value);
    void setRefX(uint16_t value) { refX = value; }
    void setRefY(uint16_t value) { refY = value; }
    void setParaFirstCurve(uint16_t value) { paraFirstCurve = value; }
    void setParaStepWidth(uint16_t value) { paraStepWidth = value; }
    void setUnitX(std::string text) { unitX = std::move(text); }
    void setDescX(std::string text) { descX = std::move(text); }
    void setUnitY(std::string text) { unitY = std::move(text); }
    void setDescY(std::string text) { descY = std::move(text); }
    void setUnitPara(std::string text) { unitPara = std::move(text); }
    void setDescPara(std::string text) { descPara = std::move(text); }

    FunctionType getFunctionType() const { return functionType; }
    uint8_t getQuadrant() const { return quadrant; }
    uint16_t getRefX() const { return refX; }
    uint16_t getRefY() const { return refY; }
    uint16_t getParaFirstCurve() const { return paraFirstCurve; }
    uint16_t getParaStepWidth() const { return paraStepWidth; }
    std::string getUnitX() const { return unitX; }
    std::string getDescX() const { return descX; }
    std::string getUnitY() const { return unitY; }
    std::string getDescY() const { return descY; }
    std::string getUnitPara() const { return unitPara; }
    std::string getDescPara() const { return descPara; }

    // Pads text in place to width: a line feed, then zero bytes. Throws std::runtime_error when too long.
    void prepStr(std::string& text, uint8_t width);
    // The measurement file as writeToFile writes it: header and dots. Throws std::runtime_error
    // when a text is too long for its field.
    std::string fileBytes() const;
    // Writes a new file beside filename and renames it over filename, so an earlier file stays
    // whole until the new one is complete; a symbolic link at filename is replaced, not followed.
    // Throws std::runtime_error when a text is too long, and sys::SystemError (a runtime_error
    // whose code() is the errno) when filename is something other than a regular file or a
    // symbolic link (a folder, a device, a FIFO) or when the file cannot be written (naming
    // the file and the reason); filename is then unchanged and no new file is left.
    void writeToFile(std::string filename);
    // Runs kurvix --in filename and waits; throws std::runtime_error unless it ends with 0
    // (sys::SystemError with the errno when it cannot be started).
    // kurvix is ./kurvix, else the one beside the running program, else the first on PATH.
    void startKurvix(std::string filename);
    // The same, with further kurvix options after "--in filename".
    void startKurvix(std::string filename, const std::vector<std::string>& extraArgs);

private:
    std::vector<Dot> dots;
    char headerStart = 0x1D;
    std::string signature = "ZORNIKA-MF";
    std::string dataType = "MD";
    uint16_t version = 1;
    uint16_t subversion = 0;
    FunctionType functionType = SingleCurve;
    uint8_t quadrant = 1;
    uint16_t refX = 1023;
    uint16_t refY = 1023;
    uint16_t paraFirstCurve = 1;
    uint16_t paraStepWidth = 1;
    std::string unitX;
    std::string descX;
    std::string unitY;
    std::string descY;
    std::string unitPara;
    std::string descPara;
    char headerEnd = 0x0D;
};
