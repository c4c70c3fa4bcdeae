/*
 * Carries the decoded header from the reader to the plot and the table as a plain value. The
 * setters store what they are given without checking it, so ranges and allowed characters are a
 * matter for the caller. A field that is not set keeps its initial value from the bottom of the
 * class.
 */
#pragma once

#include <cstdint>
#include <string>

// The header fields of one measurement file.
class DataHeader {
public:
    DataHeader() = default;

    uint16_t getVersion() const { return version; }
    void setVersion(uint16_t value) { version = value; }
    uint16_t getSubversion() const { return subversion; }
    void setSubversion(uint16_t value) { subversion = value; }
    char getFunctionType() const { return functionType; }
    void setFunctionType(char value) { functionType = value; }
    uint8_t getQuadrant() const { return quadrant; }
    void setQuadrant(uint8_t value) { quadrant = value; }
    uint16_t getXReference() const { return xReference; }
    void setXReference(uint16_t value) { xReference = value; }
    uint16_t getYReference() const { return yReference; }
    void setYReference(uint16_t value) { yReference = value; }
    uint16_t getFirstCurveParameter() const { return firstCurveParameter; }
    void setFirstCurveParameter(uint16_t value) { firstCurveParameter = value; }
    uint16_t getParameterSteps() const { return parameterSteps; }
    void setParameterSteps(uint16_t value) { parameterSteps = value; }
    const std::string& getXUnit() const { return xUnit; }
    void setXUnit(const std::string& value) { xUnit = value; }
    const std::string& getXLabel() const { return xLabel; }
    void setXLabel(const std::string& value) { xLabel = value; }
    const std::string& getYUnit() const { return yUnit; }
    void setYUnit(const std::string& value) { yUnit = value; }
    const std::string& getYLabel() const { return yLabel; }
    void setYLabel(const std::string& value) { yLabel = value; }
    const std::string& getPUnit() const { return pUnit; }
    void setPUnit(const std::string& value) { pUnit = value; }
    const std::string& getPLabel() const { return pLabel; }
    void setPLabel(const std::string& value) { pLabel = value; }

private:
    // These initial values apply from default construction until a setter runs. The text fields
    // start as visible placeholders, not as empty strings.
    uint16_t version = 1;
    uint16_t subversion = 0;
    // Same character as zmf::singleCurve.
    char functionType = 'C';
    uint8_t quadrant = 1;
    // The physical value at the raw reading 1023, as the table export scales it: with 5000, raw
    // 512 becomes 512 × 5000 / 1023, about 2502.4.
    uint16_t xReference = 5000;
    uint16_t yReference = 5000;
    uint16_t firstCurveParameter = 0;
    uint16_t parameterSteps = 1;
    std::string xUnit = "N/D";
    std::string xLabel = "undefined";
    std::string yUnit = "N/D";
    std::string yLabel = "undefined";
    std::string pUnit = "N/D";
    std::string pLabel = "undefined";
};
