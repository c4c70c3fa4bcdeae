/*
 * Moves the two by-value lists into the members without copying elements.
 */
#include "data_body.h"

#include <utility>

DataBody::DataBody(std::vector<uint16_t> indices, std::vector<Curve> curveList)
    : curveindices(std::move(indices)), curves(std::move(curveList)) {}
