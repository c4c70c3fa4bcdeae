#pragma once

#include "curve_records.h"

// Thins every curve to what a picture columns wide can show of it: the raw x range xLow to
// xHigh (the frame) falls into columns equal parts, and of the points of a curve in one
// part only the first, the last, the lowest and the highest stay, in the curve's order.
// Points left or right of the frame keep theirs in one part each side. The line drawn
// through what stays covers the same pixels at that width. Records with fewer points than
// twice the columns in all, and any with columns 0 or an empty range, come back as they are.
//
// gridStep is for a terminal that smooths its lines and moves a vertical step of a line
// (two neighbours of equal x) onto the pixel grid when the step is at least gridStep raw
// y units, but leaves shorter steps where they fall (gnuplot's pngcairo, whose grid step is
// one pixel). Its line then also depends on which points sit between short steps, so with
// a gridStep above 0 each part keeps as well: the two points after its first and the two
// before its last, and the two highest and the two lowest of the points that lie between
// short steps on both sides, each with the two points before and after it. 0 keeps the
// four points only.
CurveRecords decimate(CurveRecords records, unsigned columns, unsigned xLow, unsigned xHigh, unsigned gridStep = 0);
