#pragma once

#include "curve_records.h"

// Thins every curve to what a picture columns wide can show of it: the raw x range xLow to
// xHigh (the frame) falls into columns equal parts, and of the points of a curve in one
// part only the first, the last, the lowest and the highest stay, in the curve's order.
// Points left or right of the frame keep theirs in one part each side. The line drawn
// through what stays covers the same pixels at that width. Records with fewer points than
// twice the columns in all, and any with columns 0 or an empty range, come back as they are.
CurveRecords decimate(CurveRecords records, unsigned columns, unsigned xLow, unsigned xHigh);
