#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dot.h"

/// @file kurvixfile.h
/// The measurement file writer: collects dots and labels, writes them as a measurement file and
/// starts kurvix on it.
///
/// Threads: a KurvixFile is a plain value; different objects may be used from different threads
/// at once, one object from one thread at a time. Only writeToFile (file I/O) and startKurvix
/// (which waits for kurvix to end, as long as the user looks at the plot) block.

/// Kind of measurement; the values are the letters stored in the file.
enum FunctionType : int {
    SingleCurve = 'C',   ///< one curve
    CurveFamily = 'S',   ///< a family of curves with a parameter
    StufomatFile = 'P',  ///< a step measurement
};

/// Collects dots, writes them as a measurement file and starts kurvix on it. The setters store
/// the header's fields as they are; texts are checked for their length when the file is made.
class KurvixFile {
public:
    /// Adds a copy of dot at the end. @param dot the point.
    void addDot(Dot& dot);
    /// Adds dot at the end. @param dot the point.
    void addDot(Dot&& dot);

    /// @param type the kind of measurement stored in the header.
    void setFunctionType(FunctionType type) { functionType = type; }
    /// Sets the quadrant the plot shows (1: x and y positive, 2: x negative, ...).
    /// @param value 1 to 4.
    /// @throws std::range_error for values outside 1 to 4.
    void setQuadrant(uint8_t value);
    /// @param value the x axis' full scale in its unit: code 1023 is this value.
    void setRefX(uint16_t value) { refX = value; }
    /// @param value the y axis' full scale in its unit: code 1023 is this value.
    void setRefY(uint16_t value) { refY = value; }
    /// @param value the parameter of curve 0, in the parameter's unit.
    void setParaFirstCurve(uint16_t value) { paraFirstCurve = value; }
    /// @param value the parameter's step from one curve to the next.
    void setParaStepWidth(uint16_t value) { paraStepWidth = value; }
    /// @param text the x axis' unit, e.g. "V" (at most 10 bytes).
    void setUnitX(std::string text) { unitX = std::move(text); }
    /// @param text the x axis' name, e.g. "U_{DS}" (at most 20 bytes).
    void setDescX(std::string text) { descX = std::move(text); }
    /// @param text the y axis' unit, e.g. "mA" (at most 10 bytes).
    void setUnitY(std::string text) { unitY = std::move(text); }
    /// @param text the y axis' name, e.g. "I_D" (at most 20 bytes).
    void setDescY(std::string text) { descY = std::move(text); }
    /// @param text the curve parameter's unit (at most 10 bytes).
    void setUnitPara(std::string text) { unitPara = std::move(text); }
    /// @param text the curve parameter's name, e.g. "U_{GS}" (at most 20 bytes).
    void setDescPara(std::string text) { descPara = std::move(text); }

    /// @return the kind of measurement.
    FunctionType getFunctionType() const { return functionType; }
    /// @return the quadrant, 1 to 4.
    uint8_t getQuadrant() const { return quadrant; }
    /// @return the x axis' full scale.
    uint16_t getRefX() const { return refX; }
    /// @return the y axis' full scale.
    uint16_t getRefY() const { return refY; }
    /// @return the parameter of curve 0.
    uint16_t getParaFirstCurve() const { return paraFirstCurve; }
    /// @return the parameter's step.
    uint16_t getParaStepWidth() const { return paraStepWidth; }
    /// @return the x axis' unit.
    std::string getUnitX() const { return unitX; }
    /// @return the x axis' name.
    std::string getDescX() const { return descX; }
    /// @return the y axis' unit.
    std::string getUnitY() const { return unitY; }
    /// @return the y axis' name.
    std::string getDescY() const { return descY; }
    /// @return the curve parameter's unit.
    std::string getUnitPara() const { return unitPara; }
    /// @return the curve parameter's name.
    std::string getDescPara() const { return descPara; }

    /// Pads text in place to width bytes: a line feed, then zero bytes; a text of exactly width
    /// bytes stays as it is.
    /// @param text the text, changed in place.
    /// @param width the field's width in bytes.
    /// @throws std::runtime_error when text is longer than width.
    void prepStr(std::string& text, uint8_t width);
    /// The measurement file as writeToFile writes it: the 256-byte header and the dots.
    /// @return the file's bytes.
    /// @throws std::runtime_error when a text is too long for its field.
    std::string fileBytes() const;
    /// Writes a new file beside filename and renames it over filename, so an earlier file stays
    /// whole until the new one is complete; a symbolic link at filename is replaced, not followed.
    /// @param filename the path of the measurement file.
    /// @throws std::runtime_error when a text is too long, and sys::SystemError (a runtime_error
    /// whose code() is the errno) when filename is something other than a regular file or a
    /// symbolic link (a folder, a device, a FIFO) or when the file cannot be written (naming
    /// the file and the reason); filename is then unchanged and no new file is left.
    void writeToFile(std::string filename);
    /// Runs kurvix --in filename and waits until it ends (as long as its plot is shown).
    /// kurvix is ./kurvix, else the one beside the running program, else the first on PATH.
    /// @param filename the measurement file to plot.
    /// @throws std::runtime_error unless kurvix ends with 0 (sys::SystemError with the errno
    /// when it cannot be started).
    void startKurvix(std::string filename);
    /// The same, with further kurvix options after "--in filename".
    /// @param filename the measurement file to plot.
    /// @param extraArgs further arguments, e.g. {"--out", "plot.png"}.
    /// @throws as startKurvix(filename).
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
