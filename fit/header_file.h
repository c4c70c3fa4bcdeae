#pragma once

#include "data_header.h"
#include "kurvixfile.h"

// A writer with every setting of a measurement file's header (function type, quadrant,
// references, units, labels and the curve parameter) and no dots: the model's curves written on
// the measurement's own axes, so that kurvix draws them over it and reads them without warnings.
inline KurvixFile fileWithHeader(const DataHeader& header) {
    KurvixFile file;
    file.setFunctionType(static_cast<FunctionType>(header.getFunctionType()));
    file.setQuadrant(header.getQuadrant());
    file.setRefX(header.getXReference());
    file.setRefY(header.getYReference());
    file.setParaFirstCurve(header.getFirstCurveParameter());
    file.setParaStepWidth(header.getParameterSteps());
    file.setUnitX(header.getXUnit());
    file.setDescX(header.getXLabel());
    file.setUnitY(header.getYUnit());
    file.setDescY(header.getYLabel());
    file.setUnitPara(header.getPUnit());
    file.setDescPara(header.getPLabel());
    return file;
}
